// kelhost: the stand-in host program.
//
//   kelhost [--plugin PATH] [--log FILE] [--log-level debug|error|off] SCRIPT [ARG...]
//
// Makes a Lua 5.1 state with the standard libraries, the "LBitmap" metatable and
// the global table Bitmap, loads the plug-in (default: libkel_Transform.so beside
// this program) and calls its register_in_engine, then runs SCRIPT with the
// global arg set as lua5.1 sets it and ARG... as the chunk's arguments.
//
// Exit status:
//   0  the script ran to its end
//   1  the script (or the plug-in's registration) raised a Lua error, or the
//      script does not compile; the error is on standard error
//   2  bad options, a script that cannot be opened, a log file that cannot be
//      opened, or a plug-in that cannot be loaded; the message names the path
//
// Notes:
//   1. The program writes nothing on standard output itself.
//   2. Everything that touches the Lua state runs inside lua_cpcall (RunHost), in
//      frames that hold no C++ object with a destructor, since Lua raises errors
//      with longjmp.
//   3. The state is closed at the end, so __gc frees every image; the plug-in is
//      unloaded after that.
#include <dlfcn.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "host/log/LogSetup.h"
#include "host/lua/HostBitmap.h"

namespace {

const char kProgram[] = "kelhost";
const char kPluginFile[] = "libkel_Transform.so";

struct Host {
  const char* plugin;
  const char* log;
  const char* level;
  int script;  // index of SCRIPT in argv
  int argc;
  char** argv;
  char defaultPlugin[PATH_MAX + sizeof kPluginFile + 1];
  void* handle;  // the plug-in, open until the state is closed
  int status;
};

void Usage() {
  std::fprintf(stderr,
               "usage: %s [--plugin PATH] [--log FILE] [--log-level debug|error|off] SCRIPT "
               "[ARG...]\n",
               kProgram);
}

// Returns false, with a message, for bad options.
bool ParseOptions(Host* host) {
  int i = 1;
  for (; i < host->argc; ++i) {
    const char* a = host->argv[i];
    const char** target = std::strcmp(a, "--plugin") == 0      ? &host->plugin
                          : std::strcmp(a, "--log") == 0       ? &host->log
                          : std::strcmp(a, "--log-level") == 0 ? &host->level
                                                               : nullptr;
    if (target != nullptr) {
      if (i + 1 >= host->argc) {
        std::fprintf(stderr, "%s: option %s needs a value\n", kProgram, a);
        return false;
      }
      *target = host->argv[++i];
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    if (a[0] == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n", kProgram, a);
      return false;
    }
    break;
  }
  if (i >= host->argc) {
    std::fprintf(stderr, "%s: no script given\n", kProgram);
    return false;
  }
  host->script = i;
  return true;
}

// libkel_Transform.so in the folder of this executable; for an installed kelhost,
// which has no plug-in beside it, the one in the installed library folder.
void FindDefaultPlugin(Host* host) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::snprintf(host->defaultPlugin, sizeof host->defaultPlugin, "./%s", kPluginFile);
    return;
  }
  self[n] = '\0';
  char* slash = std::strrchr(self, '/');
  if (slash != nullptr) *slash = '\0';
  std::snprintf(host->defaultPlugin, sizeof host->defaultPlugin, "%s/%s", self, kPluginFile);
#ifdef KEL_BIN_TO_LIB
  if (access(host->defaultPlugin, F_OK) == 0) return;
  char installed[sizeof host->defaultPlugin];
  const int length =
      std::snprintf(installed, sizeof installed, "%s/%s/%s", self, KEL_BIN_TO_LIB, kPluginFile);
  if (length > 0 && static_cast<size_t>(length) < sizeof installed && access(installed, F_OK) == 0)
    std::memcpy(host->defaultPlugin, installed, sizeof installed);
#endif
}

void PrintLuaError(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "%s: %s\n", kProgram,
               message != nullptr ? message : "(error object is not a string)");
  lua_pop(L, 1);
}

int Traceback(lua_State* L) {
  if (!lua_isstring(L, 1)) return 1;
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// arg[0] is the script, arg[1..] its arguments, arg[-1..] what came before it.
void SetArg(lua_State* L, const Host* host) {
  lua_createtable(L, host->argc - host->script - 1, host->script + 1);
  for (int i = 0; i < host->argc; ++i) {
    lua_pushstring(L, host->argv[i]);
    lua_rawseti(L, -2, i - host->script);
  }
  lua_setglobal(L, "arg");
}

bool LoadPlugin(lua_State* L, Host* host) {
  host->handle = dlopen(host->plugin, RTLD_NOW | RTLD_LOCAL);
  if (host->handle == nullptr) {
    std::fprintf(stderr, "%s: cannot load plug-in %s: %s\n", kProgram, host->plugin, dlerror());
    return false;
  }
  void* entry = dlsym(host->handle, "register_in_engine");
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: plug-in %s has no register_in_engine\n", kProgram, host->plugin);
    return false;
  }
  lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(entry));
  return true;
}

// Runs in protected mode; the outcome goes to host->status.
int RunHost(lua_State* L) {
  Host* host = static_cast<Host*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  luaL_openlibs(L);
  kelOpenHost(L);
  lua_settop(L, 0);
  lua_pushcfunction(L, Traceback);  // 1: the message handler

  const char* script = host->argv[host->script];
  const int loaded = luaL_loadfile(L, script);  // 2: the chunk
  if (loaded == LUA_ERRFILE) {
    PrintLuaError(L);  // "cannot open SCRIPT: reason"
    host->status = 2;
    return 0;
  }
  if (loaded != 0) {
    PrintLuaError(L);
    host->status = 1;
    return 0;
  }

  if (!LoadPlugin(L, host)) {
    host->status = 2;
    return 0;
  }
  if (lua_pcall(L, 0, 0, 1) != 0) {  // register_in_engine(L)
    PrintLuaError(L);
    host->status = 1;
    return 0;
  }

  SetArg(L, host);
  const int nargs = host->argc - host->script - 1;
  luaL_checkstack(L, nargs, "too many arguments to script");
  for (int i = host->script + 1; i < host->argc; ++i) lua_pushstring(L, host->argv[i]);
  if (lua_pcall(L, nargs, 0, 1) != 0) {
    PrintLuaError(L);
    host->status = 1;
    return 0;
  }
  host->status = 0;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static Host host;
  host.argc = argc;
  host.argv = argv;
  host.level = "error";
  if (!ParseOptions(&host)) {
    Usage();
    return 2;
  }
  if (host.plugin == nullptr) {
    FindDefaultPlugin(&host);
    host.plugin = host.defaultPlugin;
  }
  log4cplus::LogLevel level;
  if (!kelLogLevelByName(host.level, &level)) {
    std::fprintf(stderr, "%s: unknown log level %s (debug, error or off)\n", kProgram, host.level);
    return 2;
  }
  if (!kelLogConfigure(host.log, level)) {
    std::fprintf(stderr, "%s: cannot open log file %s\n", kProgram, host.log);
    return 2;
  }

  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    std::fprintf(stderr, "%s: cannot create a Lua state\n", kProgram);
    return 1;
  }
  host.status = 1;
  if (lua_cpcall(L, RunHost, &host) != 0) PrintLuaError(L);
  lua_close(L);
  if (host.handle != nullptr) dlclose(host.handle);
  return host.status;
}
