// NearestEntrySearch.h: exhaustive nearest-entry search over a 256-entry palette.
//
//   kel::SearchTable         the palette prepared for the keyed kernel
//   kel::BuildSearchTable    prepares it
//   kel::NearestEntry        lowest index at the smallest squared distance, SIMD
//   kel::NearestKey          the keyed kernel over a few packed entries
//   kel::NearestKey16        the same over exactly 16
//
// The kernels have one source for every instruction set (NearestEntrySearch.cpp)
// and run on the best one the processor offers, picked at the first call.
#ifndef KEL_IMAGING_NEARESTENTRYSEARCH_H
#define KEL_IMAGING_NEARESTENTRYSEARCH_H

#include <cstdint>

struct tagRGBQUAD;

namespace kel {

// Entry i as two pairs of 16-bit values: (16 red, 16 green) at rg[2i], rg[2i+1]
// and (16 blue, 0) at b[2i], b[2i+1]; index[i] = i. For each region outside
// the colour cube, region = 9 R + 3 G + B with 0 below 0-255, 1 inside, 2
// above per component, byRegion[region] lists the indices in rising order of
// the entry's summed distance from the region's faces (equal sums by index),
// and byRegionFaces[region] those sums in the same order.
struct SearchTable {
  alignas(64) int16_t rg[512];
  alignas(64) int16_t b[512];
  alignas(64) uint32_t index[256];
  uint8_t byRegion[27][256];
  uint16_t byRegionFaces[27][256];
};

// The queries that NearestEntry answers with its keyed kernel when it has a
// table: every component in -1792 ... 2047 (NearestEntrySearch.cpp, note 2).
constexpr int kKeyedLow = -1792, kKeyedHigh = 2047;
inline bool InKeyedRange(int red, int green, int blue) {
  return red >= kKeyedLow && red <= kKeyedHigh && green >= kKeyedLow && green <= kKeyedHigh &&
         blue >= kKeyedLow && blue <= kKeyedHigh;
}

// Fills `table` from the 256 entries of `palette`. Never fails.
void BuildSearchTable(const tagRGBQUAD* palette, SearchTable* table);

// The keyed kernel over `count` entries packed as in SearchTable, with their
// own indices in `index`: for a query in the keyed range, returns
// 256 x the smallest squared distance + the lowest index at it. The arrays
// must hold a multiple of 64 entries, at least `count`; the entries after the
// first `count` are read too and must be copies of listed ones.
uint32_t NearestKey(const int16_t* rg, const int16_t* b, const uint32_t* index, int count, int red,
                    int green, int blue);

// NearestKey over exactly the 16 entries the arrays hold: on every target it
// reads no more than those.
uint32_t NearestKey16(const int16_t* rg, const int16_t* b, const uint32_t* index, int red,
                      int green, int blue);

// Searches the 256 entries of `palette` (blue, green, red, reserved bytes) for
// the colour (red, green, blue), any int values. Returns the lowest index among
// the entries at the smallest squared distance when that distance is below
// 2147483647, else 0 -- exactly the answer of the straightforward loop that
// starts with index 0 at distance 2147483647 and takes an entry only when its
// 64-bit distance is strictly smaller. Reads the palette; writes nothing.
// `table`, when not null, must have been built from the palette as it is now;
// it makes every query inside -46340 ... 46595 several times faster.
unsigned char NearestEntry(const tagRGBQUAD* palette, const SearchTable* table, int red, int green,
                           int blue);

}  // namespace kel

#endif  // KEL_IMAGING_NEARESTENTRYSEARCH_H
