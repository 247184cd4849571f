// Placeholder entry point; the command table comes with the plug-in's work.
#include <cstdio>

#include <lua.hpp>

extern "C" int register_in_engine(lua_State*) {
  std::fputs("registered - Transform plug-in\n", stdout);
  std::fflush(stdout);
  return 0;
}
