// The colour-mode dispatchers: by the source's format code, the library's
// conversion, a plain copy, or nothing.
//
//   ToBW        3, 5, 8: CreateBW;    6: copy (label "ColorCorrection")
//   toGray      3, 6, 8: CreateGray;  5: copy (label "toGray")
//   toRGB       5, 6, 8: CreateRGB;   3: copy (label "toRGB")
//   toIndexed   every format: CreatePalette
//   copyOf      the copy path
//
// Notes:
//   1. Any other format code gives null at once, with no library call and no
//      report; toIndexed leaves the decision to the library.
//   2. The library's conversions are called with no progress record and report
//      failure by null; only the copy can throw, and only the copy is caught.
//   3. A copy that throws sends the label's FAIL with "Memory full" and gives
//      null; the command then sends its own FALSE.  The message goes out after
//      the catch, so no Lua call runs inside the try.
#include <lua.hpp>

#include "Source/Include/OutputStuff.h"
#include "transform/Commands.h"

namespace {

// A distinct image equal to source, or null after the labelled report.  A
// constructor that throws has its memory released by the new-expression.
BitmapBuffer* copyOf(lua_State* L, const BitmapBuffer* source, const char* label) {
  BitmapBuffer* copy = nullptr;
  try {
    copy = new BitmapBuffer(source);
  } catch (...) {
    copy = nullptr;
  }
  if (copy == nullptr) outFAIL(L, label, "Memory full");
  return copy;
}

}  // namespace

BitmapBuffer* ToBW(lua_State* L, const BitmapBuffer* source) {
  switch (source->Format()) {
    case BitmapBuffer::BW:
      return copyOf(L, source, "ColorCorrection");
    case BitmapBuffer::RGB:
    case BitmapBuffer::Gray:
    case BitmapBuffer::Indexed:
      return bbTransformations::CreateBW(source, nullptr);
    default:
      return nullptr;
  }
}

BitmapBuffer* toGray(lua_State* L, const BitmapBuffer* source) {
  switch (source->Format()) {
    case BitmapBuffer::Gray:
      return copyOf(L, source, "toGray");
    case BitmapBuffer::RGB:
    case BitmapBuffer::BW:
    case BitmapBuffer::Indexed:
      return bbTransformations::CreateGray(source, nullptr);
    default:
      return nullptr;
  }
}

BitmapBuffer* toRGB(lua_State* L, const BitmapBuffer* source) {
  switch (source->Format()) {
    case BitmapBuffer::RGB:
      return copyOf(L, source, "toRGB");
    case BitmapBuffer::Gray:
    case BitmapBuffer::BW:
    case BitmapBuffer::Indexed:
      return bbTransformations::CreateRGB(source, nullptr);
    default:
      return nullptr;
  }
}

BitmapBuffer* toIndexed(lua_State*, const BitmapBuffer* source) {
  return bbTransformations::CreatePalette(source, nullptr);
}
