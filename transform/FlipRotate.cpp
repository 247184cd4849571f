// HorizontalFlip, VerticalFlip and Rotate: mirrored and turned copies of an image.
//
//   l_HorizontalFlip   HorizontalFlip(bitmap)
//   l_VerticalFlip     VerticalFlip(bitmap)
//   l_Rotate           Rotate(bitmap, angle)
//
// Notes:
//   1. Rotate without a numeric angle on top (a string that converts counts)
//      sends FALSE, not FAIL, and looks at nothing else.  The angle goes to the
//      library as given: no range check, no normalisation.
//   2. Values in front of the bitmap are ignored; a trailing extra value takes
//      the bitmap's (or the angle's) place.
#include <lua.hpp>

#include "transform/CommandSupport.h"
#include "transform/Commands.h"

namespace {

using FlipCall = BitmapBuffer* (*)(const BitmapBuffer*, progress_callback*);

int flip(lua_State* L, const char* name, FlipCall create) {
  LBitmap* source = checkBitmap(L, kelTopIndex(L));
  if (source == nullptr) {
    outFAIL(L, name);
    return 0;
  }
  kelReserveBitmap(L);  // may raise: before the image exists
  progress_callback record(L, name);
  BitmapBuffer* result = create(source->GetBitmapBuffer(), &record);
  return kelFinish(L, name, result);
}

}  // namespace

int l_HorizontalFlip(lua_State* L) {
  return flip(L, "HorizontalFlip", bbTransformations::CreateFlipH);
}

int l_VerticalFlip(lua_State* L) {
  return flip(L, "VerticalFlip", bbTransformations::CreateFlipV);
}

int l_Rotate(lua_State* L) {
  const char* const name = "Rotate";
  if (!lua_isnumber(L, kelTopIndex(L))) {
    outFALSE(L, name);
    return 0;
  }
  const double angle = lua_tonumber(L, -1);
  lua_pop(L, 1);
  LBitmap* source = checkBitmap(L, kelTopIndex(L));
  if (source == nullptr) {
    outFAIL(L, name);
    return 0;
  }
  kelReserveBitmap(L);  // may raise: before the image exists
  progress_callback record(L, name);
  BitmapBuffer* result =
      bbTransformations::CreateRotated(source->GetBitmapBuffer(), angle, &record);
  return kelFinish(L, name, result);
}
