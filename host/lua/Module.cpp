// The stand-in host as a Lua 5.1 C module: require "kelhost" sets the global
// Bitmap, installs the "LBitmap" metatable and returns Bitmap.
#include "host/lua/HostBitmap.h"

extern "C" __attribute__((visibility("default"))) int luaopen_kelhost(lua_State* L) {
  return kelOpenHost(L);
}
