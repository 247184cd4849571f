// A plug-in for the host's command-line tests: sets the global plugin_loaded and
// writes one debug entry to the host's log; prints nothing.
#include <log4cplus/loggingmacros.h>
#include <lua.hpp>

#include "host/log/CommonLogger.h"

extern "C" int register_in_engine(lua_State* L) {
  lua_pushboolean(L, 1);
  lua_setglobal(L, "plugin_loaded");
  LOG4CPLUS_DEBUG(CommonLogger(), "test plug-in registered");
  return 0;
}
