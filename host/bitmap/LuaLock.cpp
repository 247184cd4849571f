// The bitmap library's Lua lock.  Recursive: a script's CallBack runs under the
// lock and may call a command that sends a message of its own.
#include <mutex>

#include "transform/BitmapLibrary.h"

namespace {
std::recursive_mutex gLuaLock;
}

int lock_for_Lua() {
  gLuaLock.lock();
  return 0;
}

int lock_for_Lua_release() {
  gLuaLock.unlock();
  return 0;
}
