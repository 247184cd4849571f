// ColorMath.cpp: CColorMath, a palette with its inverse colour map.
//
//   CColorMath::CColorMath, ~CColorMath
//   CColorMath::SetPalette         copy, then the exact map (InverseMapBuild.cpp)
//   CColorMath::operator[]         entry as one 32-bit value
//   CColorMath::GetNearestColor2   exhaustive search (NearestEntrySearch.cpp)
//   (GetNearestColor and GetNearestColorUI, a few instructions each, are
//   inline in the header.)
//
// Notes
//  1. Both fast paths give exactly the answers of the straightforward forms:
//     the map equals 65,536 exhaustive searches at the cells' top corners, the
//     search equals the loop over the 256 entries with 64-bit distances.
//  2. The fast search works from a table of the palette made by SetPalette.
//     A caller may write into the palette through GetPalette at any time, so
//     the public searches first compare the palette with the copy the table was
//     made from, and search the palette storage itself when they differ: the
//     answer always comes from the entries as they are now.

#include "imaging/ColorMath.h"

#include "imaging/InverseMapBuild.h"
#include "imaging/NearestEntrySearch.h"

#include <cstdint>
#include <cstring>

CColorMath::CColorMath()
    : palette(new tagRGBQUAD[256]),
      colorMap(new unsigned char[65536]),
      searchTable(new kel::SearchTable),
      tablePalette(new tagRGBQUAD[256]) {
  // Until the first SetPalette the table stands for no palette.
  std::memset(palette.get(), 0, 256 * sizeof(tagRGBQUAD));
  std::memset(tablePalette.get(), 0xFF, 256 * sizeof(tagRGBQUAD));
}

CColorMath::~CColorMath() = default;

void CColorMath::SetPalette(const tagRGBQUAD* source) {
  if (source != nullptr) std::memmove(palette.get(), source, 256 * sizeof(tagRGBQUAD));
  kel::BuildInverseMap(palette.get(), colorMap.get());
  kel::BuildSearchTable(palette.get(), searchTable.get());
  std::memcpy(tablePalette.get(), palette.get(), 256 * sizeof(tagRGBQUAD));
}

const kel::SearchTable* CColorMath::CurrentTable() const {
  const bool current =
      std::memcmp(tablePalette.get(), palette.get(), 256 * sizeof(tagRGBQUAD)) == 0;
  return current ? searchTable.get() : nullptr;
}

int CColorMath::operator[](int index) const {
  const tagRGBQUAD& e = palette[index];
  const uint32_t v = (uint32_t{e.rgbReserved} << 24) | (uint32_t{e.rgbRed} << 16) |
                     (uint32_t{e.rgbGreen} << 8) | e.rgbBlue;
  return static_cast<int>(v);
}

unsigned char CColorMath::GetNearestColor2(int red, int green, int blue) const {
  return kel::NearestEntry(palette.get(), CurrentTable(), red, green, blue);
}
