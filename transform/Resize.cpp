// Resize(bitmap, first, second [, quality]): a copy of an image at a new size.
//
//   l_Resize        the command
//   resizeTypeOf    "Bad" 0, "Good" 1, anything else (and the default "Best") 2
//   sizeOf          a size argument as lua_Integer, truncated toward zero
//   judgeSizes      the limits: each side 8 to 40,000, the product at most 400,000,000
//
// Notes:
//   1. The stack is read from the top down: the quality when the top is not a
//      number, then second, then first, then the bitmap.  The sizes are judged
//      before the bitmap is looked at, so an oversized request gets its report and
//      FAIL whatever stands where the bitmap should be.  Each value is read at
//      the top's absolute index, so an argument error names the argument's own
//      position: Resize(b, "big", 300) is "bad argument #2 to 'Resize'".
//   2. The sizes are judged in the full width of lua_Integer and their product in
//      128 bits, so no size beyond the limits can wrap into them.  A number beyond
//      lua_Integer's range (an infinity, 2^63 or more) is held at the range's end
//      rather than converted, which C leaves undefined and which in practice gives
//      the lowest value: a huge size is too large, not too small.  NaN counts as 0.
//   3. A quality value with no string form (nil, a boolean, a table, a userdata)
//      is popped and stands for "Best".
//   4. The result gets the source's resolution; first is passed as the library's
//      first size, second as its second.
#include <cstdint>
#include <cstring>
#include <limits>

#include <lua.hpp>

#include "transform/CommandSupport.h"
#include "transform/Commands.h"

namespace {

const char kName[] = "Resize";

bbTransformations::resizeType resizeTypeOf(const char* quality) {
  if (quality != nullptr && std::strcmp(quality, "Bad") == 0) return bbTransformations::Bad;
  if (quality != nullptr && std::strcmp(quality, "Good") == 0) return bbTransformations::Good;
  return bbTransformations::Best;
}

lua_Integer sizeOf(lua_Number n) {
  constexpr lua_Integer kLowest = std::numeric_limits<lua_Integer>::min();
  constexpr lua_Integer kHighest = std::numeric_limits<lua_Integer>::max();
  const lua_Number end = -static_cast<lua_Number>(kLowest);  // exact: a power of two
  if (n != n) return 0;
  if (n >= end) return kHighest;
  if (n <= -end) return kLowest;
  return static_cast<lua_Integer>(n);
}

enum class SizeVerdict { Fits, TooLarge, TooSmall };

SizeVerdict judgeSizes(lua_Integer first, lua_Integer second) {
  const __int128 product = static_cast<__int128>(first) * second;
  if (product > 400000000 || second > 40000 || first > 40000) return SizeVerdict::TooLarge;
  if (first <= 7 || second <= 7) return SizeVerdict::TooSmall;
  return SizeVerdict::Fits;
}

}  // namespace

int l_Resize(lua_State* L) {
  // The quality's text lives only while its value is on the stack: map it now.
  bbTransformations::resizeType type = bbTransformations::Best;
  if (!lua_isnumber(L, kelTopIndex(L)) && lua_gettop(L) > 0) {
    type = resizeTypeOf(lua_tolstring(L, -1, nullptr));
    lua_pop(L, 1);
  }
  const lua_Integer second = sizeOf(luaL_checknumber(L, kelTopIndex(L)));
  lua_pop(L, 1);
  const lua_Integer first = sizeOf(luaL_checknumber(L, kelTopIndex(L)));
  lua_pop(L, 1);

  switch (judgeSizes(first, second)) {
    case SizeVerdict::TooLarge:
      kelError("##err_image_too_large##", nullptr);
      outFAIL(L, kName);
      return 0;
    case SizeVerdict::TooSmall:
      kelError("##err_image_too_small##", nullptr);
      outFAIL(L, kName);
      return 0;
    case SizeVerdict::Fits:
      break;
  }

  LBitmap* source = checkBitmap(L, kelTopIndex(L));
  if (source == nullptr) {
    outFAIL(L, kName);
    return 0;
  }
  kelReserveBitmap(L);  // may raise: before the image exists
  progress_callback record(L, kName);
  const int resolution = source->resolution();
  BitmapBuffer* result =
      bbTransformations::CreateResized(source->GetBitmapBuffer(), static_cast<uint32_t>(first),
                                       static_cast<uint32_t>(second), type, true, &record, false);
  if (result != nullptr) result->SetResolution(resolution);
  return kelFinish(L, kName, result);
}
