// CImageTransform against the straightforward per-pixel form, on the worked examples, on
// round trips and on refused depths.
#include "imaging/ImageTransform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hwy/targets.h"
#include "imaging/TransformKernels.h"
#include "tests/geometry/EveryTarget.h"
#include "tests/geometry/ReferenceTransform.h"

namespace {

using reference::Op;
using Bytes = std::vector<unsigned char>;

constexpr Op kOps[] = {Op::kVerticalFlip, Op::kHorizontalFlip, Op::kRotate180, Op::kRotate90,
                       Op::kRotate270};
constexpr unsigned kDepths[] = {1, 8, 24};

// Names the instruction sets that the tests compare before they run, in every test's log.
class PrintTargetsCompared : public ::testing::Environment {
 public:
  void SetUp() override {
    std::printf("Instruction sets compared with the reference: %s\n",
                reference::TargetsCompared().c_str());
  }
};

const ::testing::Environment* const kPrintTargets =
    ::testing::AddGlobalTestEnvironment(new PrintTargetsCompared);

// Bytes written past the destination's end would show up in this guard.
constexpr size_t kGuard = 64;

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  return b;
}

std::string Describe(Op op, unsigned long w, unsigned long h, unsigned bpp) {
  return std::string(reference::NameOf(op)) + " " + std::to_string(w) + "x" + std::to_string(h) +
         " at " + std::to_string(bpp) + " bits";
}

// Runs op on a random source into a random destination, once through the engine and once
// through the reference, and compares every destination byte, padding bits included. The
// engine's source and destination start srcOffset and dstOffset bytes into their buffers.
void ExpectSameAsReference(std::mt19937& rng, Op op, unsigned long w, unsigned long h, unsigned bpp,
                           size_t srcOffset = 0, size_t dstOffset = 0) {
  SCOPED_TRACE(Describe(op, w, h, bpp));
  const size_t srcSize = h * reference::Stride(w, bpp);
  const std::int64_t size = reference::DestinationSize(op, w, h, bpp);
  const Bytes src = RandomBytes(rng, srcOffset + srcSize);
  Bytes engineSrc = src;
  Bytes engineDst = RandomBytes(rng, dstOffset + static_cast<size_t>(size) + kGuard);
  Bytes referenceDst = engineDst;

  ASSERT_EQ(
      reference::Engine(op, w, h, bpp, engineSrc.data() + srcOffset, engineDst.data() + dstOffset),
      size);
  reference::Apply(op, w, h, bpp, src.data() + srcOffset, referenceDst.data() + dstOffset);
  EXPECT_EQ(engineSrc, src) << "source changed";
  if (engineDst != referenceDst) {
    size_t at = 0;
    while (engineDst[at] == referenceDst[at]) ++at;
    ADD_FAILURE() << "first differing byte " << at << " of " << size << ": engine "
                  << int{engineDst[at]} << ", reference " << int{referenceDst[at]};
  }
}

// The byte and 3-byte turns start their tiles where the source's and the destination's cache
// lines start, and turn the columns at either side by narrower tiles and single pixels (301 x
// 192 at 8 bits: destination rows of three whole lines, where the turn of images that stay in
// the caches starts its tiles on the destination's lines); so does the 1-bit turn with GFNI where
// the rows are whole cache lines apart (2045 x 29: source rows of 256 bytes; 515 x 4093:
// destination rows of 512 bytes, in tiles of 1024 rows, with padding; 515 x 1535: of 192 bytes, in
// tiles of 512 rows), where its whole tiles stream those rows when told to; so does the 1-bit
// turn without GFNI where it streams (130 x 9215: destination rows of 1152 bytes): the source and
// the destination at offsets that cover every residue modulo 16 and 3 and several modulo 64, with
// streaming stores on and off, for each instruction set.
TEST(ImageTransformTurns, MatchTheReferenceAtEveryBufferAlignment) {
  const size_t offsets[] = {0, 1, 2, 3, 5, 7, 10, 13, 15, 16, 33, 47, 48, 63};
  reference::ForEachTarget([&](std::int64_t target) {
    SCOPED_TRACE(reference::KernelsName(target));
    std::mt19937 rng(99);
    for (const std::size_t threshold : {std::size_t{1}, std::size_t{1} << 30}) {
      SCOPED_TRACE(threshold);
      kel::geometry::SetStreamBytesForTest(threshold);
      for (const Op op : {Op::kRotate90, Op::kRotate270}) {
        for (const size_t offset : offsets) {
          SCOPED_TRACE("source at " + std::to_string(offset));
          const size_t dstOffset = offset * 37 % 64;
          ExpectSameAsReference(rng, op, 611, 259, 8, offset, dstOffset);
          ExpectSameAsReference(rng, op, 301, 192, 8, offset, dstOffset);
          ExpectSameAsReference(rng, op, 397, 133, 24, offset, dstOffset);
          ExpectSameAsReference(rng, op, 2045, 29, 1, offset, dstOffset);
          ExpectSameAsReference(rng, op, 515, 4093, 1, offset, dstOffset);
          ExpectSameAsReference(rng, op, 515, 1535, 1, offset, dstOffset);
          ExpectSameAsReference(rng, op, 130, 9215, 1, offset, dstOffset);
        }
      }
    }
  });
  kel::geometry::SetStreamBytesForTest(0);
}

// The 1-bit turn without GFNI goes by tiles of 256 x 1024 pixels, in pairs side by side, where it
// streams destination rows of 1024 bytes: heights of 8185 and 8192 rows (the last tile short by a
// row with padding, or whole), widths of one partial tile (200), a pair and a partial tile (780)
// and a whole pair (512), with the last source bytes of a row read past it or through a block,
// at offsets that put the first tile of each column of tiles on and off a destination line, and
// the first pair of tiles on and off a source line (2045);
// streaming stores on and off, for each instruction set.
TEST(ImageTransformTurns, MatchTheReferenceInTallBitTiles) {
  reference::ForEachTarget([&](std::int64_t target) {
    SCOPED_TRACE(reference::KernelsName(target));
    std::mt19937 rng(5);
    for (const std::size_t threshold : {std::size_t{1}, std::size_t{1} << 30}) {
      SCOPED_TRACE(threshold);
      kel::geometry::SetStreamBytesForTest(threshold);
      for (const Op op : {Op::kRotate90, Op::kRotate270}) {
        ExpectSameAsReference(rng, op, 780, 8185, 1, 0, 0);
        ExpectSameAsReference(rng, op, 200, 8192, 1, 3, 17);
        ExpectSameAsReference(rng, op, 512, 8185, 1, 48, 1);
        // Source rows of 256 bytes, 16 bytes past a line: the first pair of tiles is 384
        // columns wide.
        if (threshold == 1) ExpectSameAsReference(rng, op, 2045, 8190, 1, 16, 40);
      }
    }
  });
  kel::geometry::SetStreamBytesForTest(0);
}

class ImageTransformMatchesReference : public ::testing::TestWithParam<std::tuple<Op, unsigned>> {};

// Every size pair of the edge list, then sizes past the blocks and tiles of the fast paths,
// then random sizes, in both directions; once for each instruction set the kernels are built
// for and this CPU runs.
TEST_P(ImageTransformMatchesReference, OnRandomImages) {
  const Op op = std::get<0>(GetParam());
  const unsigned bpp = std::get<1>(GetParam());
  const unsigned long edges[] = {0, 1, 7, 8, 9, 13, 16, 17, 63, 64, 65};
  // 1001 x 777 and 777 x 1001 end in tiles of more than half and less than a whole tile of the
  // 1-bit turns in both directions; 512 x 7 has 1-bit rows of one 64-byte vector, taken two
  // rows at a time, and one left over; 2051 x 9 has 1-bit rows of 257 bytes with padding, copied
  // in pairs from both ends with the middle row left over; 6147 x 5 has 1-bit rows of 769 bytes
  // with padding, which the row flip copies by a string copy on some targets; 3001 x 20, 1003 x 5,
  // 100 x 63 and the other way round are shorter or narrower than the byte turn's in-place units,
  // turned by 16 x 16 blocks that overlap at the edges, the short rows' stores passing their row;
  // with 64-byte vectors, rows of 2 to 63 bytes are stored under masks of 16, 32 or 64 bytes, and
  // whole at 16 and 32 (2049 x 32, 130 x 16, 4001 x 40, 70 x 31), and images narrower than 16
  // columns load their rows under masks, by units of 64 rows that overlap at the end (9 x 2051,
  // 15 x 129; 17 to 31 columns by 32-byte halves: 20 x 3001, 17 x 300, 31 x 129); with byte
  // permutes, images of 2 to 5 rows or columns gather each destination vector from all of them
  // (130 x 2, 67 x 3, 2 x 65, 3 x 129, 4 x 200), and images of 6 to 16 rows compress groups of
  // four destination rows (201 x 6, 77 x 15).
  const std::pair<unsigned long, unsigned long> large[] = {
      {513, 130},  {130, 513}, {1030, 67}, {67, 1030}, {520, 520}, {129, 191}, {1001, 777},
      {777, 1001}, {512, 7},   {2051, 9},  {6147, 5},  {3001, 20}, {20, 3001}, {1003, 5},
      {5, 1003},   {100, 63},  {63, 100},  {2049, 32}, {130, 16},  {4001, 40}, {70, 31},
      {9, 2051},   {15, 129},  {130, 2},   {67, 3},    {2, 65},    {3, 129},   {4, 200},
      {17, 300},   {31, 129},  {201, 6},   {77, 15}};
  reference::ForEachTarget([&](std::int64_t target) {
    SCOPED_TRACE(reference::KernelsName(target));
    std::mt19937 rng(1234 + static_cast<unsigned>(op) * 31 + bpp);
    for (unsigned long w : edges) {
      for (unsigned long h : edges) ExpectSameAsReference(rng, op, w, h, bpp);
    }
    for (const auto& [w, h] : large) ExpectSameAsReference(rng, op, w, h, bpp);
    std::uniform_int_distribution<unsigned long> size(1, 400);
    for (int i = 0; i < 25; ++i) {
      const unsigned long w = size(rng), h = size(rng);
      ExpectSameAsReference(rng, op, w, h, bpp);
      ExpectSameAsReference(rng, op, h, w, bpp);
    }
  });
}

// Images of several MiB, with the streaming threshold lowered below their size and
// raised above it, so that both store paths are compared; odd widths put their rows at
// every alignment; at 1 bit also rows without padding, which the half turn reverses as one
// stream; at 24 bits also a threshold between one and two times the size of source and
// destination together, below which some targets turn by other kernels than above it; for
// each instruction set.
TEST_P(ImageTransformMatchesReference, OnLargeImages) {
  const Op op = std::get<0>(GetParam());
  const unsigned bpp = std::get<1>(GetParam());
  const unsigned long width = bpp == 1 ? 5803 : bpp == 8 ? 2053 : 1203, height = width - 2;
  std::vector<std::size_t> thresholds = {std::size_t{1} << 20, std::size_t{1} << 30};
  if (bpp == 24) thresholds.push_back(std::size_t{12} << 20);
  reference::ForEachTarget([&](std::int64_t target) {
    SCOPED_TRACE(reference::KernelsName(target));
    for (const std::size_t threshold : thresholds) {
      SCOPED_TRACE(threshold);
      kel::geometry::SetStreamBytesForTest(threshold);
      std::mt19937 rng(77);
      ExpectSameAsReference(rng, op, width, height, bpp);
      if (bpp == 1) ExpectSameAsReference(rng, op, width - 3, height, bpp);
    }
  });
  kel::geometry::SetStreamBytesForTest(0);
}

// The 1-bit mirrors work on rows by vectors of up to 64 bytes, two at a time, with a last
// vector that overlaps, and by words and bytes where a row is too short: every row length
// up to past two of the widest vectors, at every padding, through both store paths, for
// each instruction set. Two rows, so that the second starts at every alignment; and 67 rows
// of up to 32 bytes, which one kernel takes in groups of up to 64 rows and a shorter last one.
TEST(ImageTransformBitMirrors, MatchTheReferenceAtEveryRowLength) {
  reference::ForEachTarget([&](std::int64_t target) {
    SCOPED_TRACE(reference::KernelsName(target));
    for (const std::size_t threshold : {std::size_t{1}, std::size_t{1} << 30}) {
      SCOPED_TRACE(threshold);
      kel::geometry::SetStreamBytesForTest(threshold);
      std::mt19937 rng(99);
      for (unsigned long w = 1; w <= 8 * (2 * 64 + 3); ++w) {
        for (const Op op : {Op::kVerticalFlip, Op::kRotate180}) {
          ExpectSameAsReference(rng, op, w, 2, 1);
          if (w <= 8 * 32) ExpectSameAsReference(rng, op, w, 67, 1);
        }
      }
    }
  });
  kel::geometry::SetStreamBytesForTest(0);
}

INSTANTIATE_TEST_SUITE_P(AllOperationsAndDepths, ImageTransformMatchesReference,
                         ::testing::Combine(::testing::ValuesIn(kOps),
                                            ::testing::ValuesIn(kDepths)),
                         [](const auto& info) {
                           return std::string(reference::NameOf(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "bpp";
                         });

// ------------------------------------------------------------------ worked examples

struct Example {
  Op op;
  unsigned long width, height;
  unsigned bpp;
  Bytes src;
  unsigned char fill;  // the destination's bytes before the call
  Bytes expected;
};

// Printed in a test's parameter as, e.g., "Rotate90 of 3x2 at 8 bits".
void PrintTo(const Example& e, std::ostream* out) {
  *out << reference::NameOf(e.op) << " of " << e.width << 'x' << e.height << " at " << e.bpp
       << " bits";
}

class ImageTransformExample : public ::testing::TestWithParam<Example> {};

TEST_P(ImageTransformExample, GivesTheDocumentedBytes) {
  const Example& e = GetParam();
  Bytes src = e.src;
  Bytes dst(e.expected.size(), e.fill);
  const auto size = static_cast<std::int64_t>(e.expected.size());
  EXPECT_EQ(reference::Engine(e.op, e.width, e.height, e.bpp, src.data(), nullptr), size);
  EXPECT_EQ(reference::Engine(e.op, e.width, e.height, e.bpp, src.data(), dst.data()), size);
  EXPECT_EQ(dst, e.expected);
}

const Bytes k24 = {11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43, 51, 52, 53, 61, 62, 63};

INSTANTIATE_TEST_SUITE_P(
    Documented, ImageTransformExample,
    ::testing::Values(
        // The 3 x 2 image 1 2 3 / 4 5 6 at 8 bits.
        Example{Op::kVerticalFlip, 3, 2, 8, {1, 2, 3, 4, 5, 6}, 0, {3, 2, 1, 6, 5, 4}},
        Example{Op::kHorizontalFlip, 3, 2, 8, {1, 2, 3, 4, 5, 6}, 0, {4, 5, 6, 1, 2, 3}},
        Example{Op::kRotate180, 3, 2, 8, {1, 2, 3, 4, 5, 6}, 0, {6, 5, 4, 3, 2, 1}},
        Example{Op::kRotate90, 3, 2, 8, {1, 2, 3, 4, 5, 6}, 0, {3, 6, 2, 5, 1, 4}},
        Example{Op::kRotate270, 3, 2, 8, {1, 2, 3, 4, 5, 6}, 0, {4, 1, 5, 2, 6, 3}},
        // The same at 24 bits: pixels in the same order, each keeping its byte order.
        Example{Op::kVerticalFlip,
                3,
                2,
                24,
                k24,
                0,
                {31, 32, 33, 21, 22, 23, 11, 12, 13, 61, 62, 63, 51, 52, 53, 41, 42, 43}},
        Example{Op::kHorizontalFlip,
                3,
                2,
                24,
                k24,
                0,
                {41, 42, 43, 51, 52, 53, 61, 62, 63, 11, 12, 13, 21, 22, 23, 31, 32, 33}},
        Example{Op::kRotate180,
                3,
                2,
                24,
                k24,
                0,
                {61, 62, 63, 51, 52, 53, 41, 42, 43, 31, 32, 33, 21, 22, 23, 11, 12, 13}},
        Example{Op::kRotate90,
                3,
                2,
                24,
                k24,
                0,
                {31, 32, 33, 61, 62, 63, 21, 22, 23, 51, 52, 53, 11, 12, 13, 41, 42, 43}},
        Example{Op::kRotate270,
                3,
                2,
                24,
                k24,
                0,
                {41, 42, 43, 11, 12, 13, 51, 52, 53, 21, 22, 23, 61, 62, 63, 31, 32, 33}},
        // 24 bits, width 2, height 1.
        Example{Op::kRotate90, 2, 1, 24, {1, 2, 3, 4, 5, 6}, 0, {4, 5, 6, 1, 2, 3}},
        Example{Op::kRotate270, 2, 1, 24, {1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4, 5, 6}},
        // 1 bit, width 13: pixel 0 (byte 0, 0x80) goes to pixel 12 (byte 1, 0x08).
        Example{Op::kVerticalFlip,
                13,
                5,
                1,
                {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                0,
                {0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Width 10: pixel 1 goes to pixel 8, neither a byte nor a bit reversal.
        Example{Op::kVerticalFlip, 10, 1, 1, {0x40, 0x00}, 0, {0x00, 0x80}},
        // All-zero 13 x 2 source into 0xFF: 13 pixel bits cleared, 3 padding bits kept.
        Example{Op::kVerticalFlip, 13, 2, 1, Bytes(4, 0), 0xFF, {0x00, 0x07, 0x00, 0x07}},
        Example{Op::kHorizontalFlip, 13, 2, 1, Bytes(4, 0), 0xFF, {0x00, 0x07, 0x00, 0x07}},
        Example{Op::kRotate180, 13, 2, 1, Bytes(4, 0), 0xFF, {0x00, 0x07, 0x00, 0x07}},
        // Set source padding bits never reach a zeroed destination.
        Example{Op::kVerticalFlip, 13, 2, 1, {0x00, 0x07, 0x00, 0x07}, 0, Bytes(4, 0)},
        Example{Op::kHorizontalFlip, 13, 2, 1, {0x00, 0x07, 0x00, 0x07}, 0, Bytes(4, 0)},
        Example{Op::kRotate180, 13, 2, 1, {0x00, 0x07, 0x00, 0x07}, 0, Bytes(4, 0)},
        Example{Op::kRotate90, 3, 2, 1, {0x1F, 0x1F}, 0, Bytes(3, 0)},
        Example{Op::kRotate270, 3, 2, 1, {0x1F, 0x1F}, 0, Bytes(3, 0)},
        // 1 bit, 3 x 2, pixels 1 0 1 / 0 1 1.
        Example{Op::kRotate90, 3, 2, 1, {0xA0, 0x60}, 0, {0xC0, 0x40, 0x80}},
        Example{Op::kRotate270, 3, 2, 1, {0xA0, 0x60}, 0, {0x40, 0x80, 0xC0}},
        // The same geometry, all zero into 0xFF: 2 pixel bits cleared, 6 padding bits kept.
        Example{Op::kRotate90, 3, 2, 1, {0, 0}, 0xFF, {0x3F, 0x3F, 0x3F}},
        Example{Op::kRotate270, 3, 2, 1, {0, 0}, 0xFF, {0x3F, 0x3F, 0x3F}},
        // 1 bit, 1 x 9: stride 1, size 9; turned: one row of 2 bytes.
        Example{Op::kRotate90, 1, 9, 1, Bytes(9, 0x80), 0, {0xFF, 0x80}},
        Example{Op::kHorizontalFlip,
                1,
                9,
                1,
                {0x80, 0, 0, 0, 0, 0, 0, 0, 0},
                0,
                {0, 0, 0, 0, 0, 0, 0, 0, 0x80}}));

TEST(ImageTransformSizes, FollowTheDestinationGeometry) {
  struct Case {
    Op op;
    unsigned long width, height;
    unsigned bpp;
    std::int64_t size;
  };
  const Case cases[] = {
      {Op::kVerticalFlip, 13, 5, 1, 10},
      {Op::kRotate180, 1, 9, 1, 9},
      {Op::kHorizontalFlip, 5, 2, 24, 30},
      {Op::kRotate90, 16, 2, 1, 16},
      {Op::kRotate270, 16, 2, 1, 16},
      {Op::kHorizontalFlip, 16, 2, 1, 4},
      {Op::kRotate90, 1, 9, 1, 2},
      {Op::kRotate270, 13, 5, 8, 65},
      {Op::kRotate90, 5, 2, 24, 30},
      // Past 32 bits: 3 x 100000 x 100000 = 3e10.
      {Op::kRotate180, 100000, 100000, 24, 30000000000},
      {Op::kRotate270, 100000, 100001, 1, 100000 * 12501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.op, c.width, c.height, c.bpp));
    // Neither buffer is used by a size query.
    EXPECT_EQ(reference::Engine(c.op, c.width, c.height, c.bpp, nullptr, nullptr), c.size);
  }
}

TEST(ImageTransformSizes, EmptyImagesGiveZeroAndTouchNothing) {
  Bytes dst(16, 0xA5);
  for (Op op : kOps) {
    for (unsigned bpp : kDepths) {
      for (const auto& [w, h] : {std::pair{0ul, 5ul}, {5ul, 0ul}, {0ul, 0ul}}) {
        SCOPED_TRACE(Describe(op, w, h, bpp));
        // A null source shows that nothing is read.
        EXPECT_EQ(reference::Engine(op, w, h, bpp, nullptr, dst.data()), 0);
        EXPECT_EQ(reference::Engine(op, w, h, bpp, nullptr, nullptr), 0);
        EXPECT_EQ(dst, Bytes(16, 0xA5));
      }
    }
  }
}

TEST(ImageTransformSizes, RefusedDepthsGiveMinusOneAndTouchNothing) {
  const unsigned refused[] = {0, 2, 4, 7, 9, 16, 23, 25, 32, 48, 0xFFFFFFFFu};
  std::mt19937 rng(7);
  const Bytes src0 = RandomBytes(rng, 3 * 9 * 9), dst0 = RandomBytes(rng, 3 * 9 * 9);
  for (Op op : kOps) {
    for (unsigned bpp : refused) {
      SCOPED_TRACE(Describe(op, 9, 9, bpp));
      Bytes src = src0, dst = dst0;
      EXPECT_EQ(reference::Engine(op, 9, 9, bpp, src.data(), nullptr), -1);
      EXPECT_EQ(reference::Engine(op, 9, 9, bpp, src.data(), dst.data()), -1);
      EXPECT_EQ(reference::Engine(op, 0, 0, bpp, nullptr, nullptr), -1);
      EXPECT_EQ(src, src0);
      EXPECT_EQ(dst, dst0);
    }
  }
}

// ------------------------------------------------------------------ round trips

// Clears the padding bits of a 1-bit image so that images can be compared by their pixels.
Bytes WithoutPadding(Bytes image, unsigned long width, unsigned bpp) {
  if (bpp != 1 || width % 8 == 0) return image;
  const unsigned long stride = (width + 7) / 8;
  const auto pixels = static_cast<unsigned char>(0xFF00u >> (width % 8));
  for (size_t at = stride - 1; at < image.size(); at += stride) image[at] &= pixels;
  return image;
}

// Applies the ops in turn, starting from a random image of w x h, each into a zeroed
// destination, and returns the final image; w and h follow the turns.
Bytes Chain(const Bytes& src, unsigned long w, unsigned long h, unsigned bpp,
            std::initializer_list<Op> ops) {
  Bytes image = src;
  for (Op op : ops) {
    Bytes next(static_cast<size_t>(reference::DestinationSize(op, w, h, bpp)), 0);
    EXPECT_GE(reference::Engine(op, w, h, bpp, image.data(), next.data()), 0);
    if (reference::Turns(op)) std::swap(w, h);
    image = std::move(next);
  }
  return image;
}

TEST(ImageTransformRoundTrip, UndoesAndComposes) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<unsigned long> size(1, 150);
  for (unsigned bpp : kDepths) {
    for (int i = 0; i < 30; ++i) {
      const unsigned long w = size(rng), h = size(rng);
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(bpp));
      const Bytes src = RandomBytes(rng, h * reference::Stride(w, bpp));
      const Bytes pixels = WithoutPadding(src, w, bpp);
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kRotate90, Op::kRotate270}), pixels);
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kRotate270, Op::kRotate90}), pixels);
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kRotate180, Op::kRotate180}), pixels);
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kVerticalFlip, Op::kVerticalFlip}), pixels);
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kHorizontalFlip, Op::kHorizontalFlip}), pixels);
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kRotate90, Op::kRotate90, Op::kRotate90, Op::kRotate90}),
                pixels);
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kRotate90, Op::kRotate90}),
                Chain(src, w, h, bpp, {Op::kRotate180}));
      EXPECT_EQ(Chain(src, w, h, bpp, {Op::kVerticalFlip, Op::kHorizontalFlip}),
                Chain(src, w, h, bpp, {Op::kRotate180}));
    }
  }
}

// ------------------------------------------------------------------ the class

static_assert(std::is_polymorphic_v<CImageTransform>);
static_assert(std::has_virtual_destructor_v<CImageTransform>);
static_assert(std::is_default_constructible_v<CImageTransform>);
static_assert(sizeof(CImageTransform) == sizeof(void*), "no data members beside the vptr");

TEST(ImageTransformClass, InstancesCarryNothingAndDeleteThroughTheDestructor) {
  std::unique_ptr<CImageTransform> engine = std::make_unique<CImageTransform>();
  unsigned char src[6] = {1, 2, 3, 4, 5, 6}, dst[6] = {};
  EXPECT_EQ(engine->Rotate90(3, 2, 8, src, dst), 6);
  EXPECT_EQ(Bytes(dst, dst + 6), (Bytes{3, 6, 2, 5, 1, 4}));
}

}  // namespace
