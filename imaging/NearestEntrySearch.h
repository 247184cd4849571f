// NearestEntrySearch.h: exhaustive nearest-entry search over a 256-entry palette.
//
//   kel::NearestEntry   lowest index at the smallest squared distance, SIMD
//
// The kernel has one source for every instruction set (NearestEntrySearch.cpp)
// and picks the best one the processor offers at the first call.
#ifndef KEL_IMAGING_NEARESTENTRYSEARCH_H
#define KEL_IMAGING_NEARESTENTRYSEARCH_H

struct tagRGBQUAD;

namespace kel {

// Searches the 256 entries of `palette` (blue, green, red, reserved bytes) for
// the colour (red, green, blue), any int values. Returns the lowest index among
// the entries at the smallest squared distance when that distance is below
// 2147483647, else 0 -- exactly the answer of the straightforward loop that
// starts with index 0 at distance 2147483647 and takes an entry only when its
// 64-bit distance is strictly smaller. Reads the palette; writes nothing.
unsigned char NearestEntry(const tagRGBQUAD* palette, int red, int green, int blue);

}  // namespace kel

#endif  // KEL_IMAGING_NEARESTENTRYSEARCH_H
