// Checks CImageConvertor and the distribute functions against the literal
// definitions: output bytes and every error cell after every call, for random
// images, row splits, widths and call orders.

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "imaging/ImageConvertor.h"
#include "tests/palette/EveryTarget.h"
#include "tests/palette/LiteralPalette.h"
#include "tests/palette/PaletteCases.h"

// Reads the converter's cells (declared a friend by the class).
struct ImageConvertorTestAccess {
  static std::vector<int32_t> Cells(const CImageConvertor& c) {
    if (!c.errorBuffer) return {};
    return std::vector<int32_t>(c.errorBuffer.get(),
                                c.errorBuffer.get() + 3 * (c.allocatedWidth + 2));
  }
  static unsigned long Width(const CImageConvertor& c) { return c.width; }
  // Sets every cell to v, keeping the converter's own bound on the cells true.
  static void SetAllCells(CImageConvertor& c, int32_t v) {
    for (size_t i = 0; i < 3 * (c.allocatedWidth + 2); ++i) c.errorBuffer[i] = v;
    c.cellBound = SRC_max<int64_t>(c.cellBound, v < 0 ? -int64_t{v} : v);
  }
  // Sets the cells to `cells` (3 x (width + 2) values), likewise.
  static void SetCells(CImageConvertor& c, const std::vector<int32_t>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      c.errorBuffer[i] = cells[i];
      c.cellBound = SRC_max<int64_t>(c.cellBound, cells[i] < 0 ? -int64_t{cells[i]} : cells[i]);
    }
  }
};

namespace {

using Access = ImageConvertorTestAccess;
using palette_cases::Kind;

// Runs a seeding call until the clock's second did not change during it, and
// returns that second: the seed the call used.
template <typename F>
unsigned SeedOf(F seedingCall) {
  for (;;) {
    const time_t before = time(nullptr);
    seedingCall();
    if (time(nullptr) == before) return static_cast<unsigned>(before);
  }
}

// The library's converter beside the literal one, driven alike.
struct Pair {
  CImageConvertor lib;
  std::unique_ptr<literal::Convertor<int>> ref = std::make_unique<literal::Convertor<int>>();

  void Create(const tagRGBQUAD* palette, unsigned long width) {
    const time_t before = time(nullptr);
    lib.Create(palette, width);
    const bool sameSecond = time(nullptr) == before;
    const bool seeded = ref->Create(palette, width, static_cast<unsigned>(before));
    if (seeded && !sameSecond) Reset();  // unknown seed: give both a known one
  }
  void Reset() {
    ref->ResetErrors(SeedOf([&] { lib.ResetErrors(); }));
  }
  void ExpectSameCells() const { EXPECT_EQ(Access::Cells(lib), ref->buffer); }
};

TEST(Distribute, WorkedExamples) {
  struct Case {
    bool forward;
    int error;
    int cells[3];  // x - 1, x, x + 1
    int carry;
    int after[3];
  } cases[] = {
      {true, 16, {0, 0, 10}, 17, {3, 5, 11}},
      {true, -3, {0, 0, 10}, 8, {-1, -1, 9}},
      {true, 3, {0, 0, 10}, 11, {0, 0, 10}},
      {true, 2, {0, 0, 10}, 10, {0, 0, 10}},
      {true, -2, {0, 0, 10}, 10, {0, 0, 10}},
      {false, 16, {10, 0, 0}, 17, {11, 5, 3}},
      {false, -255, {0, 0, 0}, -112, {-16, -80, -48}},
      {true, -255, {0, 0, 0}, -112, {-48, -80, -16}},
  };
  for (const Case& c : cases) {
    int cells[3] = {c.cells[0], c.cells[1], c.cells[2]};
    int carry = -999;
    (c.forward ? ForwardDistribute : BackwardDistribute)(c.error, cells + 1, carry);
    EXPECT_EQ(carry, c.carry) << c.forward << " " << c.error;
    EXPECT_EQ(cells[0], c.after[0]) << c.forward << " " << c.error;
    EXPECT_EQ(cells[1], c.after[1]) << c.forward << " " << c.error;
    EXPECT_EQ(cells[2], c.after[2]) << c.forward << " " << c.error;
  }
}

TEST(Distribute, EqualsTheLiteralRuleAndSaturatesAtTheEnds) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> error(-255, 255), cell(-1000000, 1000000);
  for (int n = 0; n < 20000; ++n) {
    const bool forward = n % 2 == 0;
    const int e = error(rng);
    int a[3] = {cell(rng), cell(rng), cell(rng)}, b[3] = {a[0], a[1], a[2]};
    int carryA = 0, carryB = 0;
    (forward ? ForwardDistribute : BackwardDistribute)(e, a + 1, carryA);
    (forward ? literal::Forward<int> : literal::Backward<int>)(e, b + 1, carryB);
    ASSERT_EQ(carryA, carryB);
    ASSERT_EQ(std::vector<int>(a, a + 3), std::vector<int>(b, b + 3));
  }
  // Beyond the 32-bit range the cells and the carry stop at its ends.
  int high[3] = {INT_MAX, INT_MAX - 3, INT_MAX - 100}, carry = 0;
  ForwardDistribute(255, high + 1, carry);
  EXPECT_EQ(carry, INT_MAX);
  EXPECT_EQ(high[0], INT_MAX);
  EXPECT_EQ(high[1], INT_MAX);
  EXPECT_EQ(high[2], INT_MAX - 100 + 15);
  int low[3] = {INT_MIN, INT_MIN, INT_MIN};
  BackwardDistribute(-255, low + 1, carry);
  EXPECT_EQ(carry, INT_MIN);
  EXPECT_EQ(low[0], INT_MIN);
  int huge[3] = {0, 0, 0};
  ForwardDistribute(INT_MAX, huge + 1, carry);  // 7 x error is formed without overflow
  EXPECT_EQ(carry, static_cast<int>(7 * int64_t{INT_MAX} >> 4));
  EXPECT_EQ(huge[2], INT_MAX >> 4);
}

void RunSequence(Kind kind, int variant);

class ConvertorSequences : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

// Images of growing and shrinking widths, each converted in random slices by
// Convert and Convert2RGB taking turns, with ResetErrors, null outputs and
// empty calls in between; after every call the output and every cell agree.
// Once for each instruction set.
TEST_P(ConvertorSequences, OutputAndCellsEqualTheLiteralConvertor) {
  palette_cases::ForEachTarget(
      "conversions", [&] { RunSequence(std::get<0>(GetParam()), std::get<1>(GetParam())); });
}

void RunSequence(Kind kind, int variant) {
  std::mt19937 rng(31 * variant + 7);
  Pair pair;
  const unsigned long widths[] = {1, 7, 100, 50, 80, 1, 33, 33, 2, 64};
  std::uniform_int_distribution<int> slice(0, 4), coin(0, 9);
  for (size_t image = 0; image < sizeof widths / sizeof *widths; ++image) {
    const unsigned long w = widths[image];
    tagRGBQUAD pal[256];
    palette_cases::MakePalette(kind, rng, pal);
    pair.Create(image % 4 == 3 ? nullptr : pal, w);  // null: keep the palette
    ASSERT_EQ(Access::Width(pair.lib), w);
    pair.ExpectSameCells();

    const unsigned long h = 1 + rng() % 24;
    const std::vector<unsigned char> src = palette_cases::MakeImage(rng, w, h);
    unsigned long row = 0;
    while (row < h) {
      const unsigned long n = SRC_min<unsigned long>(slice(rng), h - row);
      const unsigned char* in = src.data() + 3 * w * row;
      const int what = coin(rng);
      if (what == 0) {
        pair.Reset();
      } else if (what == 1) {
        // A null output changes nothing, not even the row count.
        EXPECT_EQ(pair.lib.Convert(n + 1, in, nullptr), w * (n + 1));
        EXPECT_EQ(pair.lib.Convert2RGB(n, in, nullptr), w * n);
      } else {
        const bool indexed = what % 2 == 0;
        std::vector<unsigned char> got(3 * w * n + 16, 0xEE), want(got.size(), 0xEE);
        const unsigned long gotCount =
            indexed ? pair.lib.Convert(n, in, got.data()) : pair.lib.Convert2RGB(n, in, got.data());
        const unsigned long wantCount = indexed ? pair.ref->Convert(n, in, want.data())
                                                : pair.ref->Convert2RGB(n, in, want.data());
        ASSERT_EQ(gotCount, w * n);
        ASSERT_EQ(gotCount, wantCount);
        ASSERT_EQ(got, want) << "image " << image << " rows " << row << "+" << n
                             << (indexed ? " Convert" : " Convert2RGB");
        row += n;
      }
      pair.ExpectSameCells();
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertorSequences,
                         ::testing::Combine(::testing::Values(Kind::kRandom, Kind::kDuplicates,
                                                              Kind::kCube, Kind::kCorners,
                                                              Kind::kClustered),
                                            ::testing::Range(0, 2)),
                         [](const auto& info) {
                           return std::string(palette_cases::Name(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// One wider image in one call and in calls of 1, 2, 1, ... rows: same result,
// and the same as the literal convertor.
TEST(Convertor, SplittingTheRowsChangesNothing) {
  std::mt19937 rng(99);
  tagRGBQUAD pal[256];
  palette_cases::MakePalette(Kind::kRandom, rng, pal);
  const unsigned long w = 301, h = 40;
  const std::vector<unsigned char> src = palette_cases::MakeImage(rng, w, h);
  for (const bool indexed : {true, false}) {
    const size_t bpp = indexed ? 1 : 3;
    Pair whole, pieces;
    // Same seed for all: seed the first pair, then give the second its seed.
    whole.Create(pal, w);
    pieces.Create(pal, w);
    const unsigned seed = SeedOf([&] {
      whole.lib.ResetErrors();
      pieces.lib.ResetErrors();
    });
    whole.ref->ResetErrors(seed);
    pieces.ref->ResetErrors(seed);
    std::vector<unsigned char> a(bpp * w * h), b(a.size()), c(a.size());
    (indexed ? whole.lib.Convert(h, src.data(), a.data())
             : whole.lib.Convert2RGB(h, src.data(), a.data()));
    (indexed ? whole.ref->Convert(h, src.data(), c.data())
             : whole.ref->Convert2RGB(h, src.data(), c.data()));
    for (unsigned long row = 0, k = 0; row < h; ++k) {
      const unsigned long n = SRC_min<unsigned long>(k % 2 ? 2 : 1, h - row);
      (indexed ? pieces.lib.Convert(n, src.data() + 3 * w * row, b.data() + bpp * w * row)
               : pieces.lib.Convert2RGB(n, src.data() + 3 * w * row, b.data() + bpp * w * row));
      row += n;
    }
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Access::Cells(whole.lib), whole.ref->buffer);
    EXPECT_EQ(Access::Cells(pieces.lib), Access::Cells(whole.lib));
  }
}

// Both conversions' rows go in chunks of pixels with vector steps inside
// them: widths around the chunk and vector sizes, 5 rows with the output
// apart, then 4 more (starting right to left), Convert2RGB's exactly in place,
// on every instruction set; bytes and cells as the literal convertor's after
// each call.
TEST(Convertor, WideRowsInBothDirectionsEqualTheLiteralConvertor) {
  palette_cases::ForEachTarget("wide rows", [] {
    std::mt19937 rng(41);
    for (const bool indexed : {false, true}) {
      for (const Kind kind : {Kind::kRandom, Kind::kCube}) {
        tagRGBQUAD pal[256];
        palette_cases::MakePalette(kind, rng, pal);
        for (const unsigned long w : {31ul, 64ul, 65ul, 193ul, 257ul, 1000ul}) {
          Pair pair;
          pair.Create(pal, w);
          for (const unsigned long h : {5ul, 4ul}) {
            const bool inPlace = !indexed && h == 4;
            std::vector<unsigned char> got = palette_cases::MakeImage(rng, w, h), want = got;
            const size_t outSize = indexed ? w * h : got.size();
            std::vector<unsigned char> gotOut(outSize, 0xEE), wantOut(outSize, 0xEE);
            unsigned char* gotDst = inPlace ? got.data() : gotOut.data();
            unsigned char* wantDst = inPlace ? want.data() : wantOut.data();
            if (indexed) {
              ASSERT_EQ(pair.lib.Convert(h, got.data(), gotDst), w * h);
              pair.ref->Convert(h, want.data(), wantDst);
            } else {
              ASSERT_EQ(pair.lib.Convert2RGB(h, got.data(), gotDst), w * h);
              pair.ref->Convert2RGB(h, want.data(), wantDst);
            }
            const char* what = indexed ? "Convert" : "Convert2RGB";
            ASSERT_EQ(got, want) << what << " " << palette_cases::Name(kind) << " width " << w;
            ASSERT_EQ(gotOut, wantOut)
                << what << " " << palette_cases::Name(kind) << " width " << w;
            pair.ExpectSameCells();
            if (::testing::Test::HasFailure()) return;
          }
        }
      }
    }
  });
}

// Output that overlaps the input: converting in place and at small offsets
// either way, by calls that start on left-to-right and on right-to-left rows.
// Each pixel reads its bytes after the pixels before it wrote theirs, as in the
// definition, so the bytes left in the buffer and the cells equal the literal
// convertor's working on a copy of the same buffer.
TEST(Convertor, OverlappingOutputReadsAsTheDefinitionDoes) {
  std::mt19937 rng(17);
  const unsigned long w = 23, h = 6;
  const long sw = static_cast<long>(w), pad = 3 * sw + 8;
  for (const Kind kind : {Kind::kRandom, Kind::kCube}) {
    tagRGBQUAD pal[256];
    palette_cases::MakePalette(kind, rng, pal);
    const std::vector<unsigned char> image = palette_cases::MakeImage(rng, w, h);
    for (const bool indexed : {true, false}) {
      for (const long offset : {0L, 1L, -1L, 2L, 3L, -3L, 4L, 5L, 3 * sw, -3 * sw, 2 * sw}) {
        for (const unsigned long firstRows : {1ul, 2ul}) {
          Pair pair;
          pair.Create(pal, w);
          std::vector<unsigned char> got(image.size() + 2 * pad, 0x5A);
          std::copy(image.begin(), image.end(), got.begin() + pad);
          std::vector<unsigned char> want = got;
          // First call: firstRows rows, so the second call starts on the other direction.
          for (const unsigned long rows : {firstRows, h - firstRows}) {
            const long at = pad + 3 * sw * static_cast<long>(rows == firstRows ? 0 : firstRows);
            const unsigned long a = indexed
                                        ? pair.lib.Convert(rows, &got[at], &got[at + offset])
                                        : pair.lib.Convert2RGB(rows, &got[at], &got[at + offset]);
            const unsigned long b =
                indexed ? pair.ref->Convert(rows, &want[at], &want[at + offset])
                        : pair.ref->Convert2RGB(rows, &want[at], &want[at + offset]);
            ASSERT_EQ(a, b);
            ASSERT_EQ(got, want) << palette_cases::Name(kind)
                                 << (indexed ? " Convert" : " Convert2RGB") << " offset " << offset
                                 << " first rows " << firstRows;
            pair.ExpectSameCells();
            if (HasFailure()) return;
          }
        }
      }
    }
  }
}

TEST(Convertor, CountsAndBytesWritten) {
  tagRGBQUAD pal[256];
  std::mt19937 rng(3);
  palette_cases::MakePalette(Kind::kCube, rng, pal);
  CImageConvertor conv;
  const unsigned char src[45] = {};
  unsigned char dst[60];
  // Before Create: width 0, nothing happens; ResetErrors does nothing, not even
  // reseed the generator.
  EXPECT_EQ(conv.Convert(3, src, dst), 0u);
  srandom(123);
  const long first = random();
  srandom(123);
  conv.ResetErrors();
  EXPECT_EQ(random(), first);
  EXPECT_TRUE(Access::Cells(conv).empty());

  conv.Create(pal, 5);
  std::fill(dst, dst + 60, 0xEE);
  EXPECT_EQ(conv.Convert2RGB(3, src, dst), 15u);
  EXPECT_EQ(std::count(dst + 45, dst + 60, 0xEE), 15);
  EXPECT_EQ(std::count(dst, dst + 45, 0), 45);  // black is entry 0 of the cube
  const std::vector<int32_t> cells = Access::Cells(conv);
  EXPECT_EQ(conv.Convert(0, src, dst), 0u);
  EXPECT_EQ(conv.Convert(2, src, nullptr), 10u);
  EXPECT_EQ(Access::Cells(conv), cells);
  for (const int32_t v : cells) {
    EXPECT_GE(v, -10);
    EXPECT_LE(v, 10);
  }
}

TEST(Convertor, FailedCreateLeavesNoBuffer) {
  tagRGBQUAD pal[256];
  std::mt19937 rng(4);
  palette_cases::MakePalette(Kind::kRandom, rng, pal);
  CImageConvertor conv;
  conv.Create(pal, 8);
  const unsigned long tooWide = ~0ul / 4;
  EXPECT_THROW(conv.Create(pal, tooWide), std::bad_alloc);
  EXPECT_TRUE(Access::Cells(conv).empty());
  EXPECT_EQ(Access::Width(conv), 0u);
  unsigned char src[24] = {}, dst[8];
  EXPECT_EQ(conv.Convert(1, src, dst), 0u);
  conv.ResetErrors();   // no buffer: nothing to do
  conv.Create(pal, 8);  // and it recovers
  EXPECT_EQ(conv.Convert(1, src, dst), 8u);
  EXPECT_EQ(Access::Cells(conv).size(), 30u);
}

// Cells that put the adjusted values hundreds to tens of thousands outside
// 0-255, on one, two or three components and beyond the last band of the
// outside lists: output and cells equal the literal convertor's. Once for
// each instruction set.
TEST(Convertor, FarOutsideValuesEqualTheLiteralConvertor) {
  palette_cases::ForEachTarget("far outside values", [] {
    for (const Kind kind : {Kind::kRandom, Kind::kDuplicates, Kind::kClustered, Kind::kCorners}) {
      std::mt19937 rng(41 + static_cast<int>(kind));
      tagRGBQUAD pal[256];
      palette_cases::MakePalette(kind, rng, pal);
      const unsigned long w = 97, h = 16;
      Pair pair;
      pair.Create(pal, w);
      std::vector<int32_t> cells(3 * (w + 2));
      std::uniform_int_distribution<int> magnitude(0, 16), sign(0, 1), inside(0, 3);
      for (int32_t& v : cells) {
        // Zero for about a quarter of the cells, else up to +-2^16 and beyond.
        const int32_t size = inside(rng) == 0 ? 0 : (int32_t{1} << magnitude(rng)) + magnitude(rng);
        v = sign(rng) ? size : -size;
      }
      Access::SetCells(pair.lib, cells);
      std::copy(cells.begin(), cells.end(), pair.ref->buffer.begin());
      const std::vector<unsigned char> src = palette_cases::MakeImage(rng, w, h);
      std::vector<unsigned char> got(w * h), want(w * h);
      pair.lib.Convert(h, src.data(), got.data());
      pair.ref->Convert(h, src.data(), want.data());
      ASSERT_EQ(got, want) << palette_cases::Name(kind);
      pair.ExpectSameCells();
    }
  });
}

// Cells close to the end of the 32-bit range and an image whose errors all push
// the same way: the results equal the exact (64-bit) literal form for as long as
// that stays in range, and nothing overflows later (the sanitizer build checks).
TEST(Convertor, NoOverflowNearTheEndOfTheRange) {
  tagRGBQUAD pal[256];
  for (auto& e : pal) e = {0, 0, 0, 0};  // black only: every error is the source byte
  for (const int32_t start : {INT32_MAX - 3000, INT32_MIN + 3000}) {
    for (const bool indexed : {true, false}) {
      const unsigned long w = 9, h = 60;
      std::vector<unsigned char> src(3 * w * h, start > 0 ? 255 : 0);
      if (start < 0) {
        // Errors must be negative: a white palette and black pixels.
        for (auto& e : pal) e = {255, 255, 255, 0};
      }
      CImageConvertor conv;
      conv.Create(pal, w);
      Access::SetAllCells(conv, start);
      literal::Convertor<int64_t> exact;
      exact.Create(pal, w, 1);
      std::fill(exact.buffer.begin(), exact.buffer.end(), start);
      unsigned long safeRows = 0;
      for (unsigned long row = 0; row < h; ++row) {
        unsigned char got[27], want[27];
        const unsigned char* in = src.data() + 3 * w * row;
        indexed ? conv.Convert(1, in, got) : conv.Convert2RGB(1, in, got);
        indexed ? exact.Convert(1, in, want) : exact.Convert2RGB(1, in, want);
        if (exact.overflowed) continue;
        ++safeRows;
        ASSERT_EQ(std::vector<unsigned char>(got, got + (indexed ? w : 3 * w)),
                  std::vector<unsigned char>(want, want + (indexed ? w : 3 * w)));
        const std::vector<int32_t> cells = Access::Cells(conv);
        ASSERT_EQ(std::vector<int64_t>(cells.begin(), cells.end()), exact.buffer) << row;
      }
      EXPECT_GT(safeRows, 5u);
      EXPECT_LT(safeRows, h);  // the range was left, and the library went on
      for (const int32_t v : Access::Cells(conv)) EXPECT_EQ(v > 0, start > 0);
    }
  }
}

}  // namespace
