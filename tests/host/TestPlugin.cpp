// A plug-in for the host's command-line tests: sets the global plugin_loaded,
// writes one debug entry to the host's log, prints nothing, and registers
// test_resize(bitmap, width, height), a Resize with progress reports that gives
// the new LBitmap, or nil when the library gave null, and test_copy(bitmap),
// true when copying the image threw.
#include <new>

#include <log4cplus/loggingmacros.h>
#include <lua.hpp>

#include "Source/Include/LBitmap.h"
#include "transform/CommonLogger.h"
#include "transform/BitmapLibrary.h"

namespace {

int TestResize(lua_State* L) {
  const LBitmap* source = checkBitmap(L, 1);
  const lua_Integer w = luaL_checkinteger(L, 2);
  const lua_Integer h = luaL_checkinteger(L, 3);
  void* block = lua_newuserdata(L, sizeof(LBitmap));
  LBitmap* result = new (block) LBitmap(nullptr);
  result->selfAddress = reinterpret_cast<intptr_t>(block);
  lua_getfield(L, LUA_REGISTRYINDEX, "LBitmap");
  lua_setmetatable(L, -2);
  progress_callback progress(L, "Resize");
  result->buffer = bbTransformations::CreateResized(
      source->buffer, static_cast<uint32_t>(w), static_cast<uint32_t>(h), bbTransformations::Best,
      true, &progress, false);
  if (result->buffer == nullptr) lua_pushnil(L);
  return 1;
}

// True when copying the image threw (Bitmap.inject("copy")).
bool CopyThrows(const BitmapBuffer* b) {
  try {
    delete new BitmapBuffer(b);
    return false;
  } catch (...) {
    return true;
  }
}

int TestCopy(lua_State* L) {
  const LBitmap* source = checkBitmap(L, 1);
  lua_pushboolean(L, CopyThrows(source->buffer));
  return 1;
}

}  // namespace

extern "C" int register_in_engine(lua_State* L) {
  lua_pushboolean(L, 1);
  lua_setglobal(L, "plugin_loaded");
  lua_register(L, "test_resize", TestResize);
  lua_register(L, "test_copy", TestCopy);
  LOG4CPLUS_DEBUG(CommonLogger(), "test plug-in registered");
  return 0;
}
