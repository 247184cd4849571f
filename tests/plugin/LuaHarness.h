// Test harness for the plug-in: an embedded Lua state set up as the host sets it
// up, and readers for the places where the plug-in's outputs go.
//
//   LuaHarness   a state with the standard libraries, the stand-in host's Lua
//                library (the "LBitmap" metatable, whose __gc deletes the image,
//                and the global Bitmap), the plug-in registered, a CallBack that
//                records its messages, and test functions:
//                  newBitmap(w, h, format [, dpi])  a new LBitmap
//                  foreign()                        a userdata with another metatable
//                  bufferOf(b)                      the wrapped image's address, a string
//                  lockFree()                       lockIsFree(200) from Lua
//                  sameImage(a, b)                  distinct images, equal
//                  resolutionOf(b)                  the record's resolution()
//                  finalised()                      LBitmaps finalised so far
//   Outcome      how a command call under lua_pcall ended
//   LogCapture   the shared logger writing to a temporary file at a threshold
//   LogEntry     one "LEVEL BASENAME:LINE MESSAGE" line of that file
//   lockIsFree   true when another thread can take the Lua lock
#ifndef KEL_TESTS_PLUGIN_LUAHARNESS_H
#define KEL_TESTS_PLUGIN_LUAHARNESS_H

#include <string>
#include <vector>

#include <log4cplus/loglevel.h>
#include <lua.hpp>

#include "transform/BitmapLibrary.h"

struct Outcome {
  bool raised = false;           // ended in a Lua error
  std::string error;             // its message
  int results = 0;               // number of values the command returned
  bool returnedLBitmap = false;  // exactly one result, an LBitmap
};

class LuaHarness {
 public:
  LuaHarness();
  ~LuaHarness();
  LuaHarness(const LuaHarness&) = delete;
  LuaHarness& operator=(const LuaHarness&) = delete;

  lua_State* L() const { return L_; }

  // Runs Lua code; a failure is reported as a test failure with its message.
  void run(const std::string& code);
  // Evaluates a Lua expression to a string with tostring().
  std::string eval(const std::string& expression);

  // Calls the global `command` from Lua with the values of the expression list
  // `args`, under lua_pcall.  The first result, if any, is left in the global
  // `result`.
  Outcome call(const std::string& command, const std::string& args);

  // The messages CallBack received since the last look, oldest first.
  std::vector<std::string> takeMessages();

  // The image that the LBitmap in global `name` wraps.
  BitmapBuffer* image(const std::string& name);

 private:
  lua_State* L_;
};

struct LogEntry {
  std::string level;
  std::string file;
  int line = 0;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(log4cplus::LogLevel level);
  ~LogCapture();
  std::vector<LogEntry> entries() const;

 private:
  std::string path_;
};

// Waits up to `wait` milliseconds for another thread to take and release the lock.
bool lockIsFree(int waitMilliseconds = 5000);

#endif  // KEL_TESTS_PLUGIN_LUAHARNESS_H
