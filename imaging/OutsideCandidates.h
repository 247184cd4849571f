// OutsideCandidates.h: exact nearest-entry answers for colours outside 0-255
// from short lists of the entries that can be nearest there.
//
//   kel::OutsideCandidates        per region outside the colour cube, its list
//   kel::ResetOutsideCandidates   forgets the lists for a new palette
//   kel::OutsideNearest           the exhaustive search's answer, by the list
//   kel::NearOutsideNearest       the same near the cube, by the keyed kernel
//
// Both answer with a pointer to the chosen entry's word: 255 - red, 255 -
// green, 255 - blue and the index in bits 0-7, 8-15, 16-23, 24-31 (the
// converter's layout), so that a caller on a pixel-to-pixel chain reads the
// entry straight from it.
//
// Notes
//  1. Write c for a query q clamped to 0-255 and t_k >= 0 for component k's
//     excess beyond 0-255. Then for every entry e
//       d(q, e) = sum_k t_k^2 + sum_k ((c_k - e_k)^2 + 2 t_k |c_k - e_k|),
//     where the first sum is the same for all entries. For two entries e and
//     f the difference D_e - D_f of the second sums is affine in each inside
//     component's c_k (its t_k is 0) and in each outside component's t_k (its
//     c_k is 0 or 255).
//  2. Regions: per component, inside 0-255, or below 0 or above 255 with the
//     excess in one of 8 bands, 1-3, 4-15, 16-63, ..., 4096-16383 and
//     16384-46340: 17 states, 17^3 regions. A region is a box in the
//     variables of note 1, and D_e - D_f is affine there, so entry f is
//     nearer than e (or as near with a lower index) at every point of the
//     region when it is so at the box's 8 corners. Such an e is never the
//     answer there and leaves the region's list; the answer (the lowest index
//     at the smallest distance) always stays. Being beaten so is transitive,
//     so the entries beaten within a larger box are beaten within each box
//     inside it: a region's list is taken from the list of the box that
//     spans all excesses 1-46340 on its outside components (27 such).
//  3. Excesses beyond 46340 put every entry at 2147483647 or more: the answer
//     is 0 (NearestEntrySearch.h, note 1), without a list.
//  4. Lists are made when a query first lands in the region, and kept while
//     the palette stays; a list longer than kMaxList is not kept, and its
//     region's queries are answered by the caller's exhaustive search. Far
//     out lists are short (for a random palette, 1-4 entries from about 256
//     away on all three components on).
//  5. A list holds its entries' words and is searched with exact 64-bit
//     distances, one key per entry of 16 x the distance + its place in the
//     list: the list rises in index, so the smallest key holds the lowest
//     index at the smallest distance, and the answer counts only below
//     2147483647, else it is entry 0: the exhaustive search's answer, ties
//     included. Lists of up to 4 entries search 4, the others (up to
//     kMaxList = 8) search 8 (padded with copies of the last, which change no
//     minimum), each a tree of minima without a loop. Holding the words, not
//     the indices, takes one load off the answer's chain. Measured on AMD
//     family 26 (AVX-512), random palette, the gradient image's far queries,
//     each waiting on the last: 20.0-20.7 ns against 21.7-22.4 ns for loops
//     of 4 keys over indices.
//  6. Queries near the cube (in -1792 ... 2047) are searched by the keyed
//     kernel over the list of their wide box, some 10-70 entries for a random
//     palette instead of 256; the wide box depends only on which side of 0-255
//     each component lies, so that nothing about the query's distance needs a
//     branch. There every distance is far below 2147483647.
//  7. First, though, such a query tries the list of its sub-box: per
//     component below 0-255, one of its quarters 0-63, ..., 192-255, or above,
//     with the excess of an outside component at most 1792 (all that the keyed
//     range holds), 6^3 sub-boxes (152 of them outside the cube). A sub-box
//     lies within its wide box, so its list is taken from the wide box's (note
//     2); for a random palette it holds at most 19 entries (about 9 on the
//     faces' sub-boxes), against 7-69 for the wide boxes, and a list of at most 16 is searched as
//     one 16-entry block (kel::NearestKey16), a single vector with AVX-512. Longer lists leave
//     their queries to the wide box's. The sub-box, like the wide box, is
//     found without a branch. Measured on AMD family 26 (AVX-512), random
//     palette, queries each waiting on the last: 16.0-16.2 ns against
//     20.4-20.6 ns by the wide boxes for the noise image's, 16.5-16.7 against
//     21.2-21.4 ns for the photograph-like image's. Making the sub-boxes'
//     lists adds 0.3-0.6 ms to the first conversion of such an image
//     (2048 x 2048) that meets them.
//  8. Finer regions measured slower: per component an eighth of 0-255 or one
//     of the 8 bands either side (24^3 regions), lists of at most 8 words
//     (98-99.6 % of the queries) searched by a tree of 8 exact keys, took
//     22-29 ns a query against 21-23 ns by the sub-boxes and band regions
//     (the outside queries of the literal Convert on the gradient, noise and
//     photograph-like images, random palette, each waiting on the last; AMD
//     family 26): 8 scalar keys alone take 12-16 ns (24 multiplies), the
//     16-entry keyed kernel alone 11-12 ns. Their lists took 2-3 us each to
//     make (1,400-3,600 regions an image); Convert was 6-21 % slower.
#ifndef KEL_IMAGING_OUTSIDECANDIDATES_H
#define KEL_IMAGING_OUTSIDECANDIDATES_H

#include <cstdint>

struct tagRGBQUAD;

namespace kel {

struct OutsideCandidates {
  static constexpr int kStates = 17;
  static constexpr int kRegions = kStates * kStates * kStates;
  static constexpr int kMaxList = 8;
  static constexpr uint8_t kUnmade = 0xFF;  // length of a list not made yet
  static constexpr uint8_t kLong = 0xFE;    // length of a list longer than kMaxList
  // Per region (red state x 289 + green state x 17 + blue state): the length
  // and the entries' words, in rising index order.
  uint8_t length[kRegions];
  uint32_t list[kRegions][kMaxList];
  // The 27 boxes over all excesses (region 9 R + 3 G + B, 0 below, 1 inside,
  // 2 above), their lengths (kUnmadeWide: not made yet) and entries.
  static constexpr uint16_t kUnmadeWide = 0xFFFF;
  uint16_t wideLength[27];
  uint8_t wide[27][256];
  // For queries in the keyed range (NearestEntrySearch.h), each wide box's
  // list packed for kel::NearestKey, padded with copies of its last entry
  // to kMaxNear: the number of entries searched (the list's length rounded
  // up to 16), 0 while not made, kLong when the list is longer than kMaxNear.
  static constexpr int kMaxNear = 128;
  uint8_t nearCount[27];
  alignas(64) int16_t nearRg[27][2 * kMaxNear];
  alignas(64) int16_t nearB[27][2 * kMaxNear];
  alignas(64) uint32_t nearIndex[27][kMaxNear];
  // Per sub-box (note 7; 36 x red's + 6 x green's + blue's, 0 below, 1-4
  // the quarters, 5 above) its state and its list packed as the wide
  // boxes', padded to kSubList.
  static constexpr int kSubBoxes = 216;
  static constexpr int kSubList = 16;
  static constexpr uint8_t kUnmadeSub = 0, kShortSub = 1, kLongSub = 2;
  uint8_t subState[kSubBoxes];
  alignas(64) int16_t subRg[kSubBoxes][2 * kSubList];
  alignas(64) int16_t subB[kSubBoxes][2 * kSubList];
  alignas(64) uint32_t subIndex[kSubBoxes][kSubList];
  // The palette's red, green and blue, and each entry's word.
  int32_t component[3][256];
  uint32_t word[256];
};

// Takes the 256 entries of `palette` and forgets every list. Never fails.
void ResetOutsideCandidates(const tagRGBQUAD* palette, OutsideCandidates* candidates);

// For a query with at least one component outside 0-255 (any int values),
// the word of the exhaustive search's answer over the palette given to the
// last ResetOutsideCandidates, or null when the query's region has a long
// list (note 4). May make the region's list.
const uint32_t* OutsideNearest(OutsideCandidates* candidates, int red, int green, int blue);

// The same for a query in the keyed range (kel::InKeyedRange) with at least one
// component outside 0-255, by the keyed kernel over its sub-box's list (note
// 7) or its wide box's (note 6), or null when that is longer than kMaxNear.
const uint32_t* NearOutsideNearest(OutsideCandidates* candidates, int red, int green, int blue);

}  // namespace kel

#endif  // KEL_IMAGING_OUTSIDECANDIDATES_H
