// ToBW, ToGray, ToIndexed and ToRGB: copies of an image in another colour mode.
//
//   l_ToBW, l_ToGray, l_ToIndexed, l_ToRGB    the commands, over the dispatchers
//
// Notes:
//   1. The bitmap is the last argument.  The result never shares its image with
//      the source, not even when it is a plain copy.
//   2. A copy that fails reaches the script as two messages: the dispatcher's
//      labelled FAIL, then the command's FALSE.
#include <lua.hpp>

#include "transform/CommandSupport.h"
#include "transform/Commands.h"

namespace {

using Dispatcher = BitmapBuffer* (*)(lua_State*, const BitmapBuffer*);

int colorMode(lua_State* L, const char* name, Dispatcher dispatch) {
  LBitmap* source = checkBitmap(L, kelTopIndex(L));
  if (source == nullptr) {
    outFAIL(L, name);
    return 0;
  }
  kelReserveBitmap(L);  // may raise: before the image exists
  BitmapBuffer* result = dispatch(L, source->GetBitmapBuffer());
  return kelFinish(L, name, result);
}

}  // namespace

int l_ToRGB(lua_State* L) {
  return colorMode(L, "ToRGB", toRGB);
}

int l_ToIndexed(lua_State* L) {
  return colorMode(L, "ToIndexed", toIndexed);
}

int l_ToGray(lua_State* L) {
  return colorMode(L, "ToGray", toGray);
}

int l_ToBW(lua_State* L) {
  return colorMode(L, "ToBW", ToBW);
}
