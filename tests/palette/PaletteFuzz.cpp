// libFuzzer target: the inverse map and the three searches of CColorMath, the
// grid search and the converter's lists for values outside 0-255, against the
// literal forms, for palettes and queries made from the input.
//
// Input: byte 0 picks how the palette is made (raw bytes, few colours, a small
// cluster, bytes rounded to multiples of 16 so that exact ties abound, or a
// colour grid followed by a few colours, some of them on the grid); the
// palette takes the next 1024 bytes, repeating the input when it is shorter.
// The remaining bytes are queries of three 32-bit values each, tried as they
// are, folded into -300 ... 555 and into -46400 ... 46654. Byte 1 picks which eighth of the map's
// cells is compared with the literal map, and which instruction set builds the
// map. The exhaustive search is compared on each instruction set that its
// kernels are built for and this processor runs (listed on standard error at
// the first input).

#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/ColorMath.h"
#include "imaging/GridPaletteSearch.h"
#include "imaging/NearestEntrySearch.h"
#include "imaging/OutsideCandidates.h"
#include "tests/palette/LiteralPalette.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void MakePalette(const uint8_t* data, size_t size, tagRGBQUAD* pal) {
  uint8_t bytes[1024];
  for (size_t i = 0; i < 1024; ++i) bytes[i] = data[1 + i % (size - 1)];
  switch (data[0] % 5) {
    case 0:
      std::memcpy(pal, bytes, 1024);
      break;
    case 1: {  // up to 8 colours spread over the entries
      const int n = 1 + bytes[0] % 8;
      for (int i = 0; i < 256; ++i) {
        const uint8_t* c = bytes + 1 + 3 * (bytes[256 + i] % n);
        pal[i] = {c[0], c[1], c[2], bytes[512 + i]};
      }
      break;
    }
    case 2:  // a cluster of 16 x 16 x 16 values
      for (int i = 0; i < 256; ++i)
        pal[i] = {static_cast<uint8_t>((bytes[0] & 0xF0) | (bytes[4 * i] & 15)),
                  static_cast<uint8_t>((bytes[1] & 0xF0) | (bytes[4 * i + 1] & 15)),
                  static_cast<uint8_t>((bytes[2] & 0xF0) | (bytes[4 * i + 2] & 15)),
                  bytes[4 * i + 3]};
      break;
    case 3:
      for (int i = 0; i < 1024; ++i) bytes[i] = (i % 4 == 3) ? bytes[i] : (bytes[i] & 0xF0);
      std::memcpy(pal, bytes, 1024);
      break;
    default: {  // a grid of up to 6 rising levels per axis, then other colours
      int levels[3][6], count[3];
      for (int axis = 0; axis < 3; ++axis) {
        count[axis] = 0;
        for (int v = bytes[axis] % 64, i = 0; i < 1 + bytes[3 + axis] % 6 && v <= 255; ++i) {
          levels[axis][count[axis]++] = v;
          v += 1 + bytes[8 + 8 * axis + i] % 80;
        }
      }
      int i = 0;
      for (int b = 0; b < count[2]; ++b)
        for (int g = 0; g < count[1]; ++g)
          for (int r = 0; r < count[0]; ++r, ++i)
            pal[i] = {static_cast<uint8_t>(levels[2][b]), static_cast<uint8_t>(levels[1][g]),
                      static_cast<uint8_t>(levels[0][r]), bytes[40 + i % 64]};
      const int grid = i, extras = 1 + bytes[6] % 12;
      for (; i < 256; ++i) {
        const uint8_t* c = bytes + 200 + 4 * ((i - grid) % extras);
        pal[i] = c[3] & 1 ? pal[c[0] % grid] : tagRGBQUAD{c[0], c[1], c[2], c[3]};
      }
      break;
    }
  }
}

// The literal map's answer for the cell of an in-range colour: the search at
// the cell's top corner.
unsigned char MapAnswer(const literal::ColorMath& ref, int r, int g, int b) {
  const int cell = literal::ColorMath::Cell(r, g, b);
  return ref.Search(8 * (cell & 31) + 7, 4 * ((cell >> 5) & 63) + 3, 8 * (cell >> 11) + 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static CColorMath fast;
  static auto grid = std::make_unique<kel::GridSearch>();
  static auto ref = std::make_unique<literal::ColorMath>();
  static auto lists = std::make_unique<kel::OutsideCandidates>();
  tagRGBQUAD pal[256];
  MakePalette(data, size, pal);
  static const std::vector<int64_t> targets = [] {
    const std::vector<int64_t> all = hwy::SupportedAndGeneratedTargets();
    std::fprintf(stderr, "map builds and searches compared on:");
    for (const int64_t t : all) std::fprintf(stderr, " %s", hwy::TargetName(t));
    std::fprintf(stderr, "\n");
    return all;
  }();
  // The map is built by the instruction set that byte 1 picks.
  hwy::SetSupportedTargetsForTest(targets[data[1] / 8 % targets.size()]);
  fast.SetPalette(pal);
  hwy::SetSupportedTargetsForTest(0);
  kel::BuildGridSearch(pal, grid.get());
  kel::ResetOutsideCandidates(pal, lists.get());
  // The literal map cell is the literal search at the cell's top corner; only
  // the compared cells are searched.
  std::memcpy(ref->palette, pal, sizeof pal);
  // One cell in eight per input (the input picks which), so that inputs run
  // fast enough to be many; the unit tests compare whole maps.
  for (int cell = data[1] % 8; cell < 65536; cell += 8) {
    const int r = 8 * (cell & 31) + 7, g = 4 * ((cell >> 5) & 63) + 3, b = 8 * (cell >> 11) + 7;
    Check(fast.GetNearestColorUI(r, g, b) == ref->Search(r, g, b));
  }
  const size_t start = size > 1025 ? 1025 : 1;
  for (size_t at = start; at + 12 <= size; at += 12) {
    int32_t v[3];
    std::memcpy(v, data + at, 12);
    for (int fold = 0; fold < 3; ++fold) {
      if (fold == 1)
        for (int32_t& c : v) c = static_cast<int32_t>(static_cast<uint32_t>(c) % 856) - 300;
      if (fold == 2)
        for (int32_t& c : v)
          c = static_cast<int32_t>(static_cast<uint32_t>(c ^ 0x5A5A5A5A) % 93055) - 46400;
      const unsigned char want = ref->Search(v[0], v[1], v[2]);
      for (const int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        Check(fast.GetNearestColor2(v[0], v[1], v[2]) == want);
      }
      hwy::SetSupportedTargetsForTest(0);
      using C = literal::ColorMath;
      const bool inside =
          C::Clamp(v[0]) == v[0] && C::Clamp(v[1]) == v[1] && C::Clamp(v[2]) == v[2];
      if (!inside) {  // a list's answer, where the query's region has one
        for (const int64_t target : targets) {
          hwy::SetSupportedTargetsForTest(target);
          const uint32_t* word = kel::InKeyedRange(v[0], v[1], v[2])
                                     ? kel::NearOutsideNearest(lists.get(), v[0], v[1], v[2])
                                     : kel::OutsideNearest(lists.get(), v[0], v[1], v[2]);
          Check(word == nullptr || *word >> 24 == want);
        }
        hwy::SetSupportedTargetsForTest(0);
      }
      if (grid->usable) {
        Check(kel::GridNearest(*grid, v[0], v[1], v[2]) == ref->Search(v[0], v[1], v[2]));
        // An entry's own colour, where it ties with every entry of that colour.
        const tagRGBQUAD& e = pal[static_cast<uint32_t>(v[0]) % 256];
        Check(kel::GridNearest(*grid, e.rgbRed, e.rgbGreen, e.rgbBlue) ==
              ref->Search(e.rgbRed, e.rgbGreen, e.rgbBlue));
      }
      Check(fast.GetNearestColor(v[0], v[1], v[2]) ==
            (inside ? MapAnswer(*ref, v[0], v[1], v[2]) : ref->Search(v[0], v[1], v[2])));
      Check(fast.GetNearestColorUI(v[0], v[1], v[2]) ==
            MapAnswer(*ref, C::Clamp(v[0]), C::Clamp(v[1]), C::Clamp(v[2])));
    }
  }
  return 0;
}
