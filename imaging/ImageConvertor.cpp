// ImageConvertor.cpp: CImageConvertor and the two distribute functions.
//
//   Saturate, Adjust, Spread       per-pixel pieces of the saturating rows
//   Search, CellOf, Clamp255       nearest entry (by the grid when there is one), map cell
//   ConvertRow                     one row in the definition's order, in 64-bit
//                                  arithmetic saturating, or in plain int
//   Overshoot                      how far a value lies outside 0-255
//   RowTables, SearchedWord        the plain rows' tables, Convert's answer
//                                  outside 0-255 (out of line)
//   ForwardDistribute, BackwardDistribute
//   CImageConvertor::Create, ResetErrors, FillStartValues
//   CImageConvertor::Convert, Convert2RGB, ConvertRows, RowIsSafe
//
// Notes
//  1. The row kernels do per pixel what the definition asks and nothing more:
//     one lookup of the map's entry (or, in Convert, one exhaustive search for
//     an adjusted value outside 0-255), three spreads; the carries live in
//     registers and the template parameters take the tests out of the loop.
//  2. Overflow (header note 3): one row changes any cell by at most
//     16 + 80 + 48 = 144 (errors lie in -255 ... 255), a carry adds at most 112
//     to a cell and an adjusted value 255 more. `cellBound` bounds the size of
//     every cell; while it is at most 2^31 - 1 - 512 a row cannot leave the
//     32-bit range and runs in plain int arithmetic. When the bound passes that
//     mark the cells are measured afresh; only if they really are that large
//     does the row run in 64-bit arithmetic, saturating at the 32-bit ends.
//     Both forms give the same results wherever the plain one does not overflow.
//  3. After a Create that keeps the buffer, the cells and their bound carry
//     over: the rows of earlier images count too.
//  4. The rows of both conversions in plain int arithmetic take
//     imaging/ColorRowKernels, which follows the chain from pixel to pixel in
//     a pass of its own and writes the output and adds the cells' shares with
//     vectors in a second. Convert's chain answers an adjusted value outside
//     0-255 by SearchedWord (notes 6, 7), called through kel::ColorRowSearch.
//     Measured on AMD family 26 (AVX-512), against the earlier single pass
//     that updated the cells pixel by pixel, run after run on one core:
//     Convert 0.98-1.17 x faster (AVX2 kernels: 1.04-1.18 x). Clamping the
//     values of chunks that mix inside and outside without a branch, and
//     proving their answers by the face margins in the chain, gained nothing
//     measurable with the cube palette, and was not kept.
//  5. The row kernels read the next pixel's source bytes before they write
//     the current pixel's output. When the output overlaps the input that
//     order could matter, so such calls take ConvertRow, which reads each
//     pixel's bytes just before converting it, as the definition does.
//     Convert2RGB exactly in place (output = input) is safe either way: each
//     pixel's output covers its own source bytes only, read before they are
//     written.
//  6. With a palette that has a grid, an adjusted value outside 0-255 first
//     tries the map cell of its clamped value: when its overshoots beyond
//     0-255 add up to at most the cell's margin (imaging/FaceMargins.h), the
//     cell's entry is the exact answer and the search is skipped. Measured on
//     AMD family 26 (AVX-512), 6 x 7 x 6 cube with grays: the margins prove
//     64-94 % of the outside values (real photographs 88-94 %), and Convert
//     gains 8-14 % on them. With the random palette they prove 3-64 %, the
//     values that need the search lie mostly hundreds to thousands outside,
//     and the test made Convert 4-10 % slower: it is not made there.
//  7. With any other palette an adjusted value outside 0-255 is answered from
//     the lists of entries that can be nearest in its region outside the
//     colour cube (imaging/OutsideCandidates.h), made as Convert meets the
//     regions: beyond the keyed search's range (kel::InKeyedRange, -1792 ...
//     2047) from the short list of its band region, nearer by the keyed kernel
//     over the list of its sub-box (a quarter of 0-255 or a side of it per
//     component), or of the side of 0-255 each component lies on where that
//     list is long. Regions with long lists take the exhaustive search. Measured on AMD family 26
//     (AVX-512), random palette, one query waiting on the last: about 20 ns
//     against 40-70 ns for the exhaustive search's walk far out; Convert 1.70 x
//     faster on the photograph mosaic, 1.15 x on the gradient, 1.03-1.08 x on
//     the others. Near values by their band region's list of 2-4 entries
//     would take 17 ns against 21 ns, but choosing between that and the keyed
//     kernel mispredicts on images that mix near and far values, and lost
//     more than it gained.
//  8. What the searches cost (AMD family 26, AVX-512, random palette): with
//     SearchedWord answering from the clamped value's map cell instead (an
//     experiment, wrong results), Convert ran at 166-178 Mpix/s on the
//     gradient against 110, 105 against 67 on the photograph-like image, 123-130
//     against 105 on noise, as fast as with the chain clamping and no call at
//     all: the call and the branch cost nothing measurable, the search's own
//     latency about 13-15 ns a searched pixel. With the cube palette the
//     margins and the grid search cost about 15 % on the photograph-like
//     image (0.80 of Convert2RGB's speed, 0.93 without them).

#include "imaging/ImageConvertor.h"

#include "imaging/ColorRowKernels.h"
#include "imaging/FaceMargins.h"
#include "imaging/GridPaletteSearch.h"
#include "imaging/NearestEntrySearch.h"
#include "imaging/OutsideCandidates.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>

namespace {

constexpr int64_t kRowGrowth = 144;               // note 2
constexpr int64_t kPlainLimit = INT32_MAX - 512;  // note 2
constexpr int64_t kBoundCap = int64_t{1} << 40;   // keeps cellBound itself finite
constexpr int32_t kStartBound = 10;               // start values lie in -10 ... 10

inline int32_t Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// Source byte plus carry.
template <bool kSaturate>
inline int32_t Adjust(int32_t byte, int32_t carry) {
  if (kSaturate) return Saturate(int64_t{byte} + carry);
  return byte + carry;
}

// The distribute rule; `ahead` is +1 on a left-to-right row, -1 on the other.
template <int kAhead, bool kSaturate>
inline void Spread(int32_t error, int32_t* cell, int32_t& carry) {
  if (error < -2 || error > 2) {
    if (kSaturate) {
      const int64_t e = error;
      carry = Saturate(int64_t{cell[kAhead]} + (7 * e >> 4));
      cell[-kAhead] = Saturate(int64_t{cell[-kAhead]} + (3 * e >> 4));
      cell[0] = Saturate(int64_t{cell[0]} + (5 * e >> 4));
      cell[kAhead] = Saturate(int64_t{cell[kAhead]} + (e >> 4));
    } else {
      carry = cell[kAhead] + (7 * error >> 4);
      cell[-kAhead] += 3 * error >> 4;
      cell[0] += 5 * error >> 4;
      cell[kAhead] += error >> 4;
    }
  } else {
    carry = cell[kAhead];
  }
}

// The exhaustive search's answer: by the palette's grid when it has one.
inline unsigned Search(const tagRGBQUAD* palette, const kel::SearchTable* table,
                       const kel::GridSearch* grid, int32_t r, int32_t g, int32_t b) {
  return grid ? kel::GridNearest(*grid, r, g, b) : kel::NearestEntry(palette, table, r, g, b);
}

inline unsigned CellOf(unsigned red, unsigned green, unsigned blue) {
  return (red >> 3) | ((green >> 2) << 5) | ((blue >> 3) << 11);
}

inline unsigned Clamp255(int32_t v) {
  return static_cast<unsigned>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One row of `width` pixels, x = 0 ... width - 1 or back; the cells of the
// three channels are red[x], green[x], blue[x] with guards at -1 and width.
template <bool kBackward, bool kIndexed, bool kSaturate>
void ConvertRow(const tagRGBQUAD* palette, const uint32_t* cellEntries,
                const kel::SearchTable* table, const kel::GridSearch* grid, std::ptrdiff_t width,
                const unsigned char* src, unsigned char* dst, int32_t* red, int32_t* green,
                int32_t* blue) {
  constexpr int kAhead = kBackward ? -1 : 1;
  std::ptrdiff_t x = kBackward ? width - 1 : 0;
  int32_t carryRed = red[x], carryGreen = green[x], carryBlue = blue[x];
  for (std::ptrdiff_t n = 0; n < width; ++n, x += kAhead) {
    const unsigned char* s = src + 3 * x;
    const int32_t r = Adjust<kSaturate>(s[0], carryRed);
    const int32_t g = Adjust<kSaturate>(s[1], carryGreen);
    const int32_t b = Adjust<kSaturate>(s[2], carryBlue);
    uint32_t entry;  // red, green, blue, index (bits 0-7, 8-15, 16-23, 24-31)
    if (kIndexed) {
      const unsigned ur = static_cast<unsigned>(r), ug = static_cast<unsigned>(g),
                     ub = static_cast<unsigned>(b);
      if ((ur | ug | ub) <= 255u) {
        entry = cellEntries[kel::ColorRowCell(ur, ug, ub)] ^ 0xFFFFFFu;
      } else {
        const unsigned k = Search(palette, table, grid, r, g, b);
        const tagRGBQUAD& e = palette[k];
        entry = e.rgbRed | (uint32_t{e.rgbGreen} << 8) | (uint32_t{e.rgbBlue} << 16) | (k << 24);
      }
    } else {
      entry = cellEntries[kel::ColorRowCell(Clamp255(r), Clamp255(g), Clamp255(b))] ^ 0xFFFFFFu;
    }
    const int32_t entryRed = entry & 255, entryGreen = (entry >> 8) & 255,
                  entryBlue = (entry >> 16) & 255;
    Spread<kAhead, kSaturate>(s[0] - entryRed, red + x, carryRed);
    Spread<kAhead, kSaturate>(s[1] - entryGreen, green + x, carryGreen);
    Spread<kAhead, kSaturate>(s[2] - entryBlue, blue + x, carryBlue);
    if (kIndexed) {
      dst[x] = static_cast<unsigned char>(entry >> 24);
    } else {
      unsigned char* d = dst + 3 * x;
      d[0] = static_cast<unsigned char>(entryRed);
      d[1] = static_cast<unsigned char>(entryGreen);
      d[2] = static_cast<unsigned char>(entryBlue);
    }
  }
}

// How far v lies outside 0-255 (v within the plain rows' range, note 2).
inline uint32_t Overshoot(int32_t v) {
  const int32_t above = v - 255, below = -v;
  const int32_t t = above > below ? above : below;
  return static_cast<uint32_t>(t > 0 ? (t < 65536 ? t : 65536) : 0);
}

// What a row needs besides its pixels and cells.
struct RowTables {
  const tagRGBQUAD* palette;
  const uint32_t* cellWords;   // per map cell, see ImageConvertor.h
  const uint32_t* entryWords;  // the same per palette entry
  const kel::SearchTable* table;
  const kel::GridSearch* grid;
  const uint8_t* margins;              // per map cell (note 6), or null: not used
  kel::OutsideCandidates* candidates;  // without a grid (note 7), else null
};

// The word of the entry nearest to an adjusted value outside 0-255 (context:
// the RowTables); out of line, so that the row's chain keeps its registers for
// the common path.
__attribute__((noinline)) const uint32_t* SearchedWord(const void* context, int32_t r, int32_t g,
                                                       int32_t b) {
  const RowTables& t = *static_cast<const RowTables*>(context);
  if (t.margins != nullptr) {  // note 6
    const unsigned red = Clamp255(r), green = Clamp255(g), blue = Clamp255(b);
    if (Overshoot(r) + Overshoot(g) + Overshoot(b) <= t.margins[CellOf(red, green, blue)])
      return t.cellWords + kel::ColorRowCell(red, green, blue);
  }
  if (t.candidates != nullptr) {  // note 7
    const uint32_t* word = kel::InKeyedRange(r, g, b)
                               ? kel::NearOutsideNearest(t.candidates, r, g, b)
                               : kel::OutsideNearest(t.candidates, r, g, b);
    if (word != nullptr) return word;
  }
  return t.entryWords + Search(t.palette, t.table, t.grid, r, g, b);
}

}  // namespace

void ForwardDistribute(int error, int* cell, int& carry) {
  Spread<1, true>(error, cell, carry);
}

void BackwardDistribute(int error, int* cell, int& carry) {
  Spread<-1, true>(error, cell, carry);
}

CImageConvertor::CImageConvertor()
    : cellEntries(new uint32_t[65536]),
      entryWords(new uint32_t[256]),
      grid(new kel::GridSearch),
      faceMargins(new uint8_t[65536]),
      candidates(new kel::OutsideCandidates) {}

CImageConvertor::~CImageConvertor() = default;

void CImageConvertor::Create(const tagRGBQUAD* palette, unsigned long newWidth) {
  if (!errorBuffer || width < newWidth) {
    // Nothing may point at the old buffer while the new one is allocated.
    errorBuffer.reset();
    rowWords.reset();
    rowErrors.reset();
    redErrors = greenErrors = blueErrors = nullptr;
    width = 0;
    allocatedWidth = 0;
    rowsConverted = 0;
    constexpr unsigned long kMaxWidth =
        static_cast<unsigned long>(std::numeric_limits<std::ptrdiff_t>::max()) /
            (3 * sizeof(int32_t)) -
        2;
    if (newWidth > kMaxWidth) throw std::bad_array_new_length();
    errorBuffer.reset(new int32_t[3 * (newWidth + 2)]);
    try {
      rowWords.reset(new uint32_t[kel::ColorRowWordCount(newWidth)]);
      rowErrors.reset(new int16_t[kel::ColorRowErrorCount(newWidth)]);
    } catch (...) {
      errorBuffer.reset();
      rowWords.reset();
      throw;
    }
    allocatedWidth = newWidth;
    redErrors = errorBuffer.get() + 1;
    greenErrors = errorBuffer.get() + newWidth + 3;
    blueErrors = errorBuffer.get() + 2 * newWidth + 5;
    FillStartValues();
  }
  width = newWidth;
  colorMath.SetPalette(palette);
  const tagRGBQUAD* entries = colorMath.palette.get();
  for (unsigned k = 0; k < 256; ++k) {
    const tagRGBQUAD& e = entries[k];
    entryWords[k] =
        (255u - e.rgbRed) | ((255u - e.rgbGreen) << 8) | ((255u - e.rgbBlue) << 16) | (k << 24);
  }
  for (unsigned cell = 0; cell < 65536; ++cell) {
    const unsigned red = (cell & 31) << 3, green = ((cell >> 5) & 63) << 2,
                   blue = (cell >> 11) << 3;
    cellEntries[kel::ColorRowCell(red, green, blue)] = entryWords[colorMath.colorMap[cell]];
  }
  kel::BuildGridSearch(entries, grid.get());
  if (grid->usable) kel::BuildFaceMargins(entries, colorMath.colorMap.get(), faceMargins.get());
  kel::ResetOutsideCandidates(entries, candidates.get());
  rowsConverted = 0;
}

void CImageConvertor::ResetErrors() {
  if (!errorBuffer) return;
  FillStartValues();
  rowsConverted = 0;
}

void CImageConvertor::FillStartValues() {
  srandom(static_cast<unsigned>(time(nullptr)));
  for (size_t i = 3 * (allocatedWidth + 2); i-- > 0;)
    errorBuffer[i] = static_cast<int32_t>(int64_t{random()} * 20 / 2147483647) - 10;
  cellBound = kStartBound;
}

// Note 2: whether the next row can run in plain 32-bit arithmetic.
bool CImageConvertor::RowIsSafe() {
  if (cellBound <= kPlainLimit) return true;
  int64_t largest = 0;
  for (size_t i = 0, n = 3 * (allocatedWidth + 2); i < n; ++i) {
    const int64_t v = errorBuffer[i];
    largest = SRC_max(largest, v < 0 ? -v : v);
  }
  cellBound = largest;
  return cellBound <= kPlainLimit;
}

template <bool kIndexed>
unsigned long CImageConvertor::ConvertRows(unsigned long rows, const unsigned char* src,
                                           unsigned char* dst) {
  if (dst == nullptr || width == 0) return width * rows;
  const tagRGBQUAD* palette = colorMath.palette.get();
  const uint32_t* map = cellEntries.get();
  const uint32_t* words = entryWords.get();
  // The converter's palette changes only in Create, which rebuilds the table.
  const kel::SearchTable* table = colorMath.searchTable.get();
  const kel::GridSearch* searchGrid = grid->usable ? grid.get() : nullptr;
  const uint8_t* margins = searchGrid ? faceMargins.get() : nullptr;
  kel::OutsideCandidates* lists = kIndexed && !searchGrid ? candidates.get() : nullptr;
  const RowTables tables = {palette, map, words, table, searchGrid, margins, lists};
  const kel::ColorRowSearch search = {SearchedWord, &tables};
  const std::ptrdiff_t stride = greenErrors - redErrors;
  const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(width);
  // Note 5: output that overlaps the input, other than Convert2RGB's exactly
  // in place, takes the rows that read each pixel just before converting it.
  const uintptr_t in = reinterpret_cast<uintptr_t>(src), out = reinterpret_cast<uintptr_t>(dst);
  const bool overlapping = in < out + (kIndexed ? 1 : 3) * width * rows &&
                           out < in + 3 * width * rows && (kIndexed || in != out);
  const kel::ColorRowScratch scratch = {rowWords.get(), rowErrors.get()};
  for (unsigned long i = 0; i < rows; ++i) {
    const bool backward = ((rowsConverted ^ i) & 1) != 0;
    const bool safe = RowIsSafe();
    if (safe && !overlapping) {
      if constexpr (kIndexed)
        kel::ConvertIndexedColorRow(map, search, w, backward, src, dst, redErrors, stride, scratch);
      else
        kel::ConvertColorRow(map, w, backward, src, dst, redErrors, stride, scratch);
    } else if (safe) {
      if (backward)
        ConvertRow<true, kIndexed, false>(palette, map, table, searchGrid, w, src, dst, redErrors,
                                          greenErrors, blueErrors);
      else
        ConvertRow<false, kIndexed, false>(palette, map, table, searchGrid, w, src, dst, redErrors,
                                           greenErrors, blueErrors);
    } else {
      if (backward)
        ConvertRow<true, kIndexed, true>(palette, map, table, searchGrid, w, src, dst, redErrors,
                                         greenErrors, blueErrors);
      else
        ConvertRow<false, kIndexed, true>(palette, map, table, searchGrid, w, src, dst, redErrors,
                                          greenErrors, blueErrors);
    }
    cellBound = SRC_min(cellBound + kRowGrowth, kBoundCap);
    src += 3 * width;
    dst += kIndexed ? width : 3 * width;
  }
  rowsConverted += static_cast<uint32_t>(rows);
  return width * rows;
}

unsigned long CImageConvertor::Convert(unsigned long rows, const unsigned char* src,
                                       unsigned char* dst) {
  return ConvertRows<true>(rows, src, dst);
}

unsigned long CImageConvertor::Convert2RGB(unsigned long rows, const unsigned char* src,
                                           unsigned char* dst) {
  return ConvertRows<false>(rows, src, dst);
}
