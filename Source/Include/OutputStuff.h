// Reporting shared by the host and its plug-ins: messages to the script's CallBack,
// errors to standard error and the host's log.
//
//   kel::strlcpy    bounded copy and append, with the contract of the BSD functions
//   kel::strlcat
//   kelError        "Error:" line on standard error and an ERROR entry in the log
//   LuaCallBack     runs CallBack('message') on the script's state, under the Lua lock
//   outOK           name + ":OK";  outFALSE  name + ":FALSE"
//   outFAIL         name + ":FAIL", or with a detail name + ":FAIL - " + detail
//   outProgress     name + ":%" + percent, throttled; 0 when cancelled
//   Canceled        reads and clears a cancellation request from another process
//
// Notes:
//   1. Messages are composed in 2000-byte arrays on the stack and go into Lua source
//      unescaped: names and details are the library's own texts, without quotes.
//   2. kelError logs at the lines 62 and 69 of this header; log readers rely on them.
//   3. Everything here is inline or file-local, so any number of files may include it.
#ifndef KEL_SOURCE_INCLUDE_OUTPUTSTUFF_H
#define KEL_SOURCE_INCLUDE_OUTPUTSTUFF_H

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <boost/algorithm/string/trim.hpp>
#include <boost/thread/thread_time.hpp>
#include <log4cplus/loggingmacros.h>
#include <lua.hpp>
#include "transform/BitmapLibrary.h"
#include "transform/CommonLogger.h"

namespace kel {

// Copies at most size - 1 characters and a NUL; returns strlen(src).
inline unsigned long strlcpy(char* dst, const char* src, unsigned long size) {
  const unsigned long length = std::strlen(src);
  if (size != 0) {
    const unsigned long n = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return length;
}

// Appends within size bytes; returns the length it tried to make (no NUL: size + strlen).
inline unsigned long strlcat(char* dst, const char* src, unsigned long size) {
  const void* end = std::memchr(dst, '\0', size);
  const unsigned long dlen = end ? static_cast<const char*>(end) - dst : size;
  if (dlen == size) return size + std::strlen(src);
  return dlen + strlcpy(dst + dlen, src, size - dlen);
}

}  // namespace kel

// detail may be null.  A detail is trimmed of white space at both ends.
inline void kelError(const char* message, const char* detail) {
  if (detail == nullptr) {
    std::cerr << "Error:" << message << std::endl;
    LOG4CPLUS_ERROR(CommonLogger(), "Error:" << message);
    std::cerr.flush();
    return;
  }
  std::string trimmed(detail);
  boost::algorithm::trim(trimmed);
  std::cerr << "Error:" << message << " \"" << trimmed << '"' << std::endl;
  LOG4CPLUS_ERROR(CommonLogger(), "Error:" << message << " \"" << trimmed << '"');
  std::cerr.flush();
}

// Leaves the stack top as it found it and releases the lock on every path; what
// fails on the Lua side (no CallBack, an error in it) is dropped.
inline void LuaCallBack(lua_State* L, const char* message) {
  lock_for_Lua();
  char chunk[2000] = "coroutine.resume(coroutine.create(CallBack('";
  if (kel::strlcat(chunk, message, sizeof chunk) >= sizeof chunk)
    kelError("String too long", nullptr);
  if (kel::strlcat(chunk, "')))", sizeof chunk) >= sizeof chunk)
    kelError("String too long", nullptr);
  const int top = lua_gettop(L);
  if (luaL_loadstring(L, chunk) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
  lua_settop(L, top);
  lock_for_Lua_release();
}

// name + suffix (+ " - " + detail), cut to 1999 characters, to CallBack.
inline void kelSendStatus(lua_State* L, const char* name, const char* suffix, const char* detail) {
  char buffer[2000];
  kel::strlcpy(buffer, name, sizeof buffer);
  kel::strlcat(buffer, suffix, sizeof buffer);
  if (detail != nullptr) {
    kel::strlcat(buffer, " - ", sizeof buffer);
    kel::strlcat(buffer, detail, sizeof buffer);
  }
  LuaCallBack(L, buffer);
}

inline void outOK(lua_State* L, const char* name) {
  kelSendStatus(L, name, ":OK", nullptr);
}
inline void outFALSE(lua_State* L, const char* name) {
  kelSendStatus(L, name, ":FALSE", nullptr);
}
inline void outFAIL(lua_State* L, const char* name) {
  kelSendStatus(L, name, ":FAIL", nullptr);
}
inline void outFAIL(lua_State* L, const char* name, const char* detail) {
  kelSendStatus(L, name, ":FAIL", detail);
}

// True when another process asked this one to stop; the request is cleared.
//
// Notes:
//   1. The request lives in semaphore 0 of a set of one, under the key that ftok
//      makes of the working directory and the process id; any value but 0 is a
//      request.  A peer posts it with semctl(SETVAL).
//   2. The set is made for its owner only (0600): no other user can cancel or
//      watch this process's work.
//   3. A read that fails is no request.
inline bool Canceled() {
  const key_t key = ftok(".", getpid());
  const int id = semget(key, 1, IPC_CREAT | 0600);
  if (id == -1) return false;
  const int value = semctl(id, 0, GETVAL);
  if (value == -1) return false;
  semctl(id, 0, SETVAL, 0);
  return value != 0;
}

// The throttle's clock.  A test may define KEL_PROGRESS_CLOCK before including this
// header to drive the 10-second rule without waiting.
#ifndef KEL_PROGRESS_CLOCK
#define KEL_PROGRESS_CLOCK boost::get_system_time
#endif

// Sends name + ":%" + percent when percent differs from the last value sent, or
// when the same value was last sent 10 or more whole seconds ago.  Returns 0, and
// sends nothing, when a cancellation was pending; 1 otherwise.
//
// Notes:
//   1. The state (last value, time of the last send) is per including file and
//      shared by all names reported through it.
//   2. The percent is passed on as given, not clamped.
[[maybe_unused]] static int outProgress(lua_State* L, const char* name, int percent) {
  if (Canceled()) return 0;
  static int old = -1;
  static boost::system_time timeout = KEL_PROGRESS_CLOCK();
  if (percent == old && (KEL_PROGRESS_CLOCK() - timeout).total_seconds() <= 9) return 1;
  std::ostringstream text;
  text << name << ":%" << percent;
  LuaCallBack(L, text.str().c_str());
  old = percent;
  timeout = KEL_PROGRESS_CLOCK();
  return 1;
}

#endif  // KEL_SOURCE_INCLUDE_OUTPUTSTUFF_H
