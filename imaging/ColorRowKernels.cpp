// ColorRowKernels.cpp: one row of Convert or Convert2RGB, the pixel-to-pixel
// chain apart from the cells' updates, the updates with Highway SIMD.
//
//   CarryShares            7 e >> 4 per error, scaled per channel (note 3)
//   Opaque                 keeps an address sum out of the chain (note 3)
//   ClampedBits            a clamped component's address bits (note 4)
//   Outside, CellAddress   the map cell of scaled adjusted values (notes 3-5)
//   CellPlace, ByteAt      where its word lies, its bytes (note 3)
//   PrefetchLikelyLines    the map lines the next pixel likely reads (note 6)
//   ChainRun, LastPixel    the first pass: entries of a run of pixels
//   ErrorOf, Errors        the second pass: output bytes and errors
//   AddShares              the second pass: the cells' shares
//   ConvertRowT            one row in chunks (note 2)
//   kel::ConvertColorRow, kel::ConvertIndexedColorRow
//
// Notes
//  1. Within a row, a pixel's adjusted value is its source byte plus the value
//     the cell ahead had before the row plus 7/16 of the previous pixel's error:
//     no pixel of the row has touched the cell ahead yet. So the chain from
//     pixel to pixel needs only the cells as the row found them. The first pass
//     follows it and records each pixel's map word; the second writes the
//     output and adds each error's three other shares to the cells, with
//     vectors. The caller guarantees that no sum leaves the 32-bit range, so
//     the cells' sums are exact and their order does not matter: the cells end
//     as the definition's order leaves them.
//  2. A row goes in chunks of kChunk pixels. After the first pass of chunk k
//     come the output and errors of chunk k - 1 and the cells of chunk k - 3
//     (a chunk's cells take shares from the pixels beside it), so that the
//     processor runs them beside the chain, which leaves most of its units
//     idle, and so that their vector loads read what scalar stores wrote a
//     chunk or more before: a load that spans several stores still in flight
//     waits for them to complete. Measured on AMD family 26 (AVX-512):
//     chunks of 64 pixels were the fastest; 32 as fast, 128 and 256 slower by
//     10-15 %, 16 (with 16-lane error vectors) 0.95-1.04 x. The second pass
//     still costs about 10-15 % of the row's time; not writing the output at
//     all (an experiment) gained only 1-4 %. Measured again later, one process
//     alternating the forms on 2048 x 2048 images: with no second pass at all
//     (wrong results) the rows ran 1.09-1.27 x faster; each row's whole second
//     pass after its first (exact) 0.92-1.07 x, slower when the machine ran
//     fast and faster when it ran slow; the second pass two and four chunks
//     behind, or four and six, within the noise.
//  3. The chain per pixel: map cell address -> the entry's three inverse
//     components (byte loads) -> the carry share (one load each, from a table
//     at the source byte's offset: e + 255 = source + inverse) -> plus the
//     next pixel's source byte and cell ahead, summed beforehand -> the next
//     cell address. The adjusted values are kept scaled, red x 32, green x 1,
//     blue x 1024 (in 64 bits, so any 32-bit value fits), so that one mask
//     each places them at their byte offsets in the map of 4-byte words
//     (kel::ColorRowCell: green lowest): address = map + (red & 0x1F00) +
//     (green & 0xFC | blue & 0x3E000). Each inverse component is loaded from
//     its own base, map + c + (red & 0x1F00), plus the other two masks as
//     index: on AMD family 26 a load with an unscaled index takes no longer
//     than one without, so no addition waits in the chain. Opaque stops the
//     compiler from moving the table's or map's base into the chain's
//     additions. That leaves 2 masks or ors, 2 loads and 1 addition per pixel,
//     about 12 cycles (measured there: a load 4 cycles, with a scaled index 5,
//     sign-extending 5-6, a load-and-add 1 more; lea 1 in every form). With
//     red in the lowest bits (red >> 3 shifted, then the base added) the chain
//     was a cycle longer, and Convert2RGB 3-8 % slower. The carry tables hold
//     64-bit values: a sign-extending load is a cycle slower. Measured there
//     in a loop of the bare chain: 12.3 cycles a pixel; the rows take about
//     15.6 without their second pass (wrong results, an experiment) and 17.6
//     with it on the gradient (at 4.3 GHz, timed by a chain of additions).
//     The error shares computed arithmetically in place of the table (add,
//     7 e by lea and sub, shift, a compare and cmov for -2 ... 2) made the
//     bare chain 1.4 cycles longer. The next pixels' scaled sums of source
//     byte and cell made by vectors a chunk ahead, 9 instructions a pixel
//     fewer in the chain's loop, made both conversions 2-7 % slower.
//  4. Values inside 0-255 need no clamp, and the address is formed directly;
//     the others take a branch to the clamped form. That branch is
//     predictable where the values outside come in long runs (clipped areas,
//     dark or bright regions of photographs), and mispredicts where they come
//     and go every few pixels. The branch's path counts, off the chain, the
//     runs of values outside (OutsideRuns); after a chunk with at least
//     kMixedRuns of them, the next kBranchlessChunks chunks clamp every value
//     without a branch and count nothing, then one chunk takes the branch
//     again to count afresh. A clamp takes the mask, the sign and the compare
//     side by side, then a clearing and a selection (ClampedBits): 2 cycles on
//     the chain, where clamping the value first (compare, select, compare,
//     select, then the mask) took 4; GCC made branches of the selections
//     unless written out. Measured on AMD family 26 (AVX-512), one process
//     alternating the rows' forms on 2048 x 2048 images, all prefetching (note
//     6), against the earlier rule (no branch after a chunk with at least 3
//     values on either side, counted on every pixel): clamping without a
//     branch everywhere 1.03-1.11 x on noise and the photograph-like image,
//     0.87-1.03 x on the others; the branch everywhere 1.01-1.07 x on noise
//     and the photographs, 0.91-1.04 x on the gradient, 0.89-0.98 x on the
//     photograph-like image. The earlier rule lost to both on noise, where it
//     clamped nearly every chunk without a branch: its count costs the loop
//     the inside test, about 9 instructions a pixel. Counting runs on every
//     pixel without a branch made the rows 1-18 % slower. Runs rather than
//     values: the photographs have as many values outside as the
//     photograph-like image (21-42 % of pixels) but in 0.4-2 runs a chunk
//     against 8-9. This rule with note 6's prefetch: 1.02-1.08 x faster than
//     the earlier one (AVX2 kernels 1.00-1.05 x); 3 or 6 runs, or 15 chunks
//     between counts, within the noise of it.
//  5. Convert (one index byte per pixel) takes the same two passes, but its
//     chain answers a value outside 0-255 by the caller's search
//     (kel::ColorRowSearch), which returns a pointer to the chosen entry's
//     word, so that the chain reads its components as it reads a map cell's.
//     That search is exact and stays on the chain, behind the branch.
//  6. Where the map misses the nearest cache (noise, photograph-like images:
//     about once a pixel), the chain waits for the second-level cache there.
//     The next pixel's cell is known, but for the carry, as soon as its
//     source byte and cell ahead are read, long before the chain reaches it:
//     the chain prefetches the lines of that cell moved by -8, 0 and +8 in
//     blue (kLikelyBlue), which hold the pixel's cell whenever the blue carry
//     lies within -8 ... 8 and red and green stay in their cells. Prefetching
//     cannot change a result. Measured on AMD family 26 (AVX-512), 2048 x
//     2048 images, three runs alternating with no prefetch: Convert2RGB
//     1.05-1.12 x faster on noise, 1.01-1.08 x on the photograph-like image,
//     0.96-1.06 x on the others; Convert 1.03-1.07 x on noise and on the
//     photograph-like image with the cube, 0.96-1.03 x on the others; the
//     AVX2 kernels gained as much. Other sets were slower on the images
//     whose map stays in the nearest cache: red and blue each -4 and +4 (4
//     lines) lost 3-7 % there, 9 lines (red and blue each -8, 0, +8) 10-15 %;
//     computing the 4 addresses without prefetching lost as much as
//     prefetching them, so the cost is the address arithmetic, not the
//     prefetches; the cell and its blue neighbours addressed without the
//     masks (3 operations fewer) measured the same. Blue -4 and +4 alone
//     gained less on noise (5-6 %), red -4 and +4 alone less still. Lines for
//     the pixel after next gained nothing over the next pixel's: the loop
//     runs several pixels ahead of the chain anyway. Since the prefetches
//     cost the chain loop 13 instructions a pixel, Convert2RGB prefetches
//     only in the chunks it clamps without a branch (note 4), where values
//     come and go outside 0-255 every few pixels, as on noise and on the
//     photograph-like image; photographs and gradients, whose map stays in
//     the nearest cache for 93-94 % of the pixels (a cache model of 48 KB,
//     12 ways, LRU), run without. Measured on AMD family 26 (AVX-512), one
//     process alternating, against prefetching everywhere with the rule of
//     note 4 (built without -fPIC): 1.07-1.13 x faster on the photograph and
//     the gradient, 1.00-1.02 x on noise and the photograph-like image.
//     Convert prefetches everywhere.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/ColorRowKernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "imaging/ColorRowKernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef KEL_IMAGING_COLORROWKERNELS_ONCE
#define KEL_IMAGING_COLORROWKERNELS_ONCE
namespace kel {
namespace color_rows {

constexpr std::ptrdiff_t kChunk = 64;    // note 2
constexpr size_t kMixedRuns = 4;         // note 4
constexpr int kBranchlessChunks = 7;     // note 4
constexpr std::ptrdiff_t kErrorPad = 2;  // errors of pixel p at [p + 2]; zeros around
constexpr int kRedScale = 5, kGreenScale = 0, kBlueScale = 10;  // note 3: x 32, x 1, x 1024
constexpr int64_t kLikelyBlue = 8;                              // note 6

// Note 3: at [error + 255], for errors -255 ... 255, 7 e >> 4 with e = 0 for
// an error of -2 ... 2, times 32, 1 and 1024.
struct CarryShares {
  int64_t red[511], green[511], blue[511];
  constexpr CarryShares() : red(), green(), blue() {
    for (int32_t error = -255; error <= 255; ++error) {
      const int32_t e = (error < -2 || error > 2) ? error : 0;
      red[error + 255] = (7 * e >> 4) * int64_t{1 << kRedScale};
      green[error + 255] = (7 * e >> 4) * int64_t{1 << kGreenScale};
      blue[error + 255] = (7 * e >> 4) * int64_t{1 << kBlueScale};
    }
  }
};

constexpr CarryShares kCarry;

// The scaled adjusted values of the pixel the chain is at.
struct ChainState {
  int64_t red, green, blue;
};

}  // namespace color_rows
}  // namespace kel
#endif  // KEL_IMAGING_COLORROWKERNELS_ONCE

HWY_BEFORE_NAMESPACE();
namespace kel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using color_rows::ChainState;
using color_rows::kBlueScale;
using color_rows::kBranchlessChunks;
using color_rows::kCarry;
using color_rows::kChunk;
using color_rows::kErrorPad;
using color_rows::kGreenScale;
using color_rows::kLikelyBlue;
using color_rows::kMixedRuns;
using color_rows::kRedScale;

// Note 3: the value of p, hidden from the optimiser.
template <typename P>
HWY_INLINE P Opaque(P p) {
  asm("" : "+r"(p));
  return p;
}

// Note 4: the bits `kMask` of v clamped to 0 ... kTop, where kTop & kMask =
// kMask: the mask, the sign and the compare side by side, then one clearing
// and one selection, 2 cycles more than the mask alone. On x86 the selection
// is written out, as GCC turns it into a branch.
template <int64_t kTop, uint64_t kMask>
HWY_INLINE uint64_t ClampedBits(int64_t v) {
  static_assert((kTop & kMask) == kMask, "the top value has every bit of the mask");
  static_assert(kTop < (int64_t{1} << 31), "the compare takes a 32-bit immediate");
  const uint64_t bits = static_cast<uint64_t>(v) & kMask;
  uint64_t low = bits & ~static_cast<uint64_t>(v >> 63);
#if HWY_ARCH_X86_64 && (defined(__GNUC__) || defined(__clang__))
  asm("cmpq %[top], %[v]\n\tcmovgq %[mask], %[low]"
      : [low] "+r"(low)
      : [v] "r"(v), [top] "e"(kTop), [mask] "r"(kMask)
      : "cc");
  return low;
#else
  return v > kTop ? kMask : low;
#endif
}

// How a chain answers an adjusted value outside 0-255 (notes 4, 5).
enum class Outside { kClampBranch, kClampBranchless, kSearch };

// Note 4: the runs of consecutive pixels with values outside 0-255 that a
// chain with kClampBranch met; `last` is the countdown of the latest such pixel.
struct OutsideRuns {
  size_t runs;
  std::ptrdiff_t last;
};

// Where a chain finds a pixel's map word: at origin + red + index (note 3).
struct CellPlace {
  const unsigned char* origin;
  uint64_t red, index;
};

// Notes 3, 4: the map word of the cell of s (scaled), clamped to 0-255, or
// with kSearch the word `search` answers for a value outside 0-255. With
// kClampBranch, counts the runs of pixels with values outside 0-255 (at: the
// pixel's countdown in its chain run) in `outside`.
template <Outside kMode>
HWY_INLINE CellPlace CellAddress(const unsigned char* map, const ColorRowSearch* search,
                                 const ChainState& s, std::ptrdiff_t at, OutsideRuns& outside) {
  constexpr int64_t kRedTop = 255 << kRedScale, kGreenTop = 255 << kGreenScale,
                    kBlueTop = 255 << kBlueScale;
  constexpr uint64_t kRedMask = 31 << (kRedScale + 3), kGreenMask = 63 << (kGreenScale + 2),
                     kBlueMask = 31 << (kBlueScale + 3);
  const uint64_t r = static_cast<uint64_t>(s.red), g = static_cast<uint64_t>(s.green),
                 b = static_cast<uint64_t>(s.blue);
  const bool inside =
      ((r >> (kRedScale + 8)) | (g >> (kGreenScale + 8)) | (b >> (kBlueScale + 8))) == 0;
  if (kMode != Outside::kClampBranchless && HWY_LIKELY(inside))
    return {map, r & kRedMask, (g & kGreenMask) | (b & kBlueMask)};
  if (kMode == Outside::kClampBranch) {  // note 4: off the chain, outside values only
    outside.runs += at + 1 != outside.last;
    outside.last = at;
  }
  if (kMode == Outside::kSearch)
    return {reinterpret_cast<const unsigned char*>(
                search->nearest(search->context, static_cast<int32_t>(s.red >> kRedScale),
                                static_cast<int32_t>(s.green >> kGreenScale),
                                static_cast<int32_t>(s.blue >> kBlueScale))),
            0, 0};
  return {map, ClampedBits<kRedTop, kRedMask>(s.red),
          ClampedBits<kGreenTop, kGreenMask>(s.green) | ClampedBits<kBlueTop, kBlueMask>(s.blue)};
}

HWY_INLINE uint32_t WordAt(const unsigned char* cell) {
  uint32_t word;
  std::memcpy(&word, cell, sizeof word);
  return word;
}

// Note 3: byte c of the word at `place`, each byte loaded from its own base
// register plus the index, so that no address addition waits in the chain.
template <int c>
HWY_INLINE unsigned ByteAt(const CellPlace& place) {
  return Opaque(place.origin + c + place.red)[place.index];
}

// Note 6: prefetches the map lines of the cells of the scaled values red,
// green and blue, blue moved by -kLikelyBlue, 0 and kLikelyBlue (unclamped:
// any value gives a line of the map). The compiler builtin: hwy::Prefetch
// made these rows up to 3 x slower (GCC 12, AVX3_DL; cause not found).
HWY_INLINE void PrefetchLikelyLines(const unsigned char* map, int64_t red, int64_t green,
                                    int64_t blue) {
#if defined(__GNUC__) || defined(__clang__)
  constexpr uint64_t kRedMask = 31 << (kRedScale + 3), kGreenMask = 63 << (kGreenScale + 2),
                     kBlueMask = 31 << (kBlueScale + 3);
  constexpr int64_t kStep = kLikelyBlue << kBlueScale;
  const unsigned char* line =
      map + (static_cast<uint64_t>(red) & kRedMask) + (static_cast<uint64_t>(green) & kGreenMask);
  __builtin_prefetch(line + (static_cast<uint64_t>(blue - kStep) & kBlueMask));
  __builtin_prefetch(line + (static_cast<uint64_t>(blue) & kBlueMask));
  __builtin_prefetch(line + (static_cast<uint64_t>(blue + kStep) & kBlueMask));
#else
  (void)map, (void)red, (void)green, (void)blue;
#endif
}

// The first pass over `count` pixels from x on, each with a pixel after it in
// the row's direction: records their map words, leaves `state` at the pixel
// after them. With kClampBranch, returns how many runs of them had adjusted
// values outside 0-255 (note 4), else 0.
template <int kAhead, Outside kMode>
size_t ChainRun(const unsigned char* map, const ColorRowSearch* search, const unsigned char* src,
                const int32_t* red, std::ptrdiff_t stride, std::ptrdiff_t x, std::ptrdiff_t count,
                uint32_t* words, ChainState& state) {
  ChainState s = state;
  OutsideRuns outside = {0, -2};
  const unsigned char* pixel = src + 3 * x;
  const int32_t* cell = red + x;
  uint32_t* word = words + x;
  for (; count > 0; --count) {
    const CellPlace place = CellAddress<kMode>(map, search, s, count, outside);
    const unsigned inverseRed = ByteAt<0>(place), inverseGreen = ByteAt<1>(place),
                   inverseBlue = ByteAt<2>(place);
    *word = WordAt(place.origin + place.red + place.index);
    const unsigned char* next = pixel + 3 * kAhead;
    const int64_t nextRed = (int64_t{next[0]} + cell[kAhead]) * (1 << kRedScale);
    const int64_t nextGreen = (int64_t{next[1]} + cell[stride + kAhead]) * (1 << kGreenScale);
    const int64_t nextBlue = (int64_t{next[2]} + cell[2 * stride + kAhead]) * (1 << kBlueScale);
    if (kMode != Outside::kClampBranch) PrefetchLikelyLines(map, nextRed, nextGreen, nextBlue);
    s.red = nextRed + Opaque(kCarry.red + pixel[0])[inverseRed];
    s.green = nextGreen + Opaque(kCarry.green + pixel[1])[inverseGreen];
    s.blue = nextBlue + Opaque(kCarry.blue + pixel[2])[inverseBlue];
    pixel = next;
    cell += kAhead;
    word += kAhead;
  }
  state = s;
  return outside.runs;
}

// The row's last pixel: its map word only.
template <Outside kMode>
HWY_INLINE void LastPixel(const unsigned char* map, const ColorRowSearch* search,
                          const ChainState& s, uint32_t* word) {
  OutsideRuns outside = {0, -2};
  const CellPlace place = CellAddress<kMode>(map, search, s, 0, outside);
  *word = WordAt(place.origin + place.red + place.index);
}

// An error (source + inverse component - 255) with the errors -2 ... 2 as 0.
template <class D16, class V8>
HWY_INLINE hn::Vec<D16> ErrorOf(D16 d16, V8 source, V8 inverse) {
  const auto e =
      hn::Sub(hn::Add(hn::PromoteTo(d16, source), hn::PromoteTo(d16, inverse)), hn::Set(d16, 255));
  return hn::IfThenZeroElse(hn::Lt(hn::Abs(e), hn::Set(d16, 3)), e);
}

HWY_INLINE int16_t ErrorOf(unsigned source, unsigned inverse) {
  const int e = static_cast<int>(source + inverse) - 255;
  return static_cast<int16_t>(e < -2 || e > 2 ? e : 0);
}

// The second pass, pixels lo ... hi - 1: the output bytes (kIndexed: the
// entry's index, else its three components) and the errors of the three
// channels at errors[c][p + kErrorPad].
template <bool kIndexed>
void Errors(const unsigned char* src, unsigned char* dst, const uint32_t* words,
            int16_t* const* errors, std::ptrdiff_t lo, std::ptrdiff_t hi) {
  const hn::ScalableTag<int16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(hn::Lanes(d16));
  std::ptrdiff_t p = lo;
  for (; p + n <= hi; p += n) {
    hn::Vec<decltype(d8)> red, green, blue, inverseRed, inverseGreen, inverseBlue, index;
    hn::LoadInterleaved3(d8, src + 3 * p, red, green, blue);
    hn::LoadInterleaved4(d8, reinterpret_cast<const uint8_t*>(words + p), inverseRed, inverseGreen,
                         inverseBlue, index);
    if (kIndexed)
      hn::StoreU(index, d8, dst + p);
    else
      hn::StoreInterleaved3(hn::Not(inverseRed), hn::Not(inverseGreen), hn::Not(inverseBlue), d8,
                            dst + 3 * p);
    hn::StoreU(ErrorOf(d16, red, inverseRed), d16, errors[0] + kErrorPad + p);
    hn::StoreU(ErrorOf(d16, green, inverseGreen), d16, errors[1] + kErrorPad + p);
    hn::StoreU(ErrorOf(d16, blue, inverseBlue), d16, errors[2] + kErrorPad + p);
  }
  for (; p < hi; ++p) {
    const uint32_t w = words[p];
    const unsigned char* s = src + 3 * p;
    for (int c = 0; c < 3; ++c) {
      const unsigned inverse = (w >> (8 * c)) & 255;
      errors[c][kErrorPad + p] = ErrorOf(s[c], inverse);
      if (!kIndexed) dst[3 * p + c] = static_cast<unsigned char>(255 - inverse);
    }
    if (kIndexed) dst[p] = static_cast<unsigned char>(w >> 24);
  }
}

// The second pass, cells lo ... hi - 1 of one channel: each takes 3/16 of the
// error of the pixel ahead of it, 5/16 of its own pixel's and 1/16 of the
// pixel behind's (ahead: kAhead), from `errors` at [p + kErrorPad].
template <int kAhead>
void AddShares(int32_t* cell, const int16_t* errors, std::ptrdiff_t lo, std::ptrdiff_t hi) {
  const hn::ScalableTag<int32_t> d32;
  const hn::Rebind<int16_t, decltype(d32)> d16;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(hn::Lanes(d32));
  const int16_t* e = errors + kErrorPad;
  std::ptrdiff_t x = lo;
  for (; x + n <= hi; x += n) {
    const auto fromAhead = hn::LoadU(d16, e + x + kAhead);
    const auto fromOwn = hn::LoadU(d16, e + x);
    const auto fromBehind = hn::LoadU(d16, e + x - kAhead);
    const auto behindShare = hn::ShiftRight<4>(hn::Add(fromAhead, hn::Add(fromAhead, fromAhead)));
    const auto ownShare = hn::ShiftRight<4>(hn::Add(fromOwn, hn::ShiftLeft<2>(fromOwn)));
    const auto aheadShare = hn::ShiftRight<4>(fromBehind);
    const auto sum = hn::PromoteTo(d32, hn::Add(hn::Add(behindShare, ownShare), aheadShare));
    hn::StoreU(hn::Add(hn::LoadU(d32, cell + x), sum), d32, cell + x);
  }
  for (; x < hi; ++x) {
    const int32_t ahead = e[x + kAhead], own = e[x], behind = e[x - kAhead];
    cell[x] += (3 * ahead >> 4) + (5 * own >> 4) + (behind >> 4);
  }
}

template <bool kBackward, bool kIndexed>
void ConvertRowT(const unsigned char* map, const ColorRowSearch* search, std::ptrdiff_t width,
                 const unsigned char* src, unsigned char* dst, int32_t* red, std::ptrdiff_t stride,
                 const kel::ColorRowScratch& scratch) {
  constexpr int kAhead = kBackward ? -1 : 1;
  int16_t* errors[3];
  for (int c = 0; c < 3; ++c) {
    errors[c] = scratch.errors + c * (width + 2 * kErrorPad);
    errors[c][0] = errors[c][1] = 0;
    errors[c][width + kErrorPad] = errors[c][width + kErrorPad + 1] = 0;
  }
  const std::ptrdiff_t first = kBackward ? width - 1 : 0;
  const unsigned char* s = src + 3 * first;
  ChainState state = {(int64_t{s[0]} + red[first]) * (1 << kRedScale),
                      (int64_t{s[1]} + red[stride + first]) * (1 << kGreenScale),
                      (int64_t{s[2]} + red[2 * stride + first]) * (1 << kBlueScale)};
  // Chunk k covers the pixels [lo, hi) (memory order); its cells, with the
  // guard cells at the row's ends, [lo - 1, hi) or [lo, hi + 1).
  const std::ptrdiff_t chunks = (width + kChunk - 1) / kChunk;
  const auto pixels = [&](std::ptrdiff_t k, std::ptrdiff_t& lo, std::ptrdiff_t& hi) {
    const std::ptrdiff_t begin = k * kChunk, end = begin + kChunk < width ? begin + kChunk : width;
    lo = kBackward ? width - end : begin;
    hi = kBackward ? width - begin : end;
  };
  const auto errorsOf = [&](std::ptrdiff_t k) {
    std::ptrdiff_t lo, hi;
    pixels(k, lo, hi);
    Errors<kIndexed>(src, dst, scratch.words, errors, lo, hi);
  };
  const auto sharesOf = [&](std::ptrdiff_t k) {
    std::ptrdiff_t lo, hi;
    pixels(k, lo, hi);
    lo = lo == 0 ? -1 : lo;
    hi = hi == width ? width + 1 : hi;
    for (int c = 0; c < 3; ++c) AddShares<kAhead>(red + c * stride, errors[c], lo, hi);
  };
  int branchless = 0;  // note 4: chunks left to clamp without a branch
  for (std::ptrdiff_t k = 0; k < chunks; ++k) {
    const std::ptrdiff_t done = k * kChunk;
    const std::ptrdiff_t count = width - done < kChunk ? width - done : kChunk;
    const bool last = k == chunks - 1;
    const std::ptrdiff_t x = kBackward ? width - 1 - done : done;
    const std::ptrdiff_t run = last ? count - 1 : count;
    constexpr Outside kClamp = kIndexed ? Outside::kSearch : Outside::kClampBranch;
    const size_t runs =
        branchless > 0
            ? ChainRun<kAhead, Outside::kClampBranchless>(map, search, src, red, stride, x, run,
                                                          scratch.words, state)
            : ChainRun<kAhead, kClamp>(map, search, src, red, stride, x, run, scratch.words, state);
    if (last)
      LastPixel<kIndexed ? Outside::kSearch : Outside::kClampBranchless>(
          map, search, state, scratch.words + x + kAhead * run);
    // Note 4: many runs of values outside: the branch mispredicts.
    if (branchless > 0)
      --branchless;
    else if (!kIndexed && runs >= kMixedRuns)
      branchless = kBranchlessChunks;
    // Note 2: the second pass reads what the first wrote a chunk or more ago.
    if (k >= 1) errorsOf(k - 1);
    if (k >= 3) sharesOf(k - 3);
  }
  errorsOf(chunks - 1);
  for (std::ptrdiff_t k = chunks < 3 ? 0 : chunks - 3; k < chunks; ++k) sharesOf(k);
}

void ConvertRow(const uint32_t* cellColors, std::ptrdiff_t width, bool backward,
                const unsigned char* src, unsigned char* dst, int32_t* red, std::ptrdiff_t stride,
                const kel::ColorRowScratch& scratch) {
  const unsigned char* map = reinterpret_cast<const unsigned char*>(cellColors);
  if (backward)
    ConvertRowT<true, false>(map, nullptr, width, src, dst, red, stride, scratch);
  else
    ConvertRowT<false, false>(map, nullptr, width, src, dst, red, stride, scratch);
}

void ConvertIndexedRow(const uint32_t* cellEntries, const ColorRowSearch& search,
                       std::ptrdiff_t width, bool backward, const unsigned char* src,
                       unsigned char* dst, int32_t* red, std::ptrdiff_t stride,
                       const kel::ColorRowScratch& scratch) {
  const unsigned char* map = reinterpret_cast<const unsigned char*>(cellEntries);
  if (backward)
    ConvertRowT<true, true>(map, &search, width, src, dst, red, stride, scratch);
  else
    ConvertRowT<false, true>(map, &search, width, src, dst, red, stride, scratch);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace kel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kel {

HWY_EXPORT(ConvertRow);
HWY_EXPORT(ConvertIndexedRow);

void ConvertColorRow(const uint32_t* cellColors, std::ptrdiff_t width, bool backward,
                     const unsigned char* src, unsigned char* dst, int32_t* red,
                     std::ptrdiff_t stride, const ColorRowScratch& scratch) {
  HWY_DYNAMIC_DISPATCH(ConvertRow)(cellColors, width, backward, src, dst, red, stride, scratch);
}

void ConvertIndexedColorRow(const uint32_t* cellEntries, const ColorRowSearch& search,
                            std::ptrdiff_t width, bool backward, const unsigned char* src,
                            unsigned char* dst, int32_t* red, std::ptrdiff_t stride,
                            const ColorRowScratch& scratch) {
  HWY_DYNAMIC_DISPATCH(ConvertIndexedRow)
  (cellEntries, search, width, backward, src, dst, red, stride, scratch);
}

}  // namespace kel
#endif  // HWY_ONCE
