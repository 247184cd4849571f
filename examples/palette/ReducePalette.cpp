// reduce_palette: reduces an image to a fixed 256-colour palette by error
// diffusion with CImageConvertor.
//
//   reduce_palette INPUT INDEXED REDUCED
//
// INPUT is any image Leptonica reads (PNG, PPM, ...). INDEXED gets the palette
// indices as an 8-bit colour-mapped image, REDUCED the chosen palette colours as
// a 24-bit image; the format follows each name's extension (.png, .ppm, ...).
//
// The palette: a 6 x 7 x 6 colour cube and four grays. Red and blue take the
// levels 0, 51, 102, 153, 204, 255; green 0, 43, 85, 128, 170, 213, 255.
// Entry r + 6 g + 42 b holds the levels r, g, b (0-5, 0-6, 0-5); entries
// 252-255 are the grays 32, 96, 160 and 224 (black and white are cube corners).
//
// The indices are converted in slices of 64 rows, as a caller that streams an
// image would; then the same converter starts afresh (ResetErrors) for the
// reduced colours. Exit status: 0 done, 1 an image could not be read or
// written, 2 wrong arguments.

#include <leptonica/allheaders.h>

#include <cstdio>
#include <new>
#include <set>
#include <vector>

#include "imaging/ImageConvertor.h"

namespace {

void MakeCubePalette(tagRGBQUAD* p) {
  static const unsigned char green7[7] = {0, 43, 85, 128, 170, 213, 255};
  int i = 0;
  for (int b = 0; b < 6; ++b)
    for (int g = 0; g < 7; ++g)
      for (int r = 0; r < 6; ++r, ++i)
        p[i] = {static_cast<unsigned char>(51 * b), green7[g], static_cast<unsigned char>(51 * r),
                0};
  for (int k = 0; k < 4; ++k, ++i) {
    const unsigned char v = static_cast<unsigned char>(32 + 64 * k);
    p[i] = {v, v, v, 0};
  }
}

// The pixels of a 32-bit Leptonica image as packed red, green, blue rows.
std::vector<unsigned char> RgbRows(PIX* pix, int w, int h) {
  std::vector<unsigned char> rgb(3 * static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      l_int32 r, g, b;
      pixGetRGBPixel(pix, x, y, &r, &g, &b);
      unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
      p[0] = static_cast<unsigned char>(r);
      p[1] = static_cast<unsigned char>(g);
      p[2] = static_cast<unsigned char>(b);
    }
  return rgb;
}

bool WriteIndexed(const char* path, const std::vector<unsigned char>& idx, int w, int h,
                  const tagRGBQUAD* pal) {
  PIX* pix = pixCreate(w, h, 8);
  if (!pix) return false;
  PIXCMAP* cmap = pixcmapCreate(8);
  for (int i = 0; i < 256; ++i)
    pixcmapAddColor(cmap, pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue);
  pixSetColormap(pix, cmap);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixSetPixel(pix, x, y, idx[static_cast<size_t>(y) * w + x]);
  const bool ok = pixWriteImpliedFormat(path, pix, 0, 0) == 0;
  pixDestroy(&pix);
  return ok;
}

bool WriteRgb(const char* path, const std::vector<unsigned char>& rgb, int w, int h) {
  PIX* pix = pixCreate(w, h, 32);
  if (!pix) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
      l_uint32 v;
      composeRGBPixel(p[0], p[1], p[2], &v);
      pixSetPixel(pix, x, y, v);
    }
  const bool ok = pixWriteImpliedFormat(path, pix, 0, 0) == 0;
  pixDestroy(&pix);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT INDEXED REDUCED\n", argv[0]);
    return 2;
  }
  PIX* in = pixRead(argv[1]);
  PIX* pix = in ? pixConvertTo32(in) : nullptr;
  pixDestroy(&in);
  if (!pix) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const std::vector<unsigned char> rgb = RgbRows(pix, w, h);
  pixDestroy(&pix);

  tagRGBQUAD pal[256];
  MakeCubePalette(pal);
  std::vector<unsigned char> indices(static_cast<size_t>(w) * h), reduced(rgb.size());
  try {
    CImageConvertor conv;
    conv.Create(pal, static_cast<unsigned long>(w));
    for (int y = 0; y < h; y += 64) {
      const int rows = h - y < 64 ? h - y : 64;
      conv.Convert(static_cast<unsigned long>(rows), rgb.data() + 3 * static_cast<size_t>(y) * w,
                   indices.data() + static_cast<size_t>(y) * w);
    }
    conv.ResetErrors();
    conv.Convert2RGB(static_cast<unsigned long>(h), rgb.data(), reduced.data());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", argv[0]);
    return 1;
  }

  if (!WriteIndexed(argv[2], indices, w, h, pal)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  if (!WriteRgb(argv[3], reduced, w, h)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 1;
  }
  const std::set<unsigned char> used(indices.begin(), indices.end());
  std::printf("%s: %d x %d pixels, %zu of 256 palette entries used\n", argv[1], w, h, used.size());
  return 0;
}
