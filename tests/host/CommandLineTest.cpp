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

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kel_cli_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  Result Run(const std::string& command) {
    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    const int raw = std::system((command + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  }

  Result Host(const std::string& arguments) {
    return Run(std::string(KELHOST) + " --plugin " + TEST_PLUGIN + " " + arguments);
  }

  std::string dir_;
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
  const struct {
    std::string arguments, message;
  } cases[] = {
      {"--bogus " + script, "unknown option --bogus"},
      {"", "no script"},
      {"--log", "needs a value"},
      {"--log-level loud " + script, "unknown log level loud"},
      {"--log /no/such/dir/host.log " + script, "/no/such/dir/host.log"},
      {dir_ + "/missing.lua", dir_ + "/missing.lua"},
  };
  for (const auto& c : cases) {
    const Result r = Host(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, APlugInThatCannotBeLoadedGivesStatusTwoNamingThePath) {
  const std::string script = Write("ok.lua", "print('not reached')");
  for (const std::string& plugin : {dir_ + "/no-such-plugin.so", std::string(LOG_LIBRARY)}) {
    const Result r = Run(std::string(KELHOST) + " --plugin " + plugin + " " + script);
    EXPECT_EQ(r.status, 2) << plugin;
    EXPECT_NE(r.err.find(plugin), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, ALuaErrorGivesStatusOneWithTheMessage) {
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
  const std::string log = dir_ + "/host.log";
  EXPECT_EQ(Host("--log " + log + " " + script).status, 0);  // threshold error by default
  EXPECT_EQ(ReadFile(log), "");
  EXPECT_EQ(Host("--log " + log + " --log-level debug " + script).status, 0);
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.rfind("DEBUG TestPlugin.cpp:", 0), 0u) << text;
  EXPECT_NE(text.find(" test plug-in registered\n"), std::string::npos) << text;
}

TEST_F(CommandLine, TheDefaultPlugInIsTheOneBesideKelhost) {
  const Result r = Run(std::string(KELHOST) + " " + Write("ok.lua", "print(type(Bitmap))"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("table\n"), std::string::npos);
}

TEST_F(CommandLine, KelcancelRefusesWhatItCannotReach) {
  // A child that has been reaped leaves an id that no process has.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const struct {
    std::string arguments, message;
  } cases[] = {{"", "usage"},
               {"abc", "not a process id"},
               {"-5", "not a process id"},
               {std::to_string(gone), "no process " + std::to_string(gone)}};
  for (const auto& c : cases) {
    const Result r = Run(std::string(KELCANCEL) + " " + c.arguments);
    EXPECT_EQ(r.status, 1) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
  }
}

TEST_F(CommandLine, KelcancelPostsWhereTheProcessLooks) {
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(1);
    pause();
    _exit(0);
  }
  usleep(100000);  // let the child change its folder
  const Result r = Run(std::string(KELCANCEL) + " " + std::to_string(child));
  // The child's own check would use ftok(".", its id) in its folder.
  const int id = semget(ftok(dir_.c_str(), child), 1, 0);
  const int value = id == -1 ? -1 : semctl(id, 0, GETVAL);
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
  const Result r = Host(script + " " + KELCANCEL);
  std::istringstream out(r.out);
  long pid = 0;
  std::string word;
  int seen = 0;
  out >> pid >> word >> seen;
  const int id = semget(ftok(".", static_cast<int>(pid)), 1, 0);
  if (id != -1) semctl(id, 0, IPC_RMID);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(word, "cancelled") << r.out;
  EXPECT_EQ(seen, 2) << r.out;  // the start and the step that posted the request
  EXPECT_NE(r.out.find("300x200\tResize:%100\n"), std::string::npos) << r.out;
}

}  // namespace
