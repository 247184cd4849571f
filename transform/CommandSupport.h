// What the command files share: where a command reads, and how it ends.
//
//   kelTopIndex     the position of the value a command reads next
//   kelFinish       wraps a new image and sends OK, or sends FALSE
//
// Notes:
//   1. The source LBitmap stays on the stack until the library call has returned.
//      A long call reports progress through the script's CallBack, which may run
//      the collector; a source that was only on the stack would otherwise be
//      finalised, and its image freed, while the library reads it.
//   2. A command reserves the result's block (kelReserveBitmap) above the source
//      before it calls the library.  Lua's memory error can then come only
//      before the new image exists; once it exists nothing raises until the
//      image belongs to its LBitmap, so the error never loses an image.
#ifndef KEL_TRANSFORM_COMMANDSUPPORT_H
#define KEL_TRANSFORM_COMMANDSUPPORT_H

#include <lua.hpp>

#include "Source/Include/LBitmap.h"
#include "Source/Include/OutputStuff.h"
#include "transform/BitmapLibrary.h"

// The top as an absolute index, which is the argument's own position: an
// argument error then names it ("bad argument #3 to 'Resize'"), as Lua's own
// functions do, where -1 would be named as "#-1".  On an empty stack it is the
// absent first argument (1): the auxiliary library then reports "got no value"
// instead of reading below the call's base, and nothing is popped that is not
// there.
inline int kelTopIndex(lua_State* L) {
  const int top = lua_gettop(L);
  return top > 0 ? top : 1;
}

// Takes the stack as the command leaves it after the library call: the source,
// then the reserved block on top.  A non-null result is wrapped in the block,
// the source is removed, OK goes out and the command returns 1 with the new
// LBitmap on top; null drops both, sends FALSE and returns 0.  Never raises.
// File-local, as kelWrapBitmap is.
[[maybe_unused]] static int kelFinish(lua_State* L, const char* name, BitmapBuffer* result) {
  if (result == nullptr) {
    lua_pop(L, 2);
    outFALSE(L, name);
    return 0;
  }
  kelWrapBitmap(L, result);
  lua_remove(L, -2);  // the source
  outOK(L, name);
  return 1;
}

#endif  // KEL_TRANSFORM_COMMANDSUPPORT_H
