// kelhost: the stand-in host program.
//
//   kelhost [--plugin PATH] [--log FILE] [--log-level debug|error|off] SCRIPT [ARG...]
//   kelhost --help
//   kelhost --version
//
// Makes a Lua 5.1 state with the standard libraries, the "LBitmap" metatable and
// the global table Bitmap, loads the plug-in (default: libkel_Transform.so.1 beside
// this program, or in the installed library folder) and calls its
// register_in_engine, then runs SCRIPT with the global arg set as lua5.1 sets it
// and ARG... as the chunk's arguments.
//
// Exit status:
//   0  the script ran to its end; --help and --version
//   1  the script (or the plug-in's registration) raised a Lua error, or the
//      script does not compile; the error is on standard error
//   2  bad options (with the usage on standard error), a script that cannot be
//      opened, a log file that cannot be opened, or a plug-in that cannot be
//      loaded; the message names the path
//
// Notes:
//   1. The program writes nothing on standard output itself, except for --help
//      and --version.
//   2. Options are read by getopt_long up to the first argument that is not one:
//      that is SCRIPT, and everything after it belongs to the script.
//   3. Everything that touches the Lua state runs inside lua_cpcall (RunHost), in
//      frames that hold no C++ object with a destructor, since Lua raises errors
//      with longjmp.
//   4. The state is closed at the end, so __gc frees every image; the plug-in is
//      unloaded after that.
//   5. The default plug-in is the versioned file (the soname), so that a
//      runtime installation without the development link runs.
#include <dlfcn.h>
#include <getopt.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "host/log/LogSetup.h"
#include "host/lua/HostBitmap.h"
#include "transform/Version.h"

namespace {

#define KEL_STRING(x) #x
#define KEL_EXPAND_STRING(x) KEL_STRING(x)

const char kProgram[] = "kelhost";
const char kPluginFile[] = "libkel_Transform.so." KEL_EXPAND_STRING(KEL_TRANSFORM_VERSION_MAJOR);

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

const char kUsage[] =
    "usage: kelhost [--plugin PATH] [--log FILE] [--log-level debug|error|off] SCRIPT [ARG...]\n"
    "       kelhost --help\n"
    "       kelhost --version\n";

void Help() {
  std::printf(
      "%s"
      "\n"
      "Runs the Lua 5.1 script SCRIPT with the Transform plug-in's eight commands,\n"
      "the Bitmap table and ARG... as the script's arguments.\n"
      "\n"
      "Options:\n"
      "  --plugin PATH            load the plug-in from PATH (default: %s beside\n"
      "                           kelhost, or in the installed library folder)\n"
      "  --log FILE               append the host's log to FILE, one entry a line\n"
      "  --log-level LEVEL        the log's threshold: debug, error (the default) or off\n"
      "  --help                   print this help and exit\n"
      "  --version                print the version and exit\n"
      "\n"
      "Exit status: 0 when the script ran to its end; 1 when it raised a Lua error\n"
      "(the error on standard error); 2 for bad options, a script or log file that\n"
      "cannot be opened, or a plug-in that cannot be loaded.\n",
      kUsage, kPluginFile);
}

// The outcome of the options: run the script, or exit with a status.
enum class Parsed { Run, ExitOk, BadUsage };

// getopt_long prints its own message for an unknown option or a missing value.
Parsed ParseOptions(Host* host) {
  enum { kPlugin = 1, kLog, kLogLevel, kHelp, kVersion };
  static const option kOptions[] = {{"plugin", required_argument, nullptr, kPlugin},
                                    {"log", required_argument, nullptr, kLog},
                                    {"log-level", required_argument, nullptr, kLogLevel},
                                    {"help", no_argument, nullptr, kHelp},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  int c;
  // "+": options end at the script; what follows it is the script's.
  while ((c = getopt_long(host->argc, host->argv, "+", kOptions, nullptr)) != -1) {
    switch (c) {
      case kPlugin:
        host->plugin = optarg;
        break;
      case kLog:
        host->log = optarg;
        break;
      case kLogLevel:
        host->level = optarg;
        break;
      case kHelp:
        Help();
        return Parsed::ExitOk;
      case kVersion:
        std::printf("%s %s\n", kProgram, KEL_TRANSFORM_VERSION);
        return Parsed::ExitOk;
      default:
        return Parsed::BadUsage;
    }
  }
  if (optind >= host->argc) {
    std::fprintf(stderr, "%s: no script given\n", kProgram);
    return Parsed::BadUsage;
  }
  host->script = optind;
  return Parsed::Run;
}

// libkel_Transform.so.1 in the folder of this executable; for an installed kelhost,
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
  switch (ParseOptions(&host)) {
    case Parsed::Run:
      break;
    case Parsed::ExitOk:
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case Parsed::BadUsage:
      std::fputs(kUsage, stderr);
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
