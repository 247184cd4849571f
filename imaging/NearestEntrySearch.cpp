// NearestEntrySearch.cpp: exhaustive nearest-entry search with Highway SIMD.
//
//   NearestEntryKernel   per instruction set: all 256 entries, lanes of 32 bits
//   kel::NearestEntry    range test, then the dispatched kernel
//
// Notes
//  1. An entry only counts when its squared distance is below M = 2147483647.
//     A component farther than 46340 from every value 0-255 (below -46340 or
//     above 46595) puts every entry at M or more, so the answer is index 0
//     without a search.
//  2. Otherwise every difference lies in -46595 ... 46595 and its square fits
//     in 32 unsigned bits. Each square and each partial sum is cut to M:
//     min(a, M) + min(b, M) stays below 2^32, sums below M stay exact, and a sum
//     of M or more stays M or more. So the cut distance is the exact distance
//     whenever that is below M, and M otherwise.
//  3. Lane j sees the entries j, j + N, j + 2N, ... in rising order and takes an
//     entry only on a strictly smaller distance, so it keeps its lowest index at
//     its smallest distance. The answer is the lowest index among the lanes at
//     the overall smallest distance; lanes that took nothing hold index 0 at M.
//  4. Entries are read as little-endian 32-bit words: blue in bits 0-7, green
//     in 8-15, red in 16-23.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/NearestEntrySearch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "imaging/ColorMath.h"
#include "imaging/NearestEntrySearch.h"

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

uint32_t NearestEntryKernel(const uint32_t* entries, int32_t red, int32_t green, int32_t blue) {
  const hn::ScalableTag<uint32_t> du;
  const hn::RebindToSigned<decltype(du)> di;
  const size_t lanes = hn::Lanes(du);
  const auto limit = hn::Set(du, 0x7FFFFFFFu);
  const auto byteMask = hn::Set(du, 0xFFu);
  const auto qr = hn::Set(du, static_cast<uint32_t>(red));
  const auto qg = hn::Set(du, static_cast<uint32_t>(green));
  const auto qb = hn::Set(du, static_cast<uint32_t>(blue));
  auto bestDist = hn::BitCast(di, limit);
  auto bestIndex = hn::Zero(du);
  auto index = hn::Iota(du, 0);
  const auto step = hn::Set(du, static_cast<uint32_t>(lanes));
  for (size_t i = 0; i < 256; i += lanes) {
    const auto e = hn::LoadU(du, entries + i);
    // Differences wrap in unsigned lanes; their squares are exact (note 2).
    const auto dr = hn::Sub(qr, hn::And(hn::ShiftRight<16>(e), byteMask));
    const auto dg = hn::Sub(qg, hn::And(hn::ShiftRight<8>(e), byteMask));
    const auto db = hn::Sub(qb, hn::And(e, byteMask));
    auto d = hn::Add(hn::Min(hn::Mul(dr, dr), limit), hn::Min(hn::Mul(dg, dg), limit));
    d = hn::Add(hn::Min(d, limit), hn::Min(hn::Mul(db, db), limit));
    const auto dist = hn::BitCast(di, hn::Min(d, limit));
    const auto better = hn::Lt(dist, bestDist);
    bestDist = hn::IfThenElse(better, dist, bestDist);
    bestIndex = hn::IfThenElse(hn::RebindMask(du, better), index, bestIndex);
    index = hn::Add(index, step);
  }
  const auto least = hn::MinOfLanes(di, bestDist);
  const auto atLeast = hn::RebindMask(du, hn::Eq(bestDist, least));
  const auto candidates = hn::IfThenElse(atLeast, bestIndex, hn::Set(du, 0xFFFFFFFFu));
  return hn::GetLane(hn::MinOfLanes(du, candidates));
}

}  // namespace HWY_NAMESPACE
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {

HWY_EXPORT(NearestEntryKernel);

static_assert(sizeof(tagRGBQUAD) == 4, "palette entries are four bytes");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "NearestEntryKernel reads entries as little-endian words"
#endif

unsigned char NearestEntry(const tagRGBQUAD* palette, int red, int green, int blue) {
  constexpr int kLow = -46340, kHigh = 255 + 46340;  // note 1
  if (red < kLow || red > kHigh || green < kLow || green > kHigh || blue < kLow || blue > kHigh)
    return 0;
  const uint32_t* entries = reinterpret_cast<const uint32_t*>(palette);
  return static_cast<unsigned char>(
      HWY_DYNAMIC_DISPATCH(NearestEntryKernel)(entries, red, green, blue));
}

}  // namespace kel
#endif  // HWY_ONCE
