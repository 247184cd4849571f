// Checks what reduce_palette wrote for the sample photograph: both results
// have the source's size, the indexed one carries the documented palette, the
// reduced one holds palette colours only, and both stay close to the source
// on average (diffusion keeps the mean colour, where a plain nearest-colour
// mapping of the cube would not need to).

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstdlib>
#include <set>

#include "tests/palette/PaletteCases.h"

namespace {

const char* gPaths[3];

struct PixHolder {
  PIX* pix;
  explicit PixHolder(const char* path) : pix(pixRead(path)) {}
  ~PixHolder() { pixDestroy(&pix); }
};

uint32_t Key(int r, int g, int b) {
  return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

TEST(ReducePaletteExample, WritesTheIndexedAndTheReducedImage) {
  PixHolder src(gPaths[0]), indexed(gPaths[1]), reduced(gPaths[2]);
  ASSERT_TRUE(src.pix && indexed.pix && reduced.pix);
  const int w = pixGetWidth(src.pix), h = pixGetHeight(src.pix);
  ASSERT_EQ(pixGetWidth(indexed.pix), w);
  ASSERT_EQ(pixGetHeight(indexed.pix), h);
  ASSERT_EQ(pixGetWidth(reduced.pix), w);
  ASSERT_EQ(pixGetHeight(reduced.pix), h);
  ASSERT_EQ(pixGetDepth(indexed.pix), 8);
  PIXCMAP* cmap = pixGetColormap(indexed.pix);
  ASSERT_NE(cmap, nullptr);
  ASSERT_EQ(pixcmapGetCount(cmap), 256);

  tagRGBQUAD pal[256];
  palette_cases::CubePalette(pal);
  std::set<uint32_t> colours;
  for (int i = 0; i < 256; ++i) {
    l_int32 r, g, b;
    pixcmapGetColor(cmap, i, &r, &g, &b);
    EXPECT_EQ(Key(r, g, b), Key(pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue)) << i;
    colours.insert(Key(r, g, b));
  }

  PIX* src32 = pixConvertTo32(src.pix);
  PIX* red32 = pixConvertTo32(reduced.pix);
  double sum[3][3] = {};  // source, indexed, reduced; red, green, blue
  long foreign = 0;
  std::set<uint32_t> used;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      l_int32 s[3], q[3];
      l_uint32 k;
      pixGetRGBPixel(src32, x, y, &s[0], &s[1], &s[2]);
      pixGetRGBPixel(red32, x, y, &q[0], &q[1], &q[2]);
      pixGetPixel(indexed.pix, x, y, &k);
      used.insert(k);
      foreign += colours.count(Key(q[0], q[1], q[2])) == 0;
      const int e[3] = {pal[k].rgbRed, pal[k].rgbGreen, pal[k].rgbBlue};
      for (int c = 0; c < 3; ++c) {
        sum[0][c] += s[c];
        sum[1][c] += e[c];
        sum[2][c] += q[c];
      }
    }
  pixDestroy(&src32);
  pixDestroy(&red32);
  EXPECT_EQ(foreign, 0);
  EXPECT_GT(used.size(), 30u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(sum[1][c] / (w * h), sum[0][c] / (w * h), 6.0) << "channel " << c;
    EXPECT_NEAR(sum[2][c] / (w * h), sum[0][c] / (w * h), 6.0) << "channel " << c;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE INDEXED REDUCED\n", argv[0]);
    return 2;
  }
  for (int i = 0; i < 3; ++i) gPaths[i] = argv[i + 1];
  return RUN_ALL_TESTS();
}
