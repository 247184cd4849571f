// The host's side of the LBitmap script object.
//
//   kelPushNewBitmap   pushes an LBitmap wrapping nothing yet; the caller fills it
//   kelCheckBitmap     the LBitmap at an index, or the Lua argument error
//   kelInstallMetatable  the registry's "LBitmap" metatable with its methods
//   kelOpenHost        installs the "LBitmap" metatable and the global table Bitmap
//
// Notes:
//   1. The userdata holds the LBitmap record of the header shared with the
//      plug-ins (Source/Include/LBitmap.h), so either side reads the other's
//      objects.  A value is taken as an LBitmap only when it has the metatable
//      and a block of one record (kelIsLBitmap): anything else, a forged object
//      included, gets the Lua argument error, and its __gc deletes nothing.
//   2. The metatable's __gc deletes the wrapped BitmapBuffer.  Every function that
//      makes an image pushes the userdata first (which may raise) and only then
//      creates the BitmapBuffer in it, so a Lua error never leaks an image.
//   3. All functions follow Lua's longjmp rule: no object with a destructor is
//      alive in a frame across a call that may raise.
#ifndef KEL_HOST_LUA_HOSTBITMAP_H
#define KEL_HOST_LUA_HOSTBITMAP_H

#include <lua.hpp>

#include "Source/Include/LBitmap.h"
#include "transform/BitmapLibrary.h"

// Leaves the new userdata on the stack, its buffer null.
LBitmap* kelPushNewBitmap(lua_State* L);
// Raises the argument error for anything but an LBitmap that wraps an image.
BitmapBuffer* kelCheckBitmap(lua_State* L, int index);

// Creates (or refills) the registry's "LBitmap" metatable; the stack is unchanged.
void kelInstallMetatable(lua_State* L);

// A lua_CFunction: installs everything, sets the global Bitmap and returns it.
extern "C" int kelOpenHost(lua_State* L);

#endif  // KEL_HOST_LUA_HOSTBITMAP_H
