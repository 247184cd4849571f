// NearestEntrySearch.cpp: exhaustive nearest-entry search with Highway SIMD.
//
//   PairSub, PairMulAdd  per 32-bit lane of two 16-bit halves: a - b, a.lo b.lo + a.hi b.hi
//   KeysAt, QueryRg, QueryB  one 32-bit key per entry (queries in -1792 ... 2047)
//   KeyedKernel          the smallest key over whole vectors, KeyedKernel16 over 16 entries
//   kel::NearestKey, kel::NearestKey16   the same over a few entries packed alike
//   WideKernel           any query, without a table: clamped 32-bit distances
//   RegionWalk           far queries: entries in order of distance from the faces
//   kel::BuildSearchTable, kel::NearestEntry
//
// Notes
//  1. An entry only counts when its squared distance is below M = 2147483647.
//     A component farther than 46340 from every value 0-255 (below -46340 or
//     above 46595) puts every entry at M or more, so the answer is index 0
//     without a search.
//  2. KeyedKernel: with every component in -1792 ... 2047, 16 times each
//     difference fits in 16 bits (|16 d| <= 32752), and the key
//     256 d2 + i = (16 dr)^2 + (16 dg)^2 + (16 db)^2 + i is formed by two
//     pairwise 16-bit multiply-adds, (16 dr, 16 dg) and (16 db, 0) each with
//     itself, plus the index. It stays below 2^32, and since d2 is at most
//     3 * 2047^2, far below M, every entry counts. The smallest key holds the
//     smallest distance and, among equal distances, the lowest index: no
//     comparisons or blends are needed, only an unsigned minimum.
//  3. WideKernel: every difference lies in -46595 ... 46595 and its square fits
//     in 32 unsigned bits. Each square and each partial sum is cut to M:
//     min(a, M) + min(b, M) stays below 2^32, sums below M stay exact, and a sum
//     of M or more stays M or more. Lane j sees the entries j, j + N, ... in
//     rising order and takes one only on a strictly smaller distance; the answer
//     is the lowest index among the lanes at the overall smallest distance, and
//     lanes that took nothing hold index 0 at M.
//  4. WideKernel reads entries as little-endian 32-bit words: blue in bits 0-7,
//     green in 8-15, red in 16-23.
//  5. RegionWalk, for a query with a component outside the keyed range.
//     Write t for a component's excess beyond 0-255 and f for an entry's
//     distance from the face the query lies beyond (the entry's component, or
//     255 minus it). Then (q - c)^2 = t^2 + f (f + 2 |t|) on an outside
//     component, so every distance is base = sum of t^2 (the same for all
//     entries) plus parts that are never negative, and with S = sum of f over
//     the k outside components and w the smallest 2 |t| among them,
//     d - base >= w S + S^2 / k. The entries are walked in rising order of S
//     (sorted once per palette and region); once that bound exceeds the best
//     distance less base, no later entry can be nearer or tie, and the walk
//     stops. Distances are exact in 64 bits; the best is the smallest
//     distance, then the lowest index, and it counts only below M. When one
//     component lies more than twice as far out as every other outside one,
//     the walk takes the entries of that component's face alone, by f: then
//     d - base >= f (f + 2 |t|) of that component, a much tighter bound.
//  6. The choice between the kernels changes no answer, only the time. In the
//     converter a search lies on the chain from pixel to pixel, so what counts is
//     its latency: four running minima instead of two, and the keyed kernel for
//     every query it can take (measured on AMD family 26 with AVX-512, one query
//     waiting on the last: 17 ns against 21-32 ns for the walk at 64-400 outside).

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

#undef KEL_PAIRS_NATIVE
#undef KEL_AVX512
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define KEL_AVX512 1
#else
#define KEL_AVX512 0
#endif
#if KEL_AVX512 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
#define KEL_PAIRS_NATIVE 1
#else
#define KEL_PAIRS_NATIVE 0
#endif

// Each 32-bit lane read as two signed 16-bit halves (lo, hi): per half a - b.
// The caller keeps each half's result within int16.
template <class D32>
HWY_INLINE hn::Vec<D32> PairSub(D32 d32, hn::Vec<D32> a, hn::Vec<D32> b) {
#if KEL_PAIRS_NATIVE
  const hn::Repartition<int16_t, D32> d16;
  return hn::BitCast(d32, hn::Sub(hn::BitCast(d16, a), hn::BitCast(d16, b)));
#else
  const auto low = hn::Set(d32, 0xFFFF);
  const auto lo = hn::And(hn::Sub(a, b), low);
  const auto hi = hn::Sub(hn::ShiftRight<16>(a), hn::ShiftRight<16>(b));
  return hn::Or(hn::ShiftLeft<16>(hi), lo);
#endif
}

// Per 32-bit lane of halves (lo, hi): a.lo * b.lo + a.hi * b.hi.
// The caller keeps the sum within int32.
template <class D32>
HWY_INLINE hn::Vec<D32> PairMulAdd(D32 d32, hn::Vec<D32> a, hn::Vec<D32> b) {
#if KEL_AVX512
  (void)d32;
  return hn::Vec<D32>{_mm512_madd_epi16(a.raw, b.raw)};
#elif HWY_TARGET == HWY_AVX2
  (void)d32;
  return hn::Vec<D32>{_mm256_madd_epi16(a.raw, b.raw)};
#elif KEL_PAIRS_NATIVE
  (void)d32;
  return hn::Vec<D32>{_mm_madd_epi16(a.raw, b.raw)};
#else
  (void)d32;
  const auto aLo = hn::ShiftRight<16>(hn::ShiftLeft<16>(a)), aHi = hn::ShiftRight<16>(a);
  const auto bLo = hn::ShiftRight<16>(hn::ShiftLeft<16>(b)), bHi = hn::ShiftRight<16>(b);
  return hn::Add(hn::Mul(aLo, bLo), hn::Mul(aHi, bHi));
#endif
}

// Note 2: the keys of the entries at [at, at + lanes) for the query pairs
// qrg = (16 red, 16 green) and qb = (16 blue, 0).
template <class D32>
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D32>> KeysAt(D32 d32, hn::Vec<D32> qrg, hn::Vec<D32> qb,
                                                     const int16_t* rg, const int16_t* b,
                                                     const uint32_t* index, size_t at) {
  const hn::RebindToUnsigned<D32> du;
  const auto drg = PairSub(d32, qrg, hn::LoadU(d32, reinterpret_cast<const int32_t*>(rg) + at));
  const auto db = PairSub(d32, qb, hn::LoadU(d32, reinterpret_cast<const int32_t*>(b) + at));
  const auto sum = hn::Add(PairMulAdd(d32, drg, drg), PairMulAdd(d32, db, db));
  return hn::Add(hn::BitCast(du, sum), hn::LoadU(du, index + at));
}

template <class D32>
HWY_INLINE hn::Vec<D32> QueryRg(D32 d32, int32_t red, int32_t green) {
  return hn::Set(d32, static_cast<int32_t>((static_cast<uint32_t>(16 * green) << 16) |
                                           (static_cast<uint32_t>(16 * red) & 0xFFFF)));
}

template <class D32>
HWY_INLINE hn::Vec<D32> QueryB(D32 d32, int32_t blue) {
  return hn::Set(d32, static_cast<int32_t>(static_cast<uint32_t>(16 * blue) & 0xFFFF));
}

// Note 2. Returns the key of the nearest of the first `count` entries
// (rounded up to whole vectors); its low 8 bits are the index.
uint32_t KeyedKernel(const int16_t* rg, const int16_t* b, const uint32_t* index, size_t count,
                     int32_t red, int32_t green, int32_t blue) {
  const hn::ScalableTag<int32_t> d32;
  const hn::RebindToUnsigned<decltype(d32)> du;
  const size_t lanes = hn::Lanes(d32);
  const auto qrg = QueryRg(d32, red, green), qb = QueryB(d32, blue);
  // Four independent minima: the answer waits on four steps, not sixteen.
  auto best0 = hn::Set(du, 0xFFFFFFFFu), best1 = best0, best2 = best0, best3 = best0;
  const auto keyAt = [&](size_t at) { return KeysAt(d32, qrg, qb, rg, b, index, at); };
  const size_t n = (count + lanes - 1) / lanes * lanes;
  size_t i = 0;
  for (; i + 4 * lanes <= n; i += 4 * lanes) {
    best0 = hn::Min(best0, keyAt(i));
    best1 = hn::Min(best1, keyAt(i + lanes));
    best2 = hn::Min(best2, keyAt(i + 2 * lanes));
    best3 = hn::Min(best3, keyAt(i + 3 * lanes));
  }
  for (; i < n; i += lanes) best0 = hn::Min(best0, keyAt(i));
  return hn::GetLane(hn::MinOfLanes(du, hn::Min(hn::Min(best0, best1), hn::Min(best2, best3))));
}

// The same over exactly 16 entries, with at most 16 lanes, so that nothing
// beyond them is read: one vector with AVX-512.
uint32_t KeyedKernel16(const int16_t* rg, const int16_t* b, const uint32_t* index, int32_t red,
                       int32_t green, int32_t blue) {
  const hn::CappedTag<int32_t, 16> d32;
  const hn::RebindToUnsigned<decltype(d32)> du;
  const size_t lanes = hn::Lanes(d32);
  const auto qrg = QueryRg(d32, red, green), qb = QueryB(d32, blue);
  auto best = KeysAt(d32, qrg, qb, rg, b, index, 0);
  for (size_t at = lanes; at < 16; at += lanes)
    best = hn::Min(best, KeysAt(d32, qrg, qb, rg, b, index, at));
  return hn::GetLane(hn::MinOfLanes(du, best));
}

// Note 3.
uint32_t WideKernel(const uint32_t* entries, int32_t red, int32_t green, int32_t blue) {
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
    // Differences wrap in unsigned lanes; their squares are exact.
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

HWY_EXPORT(KeyedKernel);
HWY_EXPORT(KeyedKernel16);
HWY_EXPORT(WideKernel);

namespace {

// Note 5. `q` is the query, `order` the entries of its region (byRegion) and
// `faces` their summed face distances S (byRegionFaces); or, with faceAxis 0-2,
// the entries of the one face of that axis that q lies beyond, by the distance
// f from that face (the lists of the regions outside on that axis alone).
unsigned char RegionWalk(const tagRGBQUAD* palette, const uint8_t* order, const uint16_t* faces,
                         const int64_t* q, int faceAxis) {
  // Per component the excess t beyond 0-255; base is the sum of t^2, common to
  // all entries; wMin the smallest weight 2 |t| of an outside component.
  int64_t base = 0, wMin = INT64_MAX, outside = 0, faceWeight = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t t = q[k] < 0 ? q[k] : (q[k] > 255 ? q[k] - 255 : 0);
    base += t * t;
    if (t != 0) {
      ++outside;
      wMin = SRC_min(wMin, 2 * (t < 0 ? -t : t));
    }
    if (k == faceAxis) faceWeight = 2 * (t < 0 ? -t : t);
  }
  if (faceAxis >= 0) {  // d - base >= f (f + 2 |t|) on that axis alone
    outside = 1;
    wMin = faceWeight;
  }
  int64_t bestDist = INT64_MAX, limit = INT64_MAX;  // limit = outside (best - base)
  int bestIndex = 0;
  for (int n = 0; n < 256; ++n) {
    // d - base >= wMin S + S^2 / outside; compared times `outside`, exactly.
    const int64_t s = faces[n];
    if (outside * wMin * s + s * s > limit) break;
    const int i = order[n];
    const tagRGBQUAD& e = palette[i];
    const int64_t d0 = q[0] - e.rgbRed, d1 = q[1] - e.rgbGreen, d2 = q[2] - e.rgbBlue;
    const int64_t d = d0 * d0 + d1 * d1 + d2 * d2;
    if (d < bestDist || (d == bestDist && i < bestIndex)) {
      bestDist = d;
      bestIndex = i;
      limit = outside * (bestDist - base);
    }
  }
  return bestDist < 2147483647 ? static_cast<unsigned char>(bestIndex) : 0;
}

// Indices 0-255 in rising order of key[i] (0-765), equal keys by index.
void SortBy(const uint16_t* key, uint8_t* order) {
  int start[767] = {};
  for (int i = 0; i < 256; ++i) ++start[key[i] + 1];
  for (int v = 0; v < 766; ++v) start[v + 1] += start[v];
  for (int i = 0; i < 256; ++i) order[start[key[i]]++] = static_cast<uint8_t>(i);
}

inline int RegionOf(int v) {
  return v < 0 ? 0 : (v > 255 ? 2 : 1);
}

}  // namespace

static_assert(sizeof(tagRGBQUAD) == 4, "palette entries are four bytes");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the search kernels read entries and 16-bit pairs as little-endian words"
#endif

void BuildSearchTable(const tagRGBQUAD* palette, SearchTable* table) {
  for (int i = 0; i < 256; ++i) {
    table->rg[2 * i] = static_cast<int16_t>(16 * palette[i].rgbRed);
    table->rg[2 * i + 1] = static_cast<int16_t>(16 * palette[i].rgbGreen);
    table->b[2 * i] = static_cast<int16_t>(16 * palette[i].rgbBlue);
    table->b[2 * i + 1] = 0;
    table->index[i] = static_cast<uint32_t>(i);
  }
  for (int region = 0; region < 27; ++region) {
    const int side[3] = {region / 9, region / 3 % 3, region % 3};
    uint16_t faces[256];
    for (int i = 0; i < 256; ++i) {
      const int c[3] = {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue};
      int sum = 0;
      for (int k = 0; k < 3; ++k) sum += side[k] == 0 ? c[k] : (side[k] == 2 ? 255 - c[k] : 0);
      faces[i] = static_cast<uint16_t>(sum);
    }
    SortBy(faces, table->byRegion[region]);
    for (int n = 0; n < 256; ++n)
      table->byRegionFaces[region][n] = faces[table->byRegion[region][n]];
  }
}

uint32_t NearestKey(const int16_t* rg, const int16_t* b, const uint32_t* index, int count, int red,
                    int green, int blue) {
  return HWY_DYNAMIC_DISPATCH(KeyedKernel)(rg, b, index, static_cast<size_t>(count), red, green,
                                           blue);
}

uint32_t NearestKey16(const int16_t* rg, const int16_t* b, const uint32_t* index, int red,
                      int green, int blue) {
  return HWY_DYNAMIC_DISPATCH(KeyedKernel16)(rg, b, index, red, green, blue);
}

unsigned char NearestEntry(const tagRGBQUAD* palette, const SearchTable* table, int red, int green,
                           int blue) {
  constexpr int kLow = -46340, kHigh = 255 + 46340;  // note 1
  if (red < kLow || red > kHigh || green < kLow || green > kHigh || blue < kLow || blue > kHigh)
    return 0;
  if (table != nullptr) {
    if (!InKeyedRange(red, green, blue)) {  // notes 2 and 5
      const int64_t q[3] = {red, green, blue};
      // The face of the farthest component bounds more tightly unless another
      // lies at least half as far out (note 5).
      int64_t t[3], tMin = INT64_MAX;
      int far = 0;
      for (int k = 0; k < 3; ++k) {
        t[k] = q[k] < 0 ? -q[k] : (q[k] > 255 ? q[k] - 255 : 0);
        if (t[k] > t[far]) far = k;
        if (t[k] != 0) tMin = SRC_min(tMin, t[k]);
      }
      int region = 9 * RegionOf(red) + 3 * RegionOf(green) + RegionOf(blue), faceAxis = -1;
      if (2 * tMin < t[far]) {
        static const int kSide[3] = {9, 3, 1};  // region of one outside component
        region = 13 + kSide[far] * (q[far] < 0 ? -1 : 1);
        faceAxis = far;
      }
      return RegionWalk(palette, table->byRegion[region], table->byRegionFaces[region], q,
                        faceAxis);
    }
    return static_cast<unsigned char>(HWY_DYNAMIC_DISPATCH(KeyedKernel)(table->rg, table->b,
                                                                        table->index, 256, red,
                                                                        green, blue) &
                                      255);
  }
  const uint32_t* entries = reinterpret_cast<const uint32_t*>(palette);
  return static_cast<unsigned char>(HWY_DYNAMIC_DISPATCH(WideKernel)(entries, red, green, blue));
}

}  // namespace kel
#endif  // HWY_ONCE
