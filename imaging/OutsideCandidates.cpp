// OutsideCandidates.cpp: per region outside the colour cube, the entries that
// can be nearest there, and the search by them.
//
//   Excess, StateOf        a component's excess and state (OutsideCandidates.h, note 2)
//   Box                    a region's corners in the variables of note 1
//   BoxOfState, WideBox    a region's box, a wide box's
//   KeepUnbeaten           the entries of a list that no other beats in a box
//   WideList, MakeList     a wide box's list, a region's list
//   KeyOf, LeastKey        an entry's key, the least key of a list as a tree
//   NearestOf              the answer among a list
//   PackNear               entries packed for the keyed kernel
//   MakeNearList           a wide box's list packed
//   SubStateOf, MakeSubList  a component's sub-box state, a sub-box's list packed
//   kel::ResetOutsideCandidates, kel::OutsideNearest, kel::NearOutsideNearest
//
// The notes are in OutsideCandidates.h.

#include "imaging/OutsideCandidates.h"

#include "imaging/ColorMath.h"
#include "imaging/NearestEntrySearch.h"

#include <cstdint>
#include <cstring>

namespace kel {
namespace {

constexpr int32_t kFar = 46340;  // note 3

// How far v (-kFar ... 255 + kFar) lies outside 0-255, 0 inside: the largest
// of -v, v - 255 and 0, which the compiler forms with conditional moves, not
// branches (which components lie outside varies from query to query). Two
// moves on the answer's chain, against six steps for half of |2 v - 255| - 255
// cut at 0: measured on AMD family 26, a far query's region 0.7 ns sooner.
inline int32_t Excess(int32_t v) {
  return SRC_max(SRC_max(-v, v - 255), 0);
}

// 0 inside 0-255, 1 + band below 0, 9 + band above 255, where the band of an
// excess 1-3 is 0, of 4-15 1, ..., of 16384 on 7: half the bit length of
// 2 t + 1 (rounded down) is 0 for t = 0 and 1 + the band for t = 1 ... kFar.
inline int StateOf(int32_t v) {
  const int half = (32 - __builtin_clz(2 * static_cast<uint32_t>(Excess(v)) + 1)) / 2;
  return half + 8 * (v > 255);
}

// Per component its two corner values: the clamped value c and the excess t
// (note 1); corner v of the box takes pair (v >> k) & 1 of component k.
struct Box {
  int32_t c[3][2], t[3][2];
};

void SetInside(Box* box, int k) {
  box->c[k][0] = 0;
  box->c[k][1] = 255;
  box->t[k][0] = box->t[k][1] = 0;
}

void SetOutside(Box* box, int k, bool above, int32_t lo, int32_t hi) {
  box->c[k][0] = box->c[k][1] = above ? 255 : 0;
  box->t[k][0] = lo;
  box->t[k][1] = hi;
}

Box BoxOfState(const int state[3]) {
  Box box;
  for (int k = 0; k < 3; ++k) {
    if (state[k] == 0) {
      SetInside(&box, k);
      continue;
    }
    const int band = (state[k] - 1) % 8;
    const int32_t lo = band == 0 ? 1 : int32_t{1} << (2 * band);
    const int32_t hi = band == 7 ? kFar : (int32_t{1} << (2 * band + 2)) - 1;
    SetOutside(&box, k, state[k] > 8, lo, hi);
  }
  return box;
}

// Wide box 9 R + 3 G + B: per component 0 below, 1 inside, 2 above.
Box WideBox(int wide) {
  const int side[3] = {wide / 9, wide / 3 % 3, wide % 3};
  Box box;
  for (int k = 0; k < 3; ++k) {
    if (side[k] == 1)
      SetInside(&box, k);
    else
      SetOutside(&box, k, side[k] == 2, 1, kFar);
  }
  return box;
}

// Writes to out, in the order of `from` (rising indices), the entries of
// from[0 ... n - 1] that no other entry of `from` beats at every corner of
// `box` (note 2). Returns their number, or -1 when there are more than
// maxOut. D at a corner is below 3 (255^2 + 2 x 255 x 46340) < 2^27, exact.
int KeepUnbeaten(const OutsideCandidates& oc, const uint8_t* from, int n, const Box& box,
                 uint8_t* out, int maxOut) {
  int64_t dist[8][256];  // D at corner v of from[m] (note 1)
  for (int m = 0; m < n; ++m) {
    int64_t term[3][2];
    for (int k = 0; k < 3; ++k)
      for (int s = 0; s < 2; ++s) {
        const int64_t d = box.c[k][s] - oc.component[k][from[m]];
        term[k][s] = d * d + 2 * int64_t{box.t[k][s]} * (d < 0 ? -d : d);
      }
    for (int v = 0; v < 8; ++v)
      dist[v][m] = term[0][v & 1] + term[1][(v >> 1) & 1] + term[2][(v >> 2) & 1];
  }
  // The answers at the corners are never beaten; they are tried first as the
  // entries that beat the others.
  int winners[8], count = 0;
  for (int v = 0; v < 8; ++v) {
    int best = 0;
    for (int m = 1; m < n; ++m)
      if (dist[v][m] < dist[v][best]) best = m;
    winners[v] = best;
  }
  // Whether from[j] beats from[m] at every corner: nearer, or as near with a
  // lower index (from rises, so j < m).
  const auto beats = [&](int j, int m) {
    for (int v = 0; v < 8; ++v) {
      const int64_t gap = dist[v][m] - dist[v][j];
      if (gap < 0 || (gap == 0 && j > m)) return false;
    }
    return true;
  };
  for (int m = 0; m < n; ++m) {
    bool beaten = false;
    for (int w = 0; w < 8 && !beaten; ++w) beaten = winners[w] != m && beats(winners[w], m);
    for (int j = 0; j < n && !beaten; ++j) beaten = j != m && beats(j, m);
    if (beaten) continue;
    if (count == maxOut) return -1;
    out[count++] = from[m];
  }
  return count;
}

// The wide box's list, made when first needed.
const uint8_t* WideList(OutsideCandidates* oc, int wide, int* n) {
  if (oc->wideLength[wide] == OutsideCandidates::kUnmadeWide) {
    uint8_t all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    oc->wideLength[wide] =
        static_cast<uint16_t>(KeepUnbeaten(*oc, all, 256, WideBox(wide), oc->wide[wide], 256));
  }
  *n = oc->wideLength[wide];
  return oc->wide[wide];
}

// Makes the list of `region` from its wide box's; returns its length (or kLong).
__attribute__((noinline)) uint8_t MakeList(OutsideCandidates* oc, int region) {
  constexpr int s = OutsideCandidates::kStates;
  const int state[3] = {region / (s * s), region / s % s, region % s};
  int wide = 0;
  for (int k = 0; k < 3; ++k) wide = 3 * wide + (state[k] == 0 ? 1 : (state[k] > 8 ? 2 : 0));
  int n = 0;
  const uint8_t* from = WideList(oc, wide, &n);
  uint8_t entries[OutsideCandidates::kMaxList];
  const int kept =
      KeepUnbeaten(*oc, from, n, BoxOfState(state), entries, OutsideCandidates::kMaxList);
  if (kept < 0) return oc->length[region] = OutsideCandidates::kLong;
  // Padded with its last entry: copies change no minimum (note 5).
  for (int m = 0; m < OutsideCandidates::kMaxList; ++m)
    oc->list[region][m] = oc->word[entries[SRC_min(m, kept - 1)]];
  return oc->length[region] = static_cast<uint8_t>(kept);
}

// The key of list[m] (note 5): its exact distance times 16 plus m. The word
// holds 255 minus each component: red - (255 - inverse) = (red - 255) + inverse.
inline uint64_t KeyOf(const uint32_t* list, int m, int64_t red, int64_t green, int64_t blue) {
  const uint32_t w = list[m];
  const int64_t dr = red + (w & 255), dg = green + ((w >> 8) & 255), db = blue + ((w >> 16) & 255);
  return (static_cast<uint64_t>(dr * dr + dg * dg + db * db) << 4) | static_cast<uint64_t>(m);
}

// The smallest key of list[kFirst ... kFirst + kCount - 1], as a tree of
// minima; red, green and blue are the query less 255.
template <int kFirst, int kCount>
inline uint64_t LeastKey(const uint32_t* list, int64_t red, int64_t green, int64_t blue) {
  if constexpr (kCount == 1) {
    return KeyOf(list, kFirst, red, green, blue);
  } else {
    constexpr int kHalf = kCount / 2;
    return SRC_min(LeastKey<kFirst, kHalf>(list, red, green, blue),
                   LeastKey<kFirst + kHalf, kHalf>(list, red, green, blue));
  }
}

// The answer among a list of n entries (note 5).
inline const uint32_t* NearestOf(const OutsideCandidates& oc, const uint32_t* list, int n,
                                 int64_t red, int64_t green, int64_t blue) {
  red -= 255;
  green -= 255;
  blue -= 255;
  static_assert(OutsideCandidates::kMaxList == 8, "lists are searched as 4 or 8 keys");
  const uint64_t best =
      n <= 4 ? LeastKey<0, 4>(list, red, green, blue) : LeastKey<0, 8>(list, red, green, blue);
  return (best >> 4) < 2147483647 ? list + (best & 15) : oc.word;
}

// Packs list[0 ... n - 1] for the keyed kernel into `size` places, padded
// with copies of the last entry.
void PackNear(const OutsideCandidates& oc, const uint8_t* list, int n, int size, int16_t* rg,
              int16_t* b, uint32_t* index) {
  for (int m = 0; m < size; ++m) {
    const int i = list[SRC_min(m, n - 1)];
    rg[2 * m] = static_cast<int16_t>(16 * oc.component[0][i]);
    rg[2 * m + 1] = static_cast<int16_t>(16 * oc.component[1][i]);
    b[2 * m] = static_cast<int16_t>(16 * oc.component[2][i]);
    b[2 * m + 1] = 0;
    index[m] = static_cast<uint32_t>(i);
  }
}

// Packs the wide box's list for the keyed kernel (note 6); returns the
// number of entries to search, or kLong.
__attribute__((noinline)) uint8_t MakeNearList(OutsideCandidates* oc, int wide) {
  int n = 0;
  const uint8_t* list = WideList(oc, wide, &n);
  if (n > OutsideCandidates::kMaxNear) return oc->nearCount[wide] = OutsideCandidates::kLong;
  PackNear(*oc, list, n, OutsideCandidates::kMaxNear, oc->nearRg[wide], oc->nearB[wide],
           oc->nearIndex[wide]);
  return oc->nearCount[wide] = static_cast<uint8_t>((n + 15) / 16 * 16);
}

// Note 7: 0 below 0-255, 1-4 its quarters, 5 above, without a branch.
inline int SubStateOf(int32_t v) {
  const int32_t low = v >> 31, high = (255 - v) >> 31;  // -1 below, -1 above
  const int32_t clamped = ((v & ~low) | high) & 255;
  return (clamped >> 6) + 1 + low - high;
}

// Makes and packs the list of sub-box `sub` (note 7) from its wide box's;
// returns its state.
__attribute__((noinline)) uint8_t MakeSubList(OutsideCandidates* oc, int sub) {
  constexpr int32_t kNearExcess = -kKeyedLow;  // the keyed range's, either side
  static_assert(kKeyedHigh - 255 == kNearExcess, "the keyed range reaches as far either side");
  const int state[3] = {sub / 36, sub / 6 % 6, sub % 6};
  Box box;
  int wide = 0;
  for (int k = 0; k < 3; ++k) {
    if (state[k] == 0 || state[k] == 5) {
      SetOutside(&box, k, state[k] == 5, 1, kNearExcess);
    } else {
      box.c[k][0] = 64 * (state[k] - 1);
      box.c[k][1] = box.c[k][0] + 63;
      box.t[k][0] = box.t[k][1] = 0;
    }
    wide = 3 * wide + (state[k] == 0 ? 0 : (state[k] == 5 ? 2 : 1));
  }
  int n = 0;
  const uint8_t* from = WideList(oc, wide, &n);
  uint8_t entries[OutsideCandidates::kSubList];
  const int kept = KeepUnbeaten(*oc, from, n, box, entries, OutsideCandidates::kSubList);
  if (kept < 0) return oc->subState[sub] = OutsideCandidates::kLongSub;
  PackNear(*oc, entries, kept, OutsideCandidates::kSubList, oc->subRg[sub], oc->subB[sub],
           oc->subIndex[sub]);
  return oc->subState[sub] = OutsideCandidates::kShortSub;
}

}  // namespace

void ResetOutsideCandidates(const tagRGBQUAD* palette, OutsideCandidates* candidates) {
  for (int i = 0; i < 256; ++i) {
    candidates->component[0][i] = palette[i].rgbRed;
    candidates->component[1][i] = palette[i].rgbGreen;
    candidates->component[2][i] = palette[i].rgbBlue;
    candidates->word[i] = (255u - palette[i].rgbRed) | ((255u - palette[i].rgbGreen) << 8) |
                          ((255u - palette[i].rgbBlue) << 16) | (static_cast<uint32_t>(i) << 24);
  }
  std::memset(candidates->length, OutsideCandidates::kUnmade, sizeof candidates->length);
  std::memset(candidates->nearCount, 0, sizeof candidates->nearCount);
  std::memset(candidates->subState, OutsideCandidates::kUnmadeSub, sizeof candidates->subState);
  for (uint16_t& n : candidates->wideLength) n = OutsideCandidates::kUnmadeWide;
}

const uint32_t* OutsideNearest(OutsideCandidates* candidates, int red, int green, int blue) {
  if (red < -kFar || red > 255 + kFar || green < -kFar || green > 255 + kFar || blue < -kFar ||
      blue > 255 + kFar)
    return candidates->word;  // note 3
  constexpr int s = OutsideCandidates::kStates;
  const int region = StateOf(red) * (s * s) + StateOf(green) * s + StateOf(blue);
  uint8_t n = candidates->length[region];
  if (n == OutsideCandidates::kUnmade) n = MakeList(candidates, region);
  if (n > OutsideCandidates::kMaxList) return nullptr;
  return NearestOf(*candidates, candidates->list[region], n, red, green, blue);
}

}  // namespace kel

namespace kel {

const uint32_t* NearOutsideNearest(OutsideCandidates* candidates, int red, int green, int blue) {
  const int sub = 36 * SubStateOf(red) + 6 * SubStateOf(green) + SubStateOf(blue);
  uint8_t state = candidates->subState[sub];
  if (state == OutsideCandidates::kUnmadeSub) state = MakeSubList(candidates, sub);
  if (state == OutsideCandidates::kShortSub)
    return candidates->word + (NearestKey16(candidates->subRg[sub], candidates->subB[sub],
                                            candidates->subIndex[sub], red, green, blue) &
                               255);
  // Per component 0 below 0, 1 inside, 2 above 255, without branches.
  const auto side = [](int v) { return (v >= 0) + (v > 255); };
  const int wide = 9 * side(red) + 3 * side(green) + side(blue);
  uint8_t count = candidates->nearCount[wide];
  if (count == 0) count = MakeNearList(candidates, wide);
  if (count == OutsideCandidates::kLong) return nullptr;
  return candidates->word + (NearestKey(candidates->nearRg[wide], candidates->nearB[wide],
                                        candidates->nearIndex[wide], count, red, green, blue) &
                             255);
}

}  // namespace kel
