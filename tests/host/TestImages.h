// Small images with known pixels for the host's tests.
#ifndef KEL_TESTS_HOST_TESTIMAGES_H
#define KEL_TESTS_HOST_TESTIMAGES_H

#include <array>
#include <cstring>
#include <memory>

#include "transform/BitmapLibrary.h"

using Image = std::unique_ptr<BitmapBuffer>;

// The pixel's colour as r, g, b, a (gray, BW and indexed give a = 255; BW 1 is black).
inline std::array<int, 4> ColorAt(const BitmapBuffer& b, uint32_t x, uint32_t y) {
  const unsigned char* row = b.Row(y);
  switch (b.Format()) {
    case BitmapBuffer::RGB:
      return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    case BitmapBuffer::RGBA:
      return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    case BitmapBuffer::Gray:
      return {row[x], row[x], row[x], 255};
    case BitmapBuffer::BW: {
      const int v = (row[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
      return {v, v, v, 255};
    }
    default: {
      const unsigned char* p = b.Palette() + 3 * row[x];
      return {p[0], p[1], p[2], 255};
    }
  }
}

// Sets a pixel to a gray level v in any format (BW: black below 128; indexed:
// the palette's gray ramp entry v).
inline void SetGray(BitmapBuffer& b, uint32_t x, uint32_t y, int v) {
  unsigned char* row = b.Row(y);
  switch (b.Format()) {
    case BitmapBuffer::RGB:
      std::memset(row + 3 * x, v, 3);
      break;
    case BitmapBuffer::RGBA:
      std::memset(row + 4 * x, v, 3);
      row[4 * x + 3] = 255;
      break;
    case BitmapBuffer::BW:
      if (v < 128)
        row[x / 8] |= 0x80 >> (x % 8);
      else
        row[x / 8] &= ~(0x80 >> (x % 8));
      break;
    default:
      row[x] = static_cast<unsigned char>(v);
  }
}

// w x h, white, with a black pixel at (bx, by).
inline Image WhiteWithBlackDot(int format, uint32_t w, uint32_t h, uint32_t bx, uint32_t by) {
  Image b(new BitmapBuffer(w, h, format));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) SetGray(*b, x, y, 255);
  SetGray(*b, bx, by, 0);
  return b;
}

// One-pixel columns alternating black and white.
inline Image Stripes(int format, uint32_t w, uint32_t h) {
  Image b(new BitmapBuffer(w, h, format));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) SetGray(*b, x, y, x % 2 ? 255 : 0);
  return b;
}

constexpr int kFormats[] = {BitmapBuffer::RGB, BitmapBuffer::RGBA, BitmapBuffer::Gray,
                            BitmapBuffer::BW, BitmapBuffer::Indexed};

#endif  // KEL_TESTS_HOST_TESTIMAGES_H
