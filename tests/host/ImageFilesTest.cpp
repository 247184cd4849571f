// Image files: round trips through every file kind, and the failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <leptonica/allheaders.h>

#include "host/bitmap/ImageFiles.h"
#include "tests/host/ScratchFolder.h"
#include "tests/host/TestImages.h"

namespace {

// The test framework builds the fixture anew for each test, so each test works through a
// ScratchFolder object of its own.
class Files : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.Path(name); }

  ScratchFolder folder_{"kel_files"};
};

// A 7 x 5 image with distinct values in every pixel and channel.
Image Pattern(int format, int resolution) {
  Image b(new BitmapBuffer(7, 5, format));
  b->SetResolution(resolution);
  // 37 is odd, so the byte values repeat only after 256 steps. The largest image here, RGBA, has 7
  // * 5 * 4 = 140 bytes, so no two bytes written by this loop are alike.
  for (size_t i = 0; i < b->DataSize(); ++i)
    b->Data()[i] = static_cast<unsigned char>(37 * i + 100);
  // Seven pixels use the upper seven bits of a row's one byte. The lowest bit belongs to no pixel,
  // and a file need not bring it back.
  if (format == BitmapBuffer::BW)
    for (uint32_t y = 0; y < 5; ++y) b->Row(y)[0] &= 0xFE;  // the padding bit stays clear
  // Alpha falls by column from 255 to 75, so a round trip that dropped it or made it constant
  // would be noticed.
  if (format == BitmapBuffer::RGBA)
    for (uint32_t y = 0; y < 5; ++y)
      for (uint32_t x = 0; x < 7; ++x) b->Row(y)[4 * x + 3] = 255 - 30 * x;
  // The red of entry e is 21 * e modulo 256, and as 21 is odd, no two of the 256 entries have the
  // same red. A loader that renumbered or merged entries would therefore change the image.
  if (format == BitmapBuffer::Indexed)
    for (int i = 0; i < 768; ++i) b->Palette()[i] = static_cast<unsigned char>(i * 7);
  return b;
}

TEST_F(Files, LosslessKindsGiveBackTheSameImage) {
  // ending, format, resolution kept by the file kind
  const struct {
    const char* ending;
    int format;
    int resolution;
  } cases[] = {
      {"png", BitmapBuffer::RGB, 300},     {"png", BitmapBuffer::RGBA, 300},
      {"png", BitmapBuffer::Gray, 300},    {"png", BitmapBuffer::BW, 300},
      {"png", BitmapBuffer::Indexed, 300}, {"PNG", BitmapBuffer::RGB, 72},
      {"tif", BitmapBuffer::RGB, 300},     {"tiff", BitmapBuffer::RGBA, 150},
      {"tif", BitmapBuffer::Gray, 300},    {"tif", BitmapBuffer::BW, 300},
      {"tif", BitmapBuffer::Indexed, 300}, {"bmp", BitmapBuffer::RGB, 300},
      {"bmp", BitmapBuffer::Gray, 300},    {"bmp", BitmapBuffer::BW, 300},
      {"bmp", BitmapBuffer::Indexed, 300}, {"ppm", BitmapBuffer::RGB, 0},
      {"pgm", BitmapBuffer::Gray, 0},      {"pbm", BitmapBuffer::BW, 0},
      {"pnm", BitmapBuffer::Gray, 0},      {"gif", BitmapBuffer::Indexed, 0},
      {"GIF", BitmapBuffer::BW, 0},
  };
  char error[512];
  // Cases with the same ending write to the same path, so a later save has to replace the earlier
  // file. The endings in capitals check that case does not matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ending << " " << c.format);
    Image s = Pattern(c.format, c.resolution);
    const std::string path = Path(std::string("image.") + c.ending);
    ASSERT_TRUE(bbSaveImage(*s, path.c_str(), error, sizeof error)) << error;
    Image back(bbLoadImage(path.c_str(), error, sizeof error));
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Format(), c.format);
    // Equality takes in the resolution as well as the pixels, which is why the kinds that do not
    // keep one start from 0 in the table.
    EXPECT_TRUE(back->Equals(*s));
  }
}

TEST_F(Files, LossyAndPaletteFreeKindsKeepSizeAndLook) {
  char error[512];
  // `loaded` is the format expected back: JPEG and this BMP case lose the alpha channel, and the
  // Netpbm file has the palette's colours written out as RGB.
  const struct {
    const char* ending;
    int format, loaded;
  } cases[] = {{"jpg", BitmapBuffer::RGB, BitmapBuffer::RGB},
               {"jpeg", BitmapBuffer::Gray, BitmapBuffer::Gray},
               {"jpg", BitmapBuffer::RGBA, BitmapBuffer::RGB},
               {"ppm", BitmapBuffer::Indexed, BitmapBuffer::RGB},
               {"bmp", BitmapBuffer::RGBA, BitmapBuffer::RGB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ending << " " << c.format);
    Image s(new BitmapBuffer(16, 16, c.format));
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) SetGray(*s, x, y, 200);
    const unsigned char color[3] = {210, 200, 190};  // not a gray: the file holds RGB
    // Entry 200 starts at byte 3 * 200 = 600. It is the entry the gray 200 pixels use, so the
    // whole image takes this colour.
    if (c.format == BitmapBuffer::Indexed) std::memcpy(s->Palette() + 600, color, 3);
    const std::string path = Path(std::string("image.") + c.ending);
    ASSERT_TRUE(bbSaveImage(*s, path.c_str(), error, sizeof error)) << error;
    Image back(bbLoadImage(path.c_str(), error, sizeof error));
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Format(), c.loaded);
    EXPECT_EQ(back->Width(), 16u);
    EXPECT_EQ(back->Height(), 16u);
    // Green is 200 in the gray images and in the palette colour alike, so one check fits every
    // case. The tolerance of 4 is for JPEG's loss.
    EXPECT_NEAR(ColorAt(*back, 8, 8)[1], 200, 4);
  }
}

TEST_F(Files, FailuresSayWhyAndNameThePath) {
  char error[512];
  const std::string missing = Path("missing.png");
  EXPECT_EQ(bbLoadImage(missing.c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find(missing), std::string::npos) << error;

  const std::string text = Path("not-an-image.png");
  // The stream is a temporary that is closed at the end of the statement, so the text is in the
  // file before it is loaded.
  std::ofstream(text) << "just some text\n";
  EXPECT_EQ(bbLoadImage(text.c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find(text), std::string::npos) << error;

  EXPECT_EQ(bbLoadImage(folder_.path().c_str(), error, sizeof error), nullptr);  // a folder

  Image s = Pattern(BitmapBuffer::RGB, 0);
  // No ending, an unknown ending, and a dot that is only in the folder's name. In the last,
  // everything after the final dot is "dir/image", which must not be taken for an ending.
  for (const char* name : {"image", "image.xyz", "dotted.dir/image"}) {
    const std::string path = Path(name);
    EXPECT_FALSE(bbSaveImage(*s, path.c_str(), error, sizeof error)) << name;
    EXPECT_NE(std::string(error).find(path), std::string::npos) << error;
  }
  // The ending is a known one here, so the failure has to come from the missing folder, and the
  // message must still name the path.
  const std::string noFolder = Path("no/such/folder.png");
  EXPECT_FALSE(bbSaveImage(*s, noFolder.c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find(noFolder), std::string::npos) << error;
}

TEST_F(Files, GifStoresGrayAndColorThroughAColorMap) {
  // A gray image keeps every gray exactly, as an indexed image; RGB and RGBA come
  // back reduced to a map, their colors near the originals.
  char error[512];
  Image gray = Pattern(BitmapBuffer::Gray, 0);
  const std::string grayPath = Path("gray.gif");
  ASSERT_TRUE(bbSaveImage(*gray, grayPath.c_str(), error, sizeof error)) << error;
  Image back(bbLoadImage(grayPath.c_str(), error, sizeof error));
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->Format(), BitmapBuffer::Indexed);
  // The formats differ, so the images are compared by the colour of each pixel and not by their
  // bytes. A gray image has at most 256 shades, which a GIF's map can hold without loss.
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(ColorAt(*back, x, y), ColorAt(*gray, x, y));

  for (const int format : {BitmapBuffer::RGB, BitmapBuffer::RGBA}) {
    SCOPED_TRACE(format);
    // Four flat quarters of distinct colors.
    Image s(new BitmapBuffer(32, 32, format));
    const unsigned char colors[4][3] = {
        {200, 30, 40}, {20, 180, 60}, {30, 40, 220}, {250, 250, 250}};
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        // The quarters are numbered row by row: pixel (20, 5) gives 0 * 2 + 1 = 1, pixel (20, 20)
        // gives 1 * 2 + 1 = 3.
        const unsigned char* c = colors[(y / 16) * 2 + x / 16];
        unsigned char* p = s->Row(y) + x * (format == BitmapBuffer::RGB ? 3 : 4);
        std::memcpy(p, c, 3);
        if (format == BitmapBuffer::RGBA) p[3] = 255;
      }
    const std::string path = Path("colour.gif");
    ASSERT_TRUE(bbSaveImage(*s, path.c_str(), error, sizeof error)) << error;
    Image loaded(bbLoadImage(path.c_str(), error, sizeof error));
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->Format(), BitmapBuffer::Indexed);
    ASSERT_EQ(loaded->Width(), 32u);
    ASSERT_EQ(loaded->Height(), 32u);
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        const std::array<int, 4> a = ColorAt(*loaded, x, y), b = ColorAt(*s, x, y);
        // Reducing to a map may shift a colour, so each channel may be off by 24. Alpha is left
        // out of the comparison.
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(a[k], b[k], 24) << x << "," << y << " " << k;
      }
  }
}

TEST_F(Files, TwoColorBlackWhiteMapsLoadAsBlackAndWhite) {
  // A BMP of a black-and-white image stores a two-entry colour map.
  char error[512];
  // The dot is the last pixel of the last row. With 9 pixels a row takes two bytes, and the dot is
  // the top bit of the second, so losing the partly used byte would show.
  Image s = WhiteWithBlackDot(BitmapBuffer::BW, 9, 3, 8, 2);
  const std::string path = Path("bw.bmp");
  ASSERT_TRUE(bbSaveImage(*s, path.c_str(), error, sizeof error)) << error;
  Image back(bbLoadImage(path.c_str(), error, sizeof error));
  ASSERT_TRUE(back) << error;
  // The map's two colours alone must not turn the image into an indexed one.
  EXPECT_EQ(back->Format(), BitmapBuffer::BW);
  EXPECT_TRUE(back->Equals(*s));
}

TEST_F(Files, OtherDepthsAndMapsLoadAsTheNearestFormat) {
  // Files as other programs write them: 4- and 16-bit gray, a 2-bit colour map,
  // a GIF, a black-on-white map.  Pixel (1, 0) is set in each.
  const struct {
    const char* name;
    int depth;
    bool cmap;
    int fileFormat;
    int loaded;
    int red;  // red of pixel (1, 0) once loaded
  } cases[] = {
      {"gray4.png", 4, false, IFF_PNG, BitmapBuffer::Gray, 0x88},
      {"gray16.png", 16, false, IFF_PNG, BitmapBuffer::Gray, 0x80},
      {"map2.png", 2, true, IFF_PNG, BitmapBuffer::Indexed, 40},
      {"map8.gif", 8, true, IFF_GIF, BitmapBuffer::Indexed, 40},
      {"map8.tif", 8, true, IFF_TIFF_ZIP, BitmapBuffer::Indexed, 40},
  };
  char error[512];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leptonica creates the image with every pixel 0. That is black in the gray files and map
    // entry 0 in the others.
    Pix* pix = pixCreate(5, 3, c.depth);
    if (c.cmap) {
      PIXCMAP* cmap = pixcmapCreate(c.depth);
      // White goes in first and becomes entry 0, the background; the dark colour becomes entry 1,
      // which pixel (1, 0) then uses.
      pixcmapAddColor(cmap, 255, 255, 255);
      pixcmapAddColor(cmap, 40, 50, 60);
      // The image takes over the colour map here, so the pixDestroy below frees both.
      pixSetColormap(pix, cmap);
      pixSetPixel(pix, 1, 0, 1);
    } else {
      // Both values are just over half of their range. On loading, 4-bit 8 becomes 8 * 17 = 136 =
      // 0x88, and 16-bit 0x8000 keeps its high byte, 0x80.
      pixSetPixel(pix, 1, 0, c.depth == 4 ? 8 : 0x8000);
    }
    const std::string path = Path(c.name);
    // pixWrite returns 0 on success.
    ASSERT_EQ(pixWrite(path.c_str(), pix, c.fileFormat), 0);
    pixDestroy(&pix);
    Image back(bbLoadImage(path.c_str(), error, sizeof error));
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Format(), c.loaded);
    EXPECT_EQ(back->Width(), 5u);
    EXPECT_EQ(ColorAt(*back, 1, 0)[0], c.red);
    // An untouched pixel shows entry 0 of the map, white, or gray level 0, black.
    EXPECT_EQ(ColorAt(*back, 0, 0)[0], c.cmap ? 255 : 0);
  }
}

}  // namespace
