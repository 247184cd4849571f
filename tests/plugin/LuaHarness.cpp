/*
 * Builds a Lua state with the host library and the plug-in in it, and turns what a command does
 * into values a test can compare. The constructor opens the host first, then wraps the host's
 * finaliser, adds the helper functions and registers the plug-in, and last clears the journal so
 * that a test starts from nothing. Code and results pass through Lua globals, because run, eval,
 * call, takeMessages and image each leave the stack empty. LogCapture redirects the shared logger
 * for its lifetime, and lockIsFree tries the Lua lock from a second thread.
 */
#include "tests/plugin/LuaHarness.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Source/Include/LBitmap.h"
#include "host/bitmap/TestAids.h"
#include "host/log/LogSetup.h"
#include "host/lua/HostBitmap.h"
#include "transform/Commands.h"

namespace {

// Nothing resets this count, and it covers every state of the process, so a test has to compare
// two readings.
std::atomic<int> gFinalised{0};  // states in several threads count here

// The host's own __gc (upvalue 1), counted: finalised() tells the tests how many
// LBitmaps the collector has finalised.
int countingGc(lua_State* L) {
  // Counted before the host's function runs, since that one deletes the image. A forged userdata
  // with the same metatable is passed on but not counted.
  if (kelIsLBitmap(L, 1)) ++gFinalised;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 0);
  return 0;
}

// newBitmap(w, h, format [, dpi]); the host's userdata is pushed before the
// image is made, and the tests pass only valid formats.
int newBitmap(lua_State* L) {
  const lua_Integer width = luaL_checkinteger(L, 1);
  const lua_Integer height = luaL_checkinteger(L, 2);
  const lua_Integer format = luaL_checkinteger(L, 3);
  const lua_Integer dpi = luaL_optinteger(L, 4, 0);
  // With the record already on the stack, the image belongs to a collectable object as soon as it
  // exists; a Lua error while pushing cannot leak it.
  LBitmap* bitmap = kelPushNewBitmap(L);
  bitmap->buffer = new BitmapBuffer(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                    static_cast<int>(format));
  // The fill below gives byte i the value (i * 7 + 1) mod 256: 1, 8, 15 and so on, with byte 37
  // wrapping from 260 to 4. The pattern repeats after 256 bytes.
  BitmapBuffer* image = bitmap->buffer;
  image->SetResolution(static_cast<int>(dpi));
  // Distinct, known pixels so that copies can be told from fresh images.
  for (size_t i = 0; i < image->DataSize(); ++i)
    image->Data()[i] = static_cast<unsigned char>(i * 7 + 1);
  return 1;
}

int foreign(lua_State* L) {
  // The block has the size of a real record, so only the metatable gives it away. Its contents are
  // not initialised and must not be read.
  lua_newuserdata(L, sizeof(LBitmap));
  luaL_newmetatable(L, "NotLBitmap");
  lua_setmetatable(L, -2);
  return 1;
}

int bufferOf(lua_State* L) {
  lua_pushfstring(L, "%p", static_cast<void*>(checkBitmap(L, 1)->buffer));
  return 1;
}

// sameImage(a, b): two LBitmaps with distinct images that are equal.
int sameImage(lua_State* L) {
  const BitmapBuffer* a = checkBitmap(L, 1)->buffer;
  const BitmapBuffer* b = checkBitmap(L, 2)->buffer;
  // The same image passed twice gives false, even though it equals itself: a result must be a new
  // image.
  lua_pushboolean(L, a != b && a->Equals(*b));
  return 1;
}

int resolutionOf(lua_State* L) {
  lua_pushinteger(L, checkBitmap(L, 1)->resolution());
  return 1;
}

int finalised(lua_State* L) {
  lua_pushinteger(L, gFinalised.load());
  return 1;
}

int lockFree(lua_State* L) {
  lua_pushboolean(L, lockIsFree(200));
  return 1;
}

// The library's progress reports make the process's cancellation semaphore set
// in the working directory, and the set outlives the process; a test program
// removes its own at the end.
class RemoveCancellationSet : public testing::Environment {
 public:
  void TearDown() override {
    // Asks for the set under this process's key with no create flag, so nothing is made here; -1
    // means there is no set to remove. The key depends on the working directory, which must still
    // be the same.
    const int id = semget(ftok(".", getpid()), 1, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
  }
};

// The variable exists only so that its initialiser registers the environment before the tests run;
// GoogleTest owns and deletes the object.
[[maybe_unused]] testing::Environment* const kRemoveCancellationSet =
    testing::AddGlobalTestEnvironment(new RemoveCancellationSet);

const char kPrelude[] = R"(
  messages = {}
  function CallBack(message) messages[#messages + 1] = message end
)";

}  // namespace

LuaHarness::LuaHarness() : L_(luaL_newstate()) {
  luaL_openlibs(L_);
  if (lua_cpcall(L_, kelOpenHost, nullptr) != 0) ADD_FAILURE() << lua_tostring(L_, -1);
  lua_settop(L_, 0);
  luaL_getmetatable(L_, "LBitmap");
  lua_getfield(L_, -1, "__gc");
  // Takes the host's __gc off the stack and keeps it as upvalue 1, where countingGc finds it.
  lua_pushcclosure(L_, countingGc, 1);
  lua_setfield(L_, -2, "__gc");
  lua_pop(L_, 1);
  lua_register(L_, "newBitmap", newBitmap);
  lua_register(L_, "foreign", foreign);
  lua_register(L_, "bufferOf", bufferOf);
  lua_register(L_, "lockFree", lockFree);
  lua_register(L_, "sameImage", sameImage);
  lua_register(L_, "resolutionOf", resolutionOf);
  lua_register(L_, "finalised", finalised);
  // Keeps whatever registration prints out of the test output.
  testing::internal::CaptureStdout();
  register_in_engine(L_);
  testing::internal::GetCapturedStdout();
  run(kPrelude);
  bbTakeJournal();
}

LuaHarness::~LuaHarness() {
  // Closing finalises the LBitmaps that are left, so pointers obtained from image() end here.
  lua_close(L_);
}

void LuaHarness::run(const std::string& code) {
  if (luaL_dostring(L_, code.c_str()) != 0) {
    ADD_FAILURE() << "Lua: " << lua_tostring(L_, -1) << "\nin: " << code;
  }
  lua_settop(L_, 0);
}

std::string LuaHarness::eval(const std::string& expression) {
  run("__eval = tostring(" + expression + ")");
  lua_getglobal(L_, "__eval");
  std::string text = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "";
  lua_settop(L_, 0);
  return text;
}

Outcome LuaHarness::call(const std::string& command, const std::string& args) {
  // Called from Lua by its global name, so that argument errors name the command.
  Outcome outcome;
  lua_settop(L_, 0);
  // select('#', ...) counts nil results too: a command that returns nothing gives __count 0, one
  // that returns nil gives 1, and result is nil in both cases.
  const std::string chunk =
      "local function pack(...) return select('#', ...), ... end\n"
      "__count, result = pack(" +
      command + "(" + args + "))";
  // Code that does not compile is a mistake in the test, so it is reported as a failure and not as
  // a raised error.
  if (luaL_loadstring(L_, chunk.c_str()) != 0) {
    ADD_FAILURE() << "bad call: " << chunk << ": " << lua_tostring(L_, -1);
    lua_settop(L_, 0);
    return outcome;
  }
  if (lua_pcall(L_, 0, 0, 0) != 0) {
    outcome.raised = true;
    outcome.error = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "(no message)";
    lua_settop(L_, 0);
    return outcome;
  }
  lua_getglobal(L_, "__count");
  outcome.results = static_cast<int>(lua_tointeger(L_, -1));
  lua_getglobal(L_, "result");
  if (outcome.results == 1 && lua_getmetatable(L_, -1)) {
    luaL_getmetatable(L_, "LBitmap");
    outcome.returnedLBitmap = lua_rawequal(L_, -1, -2) != 0;
  }
  lua_settop(L_, 0);
  return outcome;
}

std::vector<std::string> LuaHarness::takeMessages() {
  std::vector<std::string> out;
  lua_getglobal(L_, "messages");
  const int n = static_cast<int>(lua_objlen(L_, -1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L_, -1, i);
    out.emplace_back(lua_tostring(L_, -1));
    lua_pop(L_, 1);
  }
  lua_settop(L_, 0);
  run("messages = {}");
  return out;
}

BitmapBuffer* LuaHarness::image(const std::string& name) {
  lua_getglobal(L_, name.c_str());
  // Gives null when the global is no LBitmap. The image still belongs to the Lua object, so the
  // caller must not delete it.
  LBitmap* bitmap = kelIsLBitmap(L_, -1) ? static_cast<LBitmap*>(lua_touserdata(L_, -1)) : nullptr;
  lua_settop(L_, 0);
  return bitmap != nullptr ? bitmap->buffer : nullptr;
}

LogCapture::LogCapture(log4cplus::LogLevel level) {
  char name[] = "/tmp/kel_plugin_logXXXXXX";
  const int fd = mkstemp(name);
  // mkstemp is needed only for the unique name and the empty file; the logger gets the path.
  if (fd >= 0) close(fd);
  path_ = name;
  EXPECT_TRUE(kelLogConfigure(path_.c_str(), level));
}

LogCapture::~LogCapture() {
  // The logger is taken off the temporary file before that file is removed.
  kelLogConfigure(nullptr, log4cplus::ERROR_LOG_LEVEL);
  std::remove(path_.c_str());
}

std::vector<LogEntry> LogCapture::entries() const {
  std::vector<LogEntry> out;
  std::ifstream in(path_);
  std::string text;
  while (std::getline(in, text)) {
    LogEntry entry;
    // In "ERROR OutputStuff.h:62 Error:bad" the blank is at 5, the colon at 19 and the second
    // blank at 22. Each search starts at the previous hit, so blanks and colons in the message do
    // no harm, and the message keeps its own leading blanks.
    const size_t blank = text.find(' ');
    const size_t colon = text.find(':', blank);
    const size_t second = text.find(' ', colon);
    if (blank == std::string::npos || colon == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "log line not in the form LEVEL FILE:LINE MESSAGE: " << text;
      continue;
    }
    entry.level = text.substr(0, blank);
    entry.file = text.substr(blank + 1, colon - blank - 1);
    entry.line = std::atoi(text.c_str() + colon + 1);
    entry.message = text.substr(second + 1);
    out.push_back(entry);
  }
  return out;
}

bool lockIsFree(int waitMilliseconds) {
  // Shared with the thread, because after a timeout that thread is still waiting for the lock and
  // sets the promise long after this function has returned. It is detached for the same reason: a
  // join would block until the lock is released.
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  std::thread([taken] {
    lock_for_Lua();
    lock_for_Lua_release();
    taken->set_value();
  }).detach();
  return done.wait_for(std::chrono::milliseconds(waitMilliseconds)) == std::future_status::ready;
}
