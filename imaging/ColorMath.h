// ColorMath.h: a 256-colour palette and the nearest-colour questions asked of it.
//
//   tagRGBQUAD          one palette entry: blue, green, red, reserved bytes
//   SRC_max, SRC_min    the larger or smaller of two values (used for clamping)
//   CColorMath          palette, inverse colour map, exhaustive and map searches
//
// Notes
//  1. Nearness is the squared Euclidean distance over red, green and blue; the
//     reserved byte never takes part. Among entries at the smallest distance the
//     lowest index wins. An entry counts only when its distance is below
//     2147483647; when none is that close, the answer is index 0.
//  2. The inverse colour map has 65,536 cells: cell = (r >> 3) | ((g >> 2) << 5) |
//     ((b >> 3) << 11). Each cell holds the exhaustive-search answer for the
//     cell's top corner (8R + 7, 4G + 3, 8B + 7), not its centre.
//  3. One object serves one thread at a time; no lookup may run while SetPalette
//     rewrites the map.
#ifndef KEL_IMAGING_COLORMATH_H
#define KEL_IMAGING_COLORMATH_H

#include <memory>

#include "imaging/NearestEntrySearch.h"

// One palette entry, four bytes in this order. Pixels elsewhere are red, green,
// blue; an entry is matched red with rgbRed, green with rgbGreen, blue with rgbBlue.
struct tagRGBQUAD {
  unsigned char rgbBlue;
  unsigned char rgbGreen;
  unsigned char rgbRed;
  unsigned char rgbReserved;
};

// Returns a when b < a, else b.
template <typename T>
const T& SRC_max(const T& a, const T& b) {
  return (b < a) ? a : b;
}

// Returns b when b < a, else a. Clamping x to 0-255 is SRC_min(255, SRC_max(0, x)).
template <typename T>
const T& SRC_min(const T& a, const T& b) {
  return (b < a) ? b : a;
}

class CImageConvertor;

class CColorMath {
 public:
  // Allocates the palette (256 entries), the map (65,536 cells) and a search
  // table of the palette (23.8 KB) with a copy of its source, unfilled:
  // answers are meaningless until the first SetPalette with a palette.
  // Throws std::bad_alloc when memory runs out; nothing leaks then.
  CColorMath();
  ~CColorMath();
  CColorMath(const CColorMath&) = delete;
  CColorMath& operator=(const CColorMath&) = delete;

  // The palette storage: 256 writable entries (1024 bytes), valid while the
  // object lives. What a caller writes here is searched by GetNearestColor2 at
  // once, and reaches the map at the next SetPalette.
  tagRGBQUAD* GetPalette() { return palette.get(); }

  // Copies 256 entries from source when it is not null (otherwise keeps the
  // palette as it is), then rebuilds the whole map. Never allocates or throws.
  void SetPalette(const tagRGBQUAD* source);

  // Entry `index` (0-255, not checked) as one value: blue in bits 0-7, green in
  // bits 8-15, red in bits 16-23, reserved in bits 24-31.
  int operator[](int index) const;

  // Exhaustive search over the 256 entries for any int values (note 1).
  unsigned char GetNearestColor2(int red, int green, int blue) const;

  // The map cell's answer when all three values lie in 0-255, else the
  // exhaustive search on the values as passed in (unclamped).
  unsigned char GetNearestColor(int red, int green, int blue) const {
    if (static_cast<unsigned>(red) <= 255 && static_cast<unsigned>(green) <= 255 &&
        static_cast<unsigned>(blue) <= 255)
      return colorMap[CellOf(red, green, blue)];
    return GetNearestColor2(red, green, blue);
  }

  // The map cell's answer for the values clamped to 0-255; never searches.
  unsigned char GetNearestColorUI(int red, int green, int blue) const {
    return colorMap[CellOf(SRC_min(255, SRC_max(0, red)), SRC_min(255, SRC_max(0, green)),
                           SRC_min(255, SRC_max(0, blue)))];
  }

 private:
  friend class CImageConvertor;  // reads palette, map and table in its row loops

  static int CellOf(int red, int green, int blue) {
    return (red >> 3) | ((green >> 2) << 5) | ((blue >> 3) << 11);
  }
  // The search table, when it was built from the palette as it is now.
  const kel::SearchTable* CurrentTable() const;

  std::unique_ptr<tagRGBQUAD[]> palette;
  std::unique_ptr<unsigned char[]> colorMap;
  // The palette prepared for the fast search at the last SetPalette, and the
  // palette it was prepared from: storage written through GetPalette since
  // then is searched directly until the next SetPalette.
  std::unique_ptr<kel::SearchTable> searchTable;
  std::unique_ptr<tagRGBQUAD[]> tablePalette;
};

#endif  // KEL_IMAGING_COLORMATH_H
