// A test seam, force-included into a second build of the command sources.
//
// Lua 5.1's luaL_checkudata raises instead of returning null, so a real state
// never shows the commands' path for a check that "yields no object".  In this
// build the check yields no object for a userdata whose metatable is the
// registry's "NoObject" table, and behaves as Lua's own for every other value.
#ifndef KEL_TESTS_PLUGIN_NOOBJECTSEAM_H
#define KEL_TESTS_PLUGIN_NOOBJECTSEAM_H

#include <lua.hpp>

inline void* kelSeamCheckudata(lua_State* L, int index, const char* name) {
  if (lua_getmetatable(L, index)) {
    luaL_getmetatable(L, "NoObject");
    const bool marked = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (marked) return nullptr;
  }
  return luaL_checkudata(L, index, name);
}

#define luaL_checkudata kelSeamCheckudata

#endif  // KEL_TESTS_PLUGIN_NOOBJECTSEAM_H
