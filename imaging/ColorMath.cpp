// ColorMath.cpp: CColorMath, a palette with its inverse colour map.
//
//   CColorMath::CColorMath, ~CColorMath
//   CColorMath::SetPalette         copy, then the exact map (InverseMapBuild.cpp)
//   CColorMath::operator[]         entry as one 32-bit value
//   CColorMath::GetNearestColor2   exhaustive search (NearestEntrySearch.cpp)
//   CColorMath::GetNearestColor    map inside 0-255, search outside
//   CColorMath::GetNearestColorUI  map after clamping
//
// Notes
//  1. Both fast paths give exactly the answers of the straightforward forms:
//     the map equals 65,536 exhaustive searches at the cells' top corners, the
//     search equals the loop over the 256 entries with 64-bit distances.
//  2. The search reads the palette storage itself, so a caller who writes
//     through GetPalette is answered from the new entries at once.

#include "imaging/ColorMath.h"

#include "imaging/InverseMapBuild.h"
#include "imaging/NearestEntrySearch.h"

#include <cstdint>
#include <cstring>

namespace {

inline int CellOf(int red, int green, int blue) {
  return (red >> 3) | ((green >> 2) << 5) | ((blue >> 3) << 11);
}

inline int Clamp255(int v) {
  return SRC_min(255, SRC_max(0, v));
}

}  // namespace

CColorMath::CColorMath() : palette(new tagRGBQUAD[256]), colorMap(new unsigned char[65536]) {}

CColorMath::~CColorMath() = default;

void CColorMath::SetPalette(const tagRGBQUAD* source) {
  if (source != nullptr) std::memmove(palette.get(), source, 256 * sizeof(tagRGBQUAD));
  kel::BuildInverseMap(palette.get(), colorMap.get());
}

int CColorMath::operator[](int index) const {
  const tagRGBQUAD& e = palette[index];
  const uint32_t v = (uint32_t{e.rgbReserved} << 24) | (uint32_t{e.rgbRed} << 16) |
                     (uint32_t{e.rgbGreen} << 8) | e.rgbBlue;
  return static_cast<int>(v);
}

unsigned char CColorMath::GetNearestColor2(int red, int green, int blue) const {
  return kel::NearestEntry(palette.get(), red, green, blue);
}

unsigned char CColorMath::GetNearestColor(int red, int green, int blue) const {
  if (Clamp255(red) == red && Clamp255(green) == green && Clamp255(blue) == blue)
    return colorMap[CellOf(red, green, blue)];
  return kel::NearestEntry(palette.get(), red, green, blue);
}

unsigned char CColorMath::GetNearestColorUI(int red, int green, int blue) const {
  return colorMap[CellOf(Clamp255(red), Clamp255(green), Clamp255(blue))];
}
