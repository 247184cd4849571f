// register_in_engine: the plug-in's one entry point.
//
// Notes:
//   1. The command table below is the whole of what the plug-in adds to a Lua
//      state: eight globals, in this order.  No metatable, library table or
//      registry entry; the "LBitmap" metatable is the host's.
//   2. A second call assigns the same globals again and prints the line again.
#include <iostream>

#include <lua.hpp>

#include "transform/Commands.h"

namespace {

struct Command {
  const char* name;  // script name, also the name in status and progress messages
  lua_CFunction function;
};

const Command kCommands[] = {
    {"Rotate", l_Rotate},
    {"VerticalFlip", l_VerticalFlip},
    {"HorizontalFlip", l_HorizontalFlip},
    {"ToRGB", l_ToRGB},
    {"ToIndexed", l_ToIndexed},
    {"ToGray", l_ToGray},
    {"ToBW", l_ToBW},
    {"Resize", l_Resize},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int register_in_engine(lua_State* L) {
  for (const Command& command : kCommands) {
    lua_pushcclosure(L, command.function, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, command.name);
  }
  std::cout << "registered - Transform plug-in" << std::endl;
  return 0;
}
