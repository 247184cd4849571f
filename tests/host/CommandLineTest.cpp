// kelhost and kelcancel as a user runs them: exit statuses, messages, output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transform/Version.h"
#include "tests/host/ScratchFolder.h"

namespace {

// What a finished command left behind. The status is its exit code, or -1 if it did not exit
// normally.
struct Result {
  int status;
  std::string out, err;
};

// A file that is missing gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds the fixture anew for each test, so every test has its own ScratchFolder
// object. Within one test, each Run overwrites the captured output of the Run before.
class CommandLine : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_.Path(name);
    std::ofstream(path) << text;
    return path;
  }

  // The command goes through the shell, so spaces separate arguments and paths are passed
  // unquoted. The redirections are appended at the end and therefore apply to the last command if
  // several are chained.
  Result Run(const std::string& command) {
    const std::string out = folder_.Path("stdout"), err = folder_.Path("stderr");
    const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  }

  // The plug-in option comes first because kelhost leaves everything after the script to the
  // script. The arguments may hold further options, then the script and its own arguments.
  Result Host(const std::string& arguments) {
    return Run(std::string(KELHOST) + " --plugin " + TEST_PLUGIN + " " + arguments);
  }

  ScratchFolder folder_{"kel_cli"};
};

TEST_F(CommandLine, AScriptRunsWithArgAndThePlugin) {
  const std::string script =
      Write("ok.lua",
            "assert(plugin_loaded) assert(Bitmap.new(2, 2, 3)) local a, b = ...\n"
            "print(arg[0]:match('ok.lua$'), arg[1], arg[2], #arg, a, b, arg[-1] ~= nil)\n");
  const Result r = Host(script + " one two");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok.lua\tone\ttwo\t2\tone\ttwo\ttrue\n");  // nothing but the script's line
  EXPECT_EQ(r.err, "");
}

TEST_F(CommandLine, BadOptionsGiveStatusTwoAndAMessage) {
  const std::string script = Write("ok.lua", "");
  // Mistakes in the command line's form bring the usage; a well-formed option or script path whose
  // value cannot be used brings the message alone. Both end with status 2.
  const struct {
    std::string arguments, message;
    bool usage;  // the usage follows the message
  } cases[] = {
      {"--bogus " + script, "unrecognized option '--bogus'", true},
      {"--help=yes " + script, "doesn't allow an argument", true},
      {"", "no script", true},
      {"--log", "'--log' requires an argument", true},
      {"--log-level loud " + script, "unknown log level loud", false},
      {"--log /no/such/dir/host.log " + script, "/no/such/dir/host.log", false},
      {folder_.Path("missing.lua"), folder_.Path("missing.lua"), false},
  };
  for (const auto& c : cases) {
    const Result r = Host(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    // Compares presence with the expected flag, so usage text that appears where it should not
    // fails as well.
    EXPECT_EQ(r.err.find("usage: kelhost [--plugin PATH]") != std::string::npos, c.usage)
        << c.arguments << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, HelpAndVersionGoToStandardOutput) {
  // program, option, what the output starts with, what it holds
  const struct {
    const char* program;
    const char* option;
    std::string start;
    std::vector<std::string> holds;
  } cases[] = {
      {KELHOST, "--version", std::string("kelhost ") + KEL_TRANSFORM_VERSION + "\n", {}},
      {KELHOST,
       "--help",
       "usage: kelhost [--plugin PATH]",
       {"--plugin PATH", "--log FILE", "--log-level LEVEL", "--help", "--version",
        "libkel_Transform.so.1", "Exit status"}},
      {KELCANCEL, "--version", std::string("kelcancel ") + KEL_TRANSFORM_VERSION + "\n", {}},
      {KELCANCEL, "--help", "usage: kelcancel PID", {"--help", "--version", "Exit status"}},
      // Before a script, with other options: still help and no script run.
      {KELHOST, "--log-level debug --help no-such-script.lua", "usage: kelhost", {}},
  };
  for (const auto& c : cases) {
    const Result r = Run(std::string(c.program) + " " + c.option);
    EXPECT_EQ(r.status, 0) << c.program << " " << c.option << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.option;
    // A search backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << c.option << ": " << r.out;
    if (c.holds.empty()) continue;
    for (const std::string& text : c.holds)
      EXPECT_NE(r.out.find(text), std::string::npos) << c.option << " lacks " << text;
  }
  // A version line is the whole output.
  EXPECT_EQ(Run(std::string(KELHOST) + " --version").out.find('\n'),
            std::string("kelhost ").size() + std::string(KEL_TRANSFORM_VERSION).size());
}

TEST_F(CommandLine, OptionsAfterTheScriptAreTheScripts) {
  const std::string script = Write("args.lua", "print(select('#', ...), ...)");
  // Both --version and --help are options of kelhost itself, so the output shows that its parsing
  // stops at the script name.
  const Result r = Host(script + " --version --help -x");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3\t--version\t--help\t-x\n");
}

TEST_F(CommandLine, APlugInThatCannotBeLoadedGivesStatusTwoNamingThePath) {
  const std::string script = Write("ok.lua", "print('not reached')");
  // The first path names no file. The second must be turned down as a plug-in too, and with the
  // same status.
  for (const std::string& plugin : {folder_.Path("no-such-plugin.so"), std::string(LOG_LIBRARY)}) {
    const Result r = Run(std::string(KELHOST) + " --plugin " + plugin + " " + script);
    EXPECT_EQ(r.status, 2) << plugin;
    EXPECT_NE(r.err.find(plugin), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, ALuaErrorGivesStatusOneWithTheMessage) {
  // An error raised by the script, a syntax error, a bad argument to a constructor, and a method
  // called with a dot, so that 4 arrives where the bitmap belongs. All give status 1, unlike the
  // status 2 of a host that could not start the script.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {{"error('boom')", "boom"},
               {"local x = = 1", "unexpected symbol"},
               {"Bitmap.new(0, 0, 3)", "bad argument #1 to 'new'"},
               {"Bitmap.new(2, 2, 3).width(4)", "LBitmap expected"}};
  for (const auto& c : cases) {
    const Result r = Host(Write("bad.lua", c.text));
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.text << ": " << r.err;
  }
}

TEST_F(CommandLine, LogOptionsWriteTheEntriesAtTheirLevel) {
  const std::string script = Write("ok.lua", "");
  const std::string log = folder_.Path("host.log");
  EXPECT_EQ(Host("--log " + log + " " + script).status, 0);  // threshold error by default
  EXPECT_EQ(ReadFile(log), "");
  // Uses the same log file again. The run before left it empty, so the debug entry must be at its
  // very start whether the file is appended to or rewritten.
  EXPECT_EQ(Host("--log " + log + " --log-level debug " + script).status, 0);
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.rfind("DEBUG TestPlugin.cpp:", 0), 0u) << text;
  EXPECT_NE(text.find(" test plug-in registered\n"), std::string::npos) << text;
}

TEST_F(CommandLine, TheDefaultPlugInIsTheOneBesideKelhost) {
  // Calls Run directly, since Host would add a --plugin option. The first expected line is printed
  // when the plug-in registers, before the script's own output.
  const Result r = Run(std::string(KELHOST) + " " + Write("ok.lua", "print(type(Resize))"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "registered - Transform plug-in\nfunction\n");
}

TEST_F(CommandLine, TheDefaultPlugInIsTheVersionedFile) {
  // A kelhost beside a libkel_Transform.so.1 and no development link, as a
  // runtime installation has it: the test plug-in under the versioned name.
  ASSERT_EQ(
      std::system(("cp " + std::string(KELHOST) + " " + folder_.path() + "/kelhost && ln -s " +
                   TEST_PLUGIN + " " + folder_.Path("libkel_Transform.so.1"))
                      .c_str()),
      0);
  // Runs the copy in the scratch folder, so the plug-in beside it is the link made above. Output
  // of true shows that the test plug-in was loaded, as it is the one that sets plugin_loaded.
  const Result r = Run(folder_.path() + "/kelhost " + Write("ok.lua", "print(plugin_loaded)"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "true\n");
}

TEST_F(CommandLine, KelcancelRefusesBadUsageAndWhatItCannotReach) {
  // A child that has been reaped leaves an id that no process has.
  const pid_t gone = fork();
  // _exit ends the forked copy of the test program without running its exit handlers or flushing
  // its buffered output a second time.
  if (gone == 0) _exit(0);
  // Until it is waited for, the ended child remains a zombie and its id still counts as existing.
  waitpid(gone, nullptr, 0);
  // The id 99999999999 does not fit in 32 bits, and -5 is taken for an option because of its dash.
  // Only the last case is well formed; it fails on the process itself and so gives status 1
  // without the usage.
  const struct {
    std::string arguments, message;
    int status;  // 2 with the usage after the message, 1 with the reason alone
  } cases[] = {{"", "no process id given", 2},
               {"12 13", "more than one process id", 2},
               {"--bogus", "unrecognized option '--bogus'", 2},
               {"abc", "not a process id: abc", 2},
               {"0", "not a process id: 0", 2},
               {"99999999999", "not a process id", 2},
               {"-5", "invalid option", 2},
               {std::to_string(gone), "no process " + std::to_string(gone), 1}};
  for (const auto& c : cases) {
    const Result r = Run(std::string(KELCANCEL) + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    EXPECT_EQ(r.err.find("usage: kelcancel PID") != std::string::npos, c.status == 2)
        << c.arguments << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.arguments;
  }
}

TEST_F(CommandLine, KelcancelPostsWhereTheProcessLooks) {
  const pid_t child = fork();
  if (child == 0) {
    // The semaphore key depends on the folder the process is in. Moving the child away from the
    // test's own folder shows that kelcancel uses the target's folder and not its own.
    if (chdir(folder_.path().c_str()) != 0) _exit(1);
    // Keeps the child alive until the SIGKILL below, so that kelcancel finds a running process.
    pause();
    _exit(0);
  }
  usleep(100000);  // let the child change its folder
  const Result r = Run(std::string(KELCANCEL) + " " + std::to_string(child));
  // The child's own check would use ftok(".", its id) in its folder.
  const int id = semget(ftok(folder_.path().c_str(), child), 1, 0);
  // The lookup above passes no create flag, so it finds only a set that kelcancel made; -1 stands
  // for none. A posted request reads as 1.
  const int value = id == -1 ? -1 : semctl(id, 0, GETVAL);
  // System V semaphores outlive the processes that use them, so the set is removed by hand. This
  // and the end of the child come before the checks, so a failed check leaves nothing behind.
  if (id != -1) semctl(id, 0, IPC_RMID);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::to_string(child)), std::string::npos) << r.out;
  EXPECT_EQ(value, 1);
}

TEST_F(CommandLine, KelcancelStopsALongCallInARunningKelhost) {
  // The script's CallBack runs kelcancel on its own process at the first step
  // after the start; the call then stops with null, and the next call runs.
  const std::string script = Write("cancel.lua", R"(
    local kelcancel = ...
    local pid = io.open('/proc/self/stat'):read('*n')
    print(pid)
    local posted, seen = false, {}
    function CallBack(m)
      seen[#seen + 1] = m
      if not posted and m ~= 'Resize:%0' then
        posted = true
        assert(os.execute(kelcancel .. ' ' .. pid .. ' >/dev/null') == 0)
      end
    end
    local b = Bitmap.new(1500, 1000, 3, 100)
    print(test_resize(b, 2500, 1800) == nil and 'cancelled' or 'finished', #seen)
    seen = {}
    local again = test_resize(b, 300, 200)
    print(again and again:width() .. 'x' .. again:height(), seen[#seen])
  )");
  // The path of kelcancel becomes the script's first argument, which it reads from its varargs.
  const Result r = Host(script + " " + KELCANCEL);
  std::istringstream out(r.out);
  long pid = 0;
  std::string word;
  int seen = 0;
  // Extraction splits at any white space, so it reads the id on the first line and the
  // tab-separated word and count on the second.
  out >> pid >> word >> seen;
  // kelhost was started in the test's working folder, so "." gives the same key here as it does
  // there. A set still present is removed, because it could otherwise meet a later process with
  // the same key.
  const int id = semget(ftok(".", static_cast<int>(pid)), 1, 0);
  if (id != -1) semctl(id, 0, IPC_RMID);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(word, "cancelled") << r.out;
  EXPECT_EQ(seen, 2) << r.out;  // the start and the step that posted the request
  // The second call on the same bitmap must run to the end, which shows that one request stops one
  // call and does not linger.
  EXPECT_NE(r.out.find("300x200\tResize:%100\n"), std::string::npos) << r.out;
}

}  // namespace
