// LiteralPalette.h: the palette engine written as plainly as it is defined.
//
//   literal::ColorMath      256-entry loop search, 65,536-search map, lookups
//   literal::Forward, literal::Backward   the distribute rules
//   literal::Convertor<Cell>              serpentine error diffusion
//
// This is the yardstick the fast library code is checked against (tests, fuzz
// target) and measured against (benchmarks). Nothing here is clever on purpose.
// Convertor<int> is the definition itself; Convertor<int64_t> computes the same
// with wide cells and records whether any value left the 32-bit range, which
// is where the definition would overflow.
#ifndef KEL_TESTS_PALETTE_LITERALPALETTE_H
#define KEL_TESTS_PALETTE_LITERALPALETTE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/ColorMath.h"

namespace literal {

// The palette must be filled before the map is of use: SetPalette derives colorMap from it, and
// later edits to palette leave the map stale until SetPalette runs again.
struct ColorMath {
  tagRGBQUAD palette[256];
  unsigned char colorMap[65536];

  // Packs 5 bits of red, 6 of green and 5 of blue, red lowest: (8, 4, 8) gives 1 + 32 + 2048 =
  // 2081. Components must lie in 0-255, or the fields run into each other.
  static int Cell(int r, int g, int b) { return (r >> 3) | ((g >> 2) << 5) | ((b >> 3) << 11); }
  static int Clamp(int v) { return SRC_min(255, SRC_max(0, v)); }

  // Squared distance, with ties going to the lowest index because the last test refuses an equal
  // distance. If no entry is nearer than 2147483647 the answer stays 0, as for red 50000, where
  // even 49745 squared is too large.
  unsigned char Search(int red, int green, int blue) const {
    int best = 0;
    int64_t bestDist = 2147483647;
    for (int i = 0; i < 256; ++i) {
      const int64_t dr = int64_t{red} - palette[i].rgbRed;
      int64_t d = dr * dr;
      if (d > bestDist) continue;
      const int64_t dg = int64_t{green} - palette[i].rgbGreen;
      d += dg * dg;
      if (d > bestDist) continue;
      const int64_t db = int64_t{blue} - palette[i].rgbBlue;
      d += db * db;
      if (d >= bestDist) continue;
      bestDist = d;
      best = i;
    }
    return static_cast<unsigned char>(best);
  }

  // A null source keeps the palette but still rebuilds the map. Each cell is searched at its
  // highest corner, so cell 0 holds the answer for (7, 3, 7), not for black.
  void SetPalette(const tagRGBQUAD* source) {
    if (source) std::memcpy(palette, source, sizeof palette);
    for (int blue = 7; blue <= 255; blue += 8)
      for (int green = 3; green <= 255; green += 4)
        for (int red = 7; red <= 255; red += 8)
          colorMap[Cell(red, green, blue)] = Search(red, green, blue);
  }

  // One component outside 0-255 is enough to switch from the coarse map to an exact search on the
  // unclamped values.
  unsigned char Nearest(int red, int green, int blue) const {
    if (Clamp(red) == red && Clamp(green) == green && Clamp(blue) == blue)
      return colorMap[Cell(red, green, blue)];
    return Search(red, green, blue);
  }

  unsigned char NearestUI(int red, int green, int blue) const {
    return colorMap[Cell(Clamp(red), Clamp(green), Clamp(blue))];
  }

  int Entry(int index) const {
    const tagRGBQUAD& e = palette[index];
    // Widened to unsigned first, since a reserved byte of 128 or more shifted by 24 would not fit
    // an int.
    return static_cast<int>((uint32_t{e.rgbReserved} << 24) | (uint32_t{e.rgbRed} << 16) |
                            (uint32_t{e.rgbGreen} << 8) | e.rgbBlue);
  }
};

template <typename Cell>
void Forward(int error, Cell* cell, Cell& carry) {
  // Right shifts of negatives round down, so without this test an error of -1 would take 1 from
  // the carry and from all three cells.
  if (error < -2 || error > 2) {
    // The carry must take the old cell[+1] before the last line adds to it. With error 16 and
    // cells 0, 0, 10 the carry is 17 and the cells become 3, 5, 11.
    carry = cell[+1] + (7 * error >> 4);
    cell[-1] += 3 * error >> 4;
    cell[0] += 5 * error >> 4;
    cell[+1] += error >> 4;
  } else {
    carry = cell[+1];
  }
}

// Mirror of Forward for right-to-left rows: the next pixel is at x - 1.
template <typename Cell>
void Backward(int error, Cell* cell, Cell& carry) {
  if (error < -2 || error > 2) {
    carry = cell[-1] + (7 * error >> 4);
    cell[+1] += 3 * error >> 4;
    cell[0] += 5 * error >> 4;
    cell[-1] += error >> 4;
  } else {
    carry = cell[-1];
  }
}

template <typename Cell>
struct Convertor {
  ColorMath colorMath;
  std::vector<Cell> buffer;  // empty: no buffer
  // Each points at pixel 0 of its colour's plane, one cell in, so x - 1 and x + 1 stay inside the
  // plane at both row ends.
  Cell* redErrors = nullptr;
  Cell* greenErrors = nullptr;
  Cell* blueErrors = nullptr;
  unsigned long width = 0;
  // Its parity sets the next row's direction across calls, so splitting an image into several
  // calls changes nothing.
  uint32_t rowsConverted = 0;
  bool overflowed = false;  // only meaningful for wide cells

  // The start values for a given seed (the library takes time(nullptr)).
  void Fill(unsigned seed) {
    srandom(seed);
    // Filled from the last cell down; the order decides which random number each cell gets. Values
    // run from -10 to 10.
    for (size_t i = buffer.size(); i-- > 0;)
      buffer[i] = static_cast<Cell>(int64_t{random()} * 20 / 2147483647 - 10);
  }

  // Returns whether the buffer was allocated (and so seeded with `seed`).
  bool Create(const tagRGBQUAD* palette, unsigned long newWidth, unsigned seed) {
    bool allocated = false;
    // Compared with the current width, not the buffer's size: widths 100, 50, 80 allocate again at
    // 80. Otherwise the old errors carry over into the new image.
    if (buffer.empty() || width < newWidth) {
      buffer.assign(3 * (newWidth + 2), 0);
      // Three planes of newWidth + 2 cells; for width 5 the pointers sit at 1, 8 and 15 of 21.
      redErrors = buffer.data() + 1;
      greenErrors = buffer.data() + newWidth + 3;
      blueErrors = buffer.data() + 2 * newWidth + 5;
      Fill(seed);
      allocated = true;
    }
    width = newWidth;
    colorMath.SetPalette(palette);
    rowsConverted = 0;
    return allocated;
  }

  void ResetErrors(unsigned seed) {
    Fill(seed);
    rowsConverted = 0;
  }

  void Check(int64_t v) {
    if constexpr (sizeof(Cell) > sizeof(int32_t))
      if (v < INT32_MIN || v > INT32_MAX) overflowed = true;
  }

  unsigned long Run(bool indexed, unsigned long rows, const unsigned char* src,
                    unsigned char* dst) {
    // A null output leaves the cells and the row count untouched, yet still returns the pixel
    // count.
    if (dst == nullptr || width == 0) return width * rows;
    for (unsigned long i = 0; i < rows; ++i) {
      const bool leftToRight = (rowsConverted + i) % 2 == 0;
      const long start = leftToRight ? 0 : static_cast<long>(width) - 1;
      // The first pixel has no neighbour before it, so its carry is just its own stored cell.
      Cell carryRed = redErrors[start], carryGreen = greenErrors[start],
           carryBlue = blueErrors[start];
      for (unsigned long n = 0; n < width; ++n) {
        const long x = leftToRight ? static_cast<long>(n) : static_cast<long>(width - 1 - n);
        const unsigned char* s = src + 3 * x;
        const Cell r = s[0] + carryRed, g = s[1] + carryGreen, b = s[2] + carryBlue;
        Check(r);
        Check(g);
        Check(b);
        const int k = indexed ? colorMath.Nearest(static_cast<int>(r), static_cast<int>(g),
                                                  static_cast<int>(b))
                              : colorMath.NearestUI(static_cast<int>(r), static_cast<int>(g),
                                                    static_cast<int>(b));
        const int entry = colorMath.Entry(k);
        // The error is taken from the source byte, not the adjusted value, so it stays within -255
        // to 255 however large the cells grow.
        const int er = s[0] - ((entry >> 16) & 255);
        const int eg = s[1] - ((entry >> 8) & 255);
        const int eb = s[2] - (entry & 255);
        if (leftToRight) {
          Forward(er, redErrors + x, carryRed);
          Forward(eg, greenErrors + x, carryGreen);
          Forward(eb, blueErrors + x, carryBlue);
        } else {
          Backward(er, redErrors + x, carryRed);
          Backward(eg, greenErrors + x, carryGreen);
          Backward(eb, blueErrors + x, carryBlue);
        }
        if constexpr (sizeof(Cell) > sizeof(int32_t)) {
          for (Cell* c : {redErrors + x, greenErrors + x, blueErrors + x}) {
            Check(c[-1]);
            Check(c[0]);
            Check(c[1]);
          }
          Check(carryRed);
          Check(carryGreen);
          Check(carryBlue);
        }
        // Written only after the last read of s, so a pixel can be converted in place.
        if (indexed) {
          dst[x] = static_cast<unsigned char>(k);
        } else {
          dst[3 * x] = static_cast<unsigned char>((entry >> 16) & 255);
          dst[3 * x + 1] = static_cast<unsigned char>((entry >> 8) & 255);
          dst[3 * x + 2] = static_cast<unsigned char>(entry & 255);
        }
      }
      src += 3 * width;
      dst += indexed ? width : 3 * width;
    }
    rowsConverted += static_cast<uint32_t>(rows);
    return width * rows;
  }

  unsigned long Convert(unsigned long rows, const unsigned char* src, unsigned char* dst) {
    return Run(true, rows, src, dst);
  }
  unsigned long Convert2RGB(unsigned long rows, const unsigned char* src, unsigned char* dst) {
    return Run(false, rows, src, dst);
  }
};

}  // namespace literal

#endif  // KEL_TESTS_PALETTE_LITERALPALETTE_H
