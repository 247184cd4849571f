// PaletteCases.h: palettes and images that the palette tests and benchmarks use.
//
//   MakePalette   random, with duplicates, clustered, cube, single colour, ...
//   MakeImage     random RGB rows: gradients, noise and saturated patches
#ifndef KEL_TESTS_PALETTE_PALETTECASES_H
#define KEL_TESTS_PALETTE_PALETTECASES_H

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "imaging/ColorMath.h"

namespace palette_cases {

enum class Kind {
  kRandom,      // 256 random colours
  kDuplicates,  // random colours, many entries copied onto others
  kFew,         // 5 distinct colours spread over all 256 entries
  kClustered,   // all colours within a small box
  kCube,        // 6 x 7 x 6 cube plus 4 grays
  kSingle,      // one colour 256 times
  kCorners,     // only the values 0 and 255
};

inline const char* Name(Kind k) {
  static const char* const names[] = {"Random", "Duplicates", "Few",    "Clustered",
                                      "Cube",   "Single",     "Corners"};
  return names[static_cast<int>(k)];
}

// How GoogleTest prints a kind in a test's parameter.
inline void PrintTo(Kind k, std::ostream* out) {
  *out << Name(k);
}

// A 6 x 7 x 6 colour cube plus 4 grays: red and blue take 0, 51, ..., 255,
// green 0, 43, 85, 128, 170, 213, 255; entry r + 6 g + 42 b for the levels
// r, g, b; entries 252-255 are the grays 32, 96, 160, 224 (black and white are
// cube corners already).
inline void CubePalette(tagRGBQUAD* p) {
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

inline void MakePalette(Kind kind, std::mt19937& rng, tagRGBQUAD* p) {
  std::uniform_int_distribution<int> byte(0, 255);
  auto colour = [&] {
    return tagRGBQUAD{static_cast<unsigned char>(byte(rng)), static_cast<unsigned char>(byte(rng)),
                      static_cast<unsigned char>(byte(rng)), 0};
  };
  switch (kind) {
    case Kind::kRandom:
    case Kind::kDuplicates:
      for (int i = 0; i < 256; ++i) p[i] = colour();
      if (kind == Kind::kDuplicates)
        for (int n = 0; n < 120; ++n) p[byte(rng)] = p[byte(rng)];
      break;
    case Kind::kFew: {
      tagRGBQUAD few[5];
      for (auto& c : few) c = colour();
      for (int i = 0; i < 256; ++i) p[i] = few[byte(rng) % 5];
      break;
    }
    case Kind::kClustered: {
      const int r0 = byte(rng) % 240, g0 = byte(rng) % 240, b0 = byte(rng) % 240;
      std::uniform_int_distribution<int> small(0, 15);
      for (int i = 0; i < 256; ++i)
        p[i] = {static_cast<unsigned char>(b0 + small(rng)),
                static_cast<unsigned char>(g0 + small(rng)),
                static_cast<unsigned char>(r0 + small(rng)), 0};
      break;
    }
    case Kind::kCube:
      CubePalette(p);
      break;
    case Kind::kSingle: {
      const tagRGBQUAD c = colour();
      for (int i = 0; i < 256; ++i) p[i] = c;
      break;
    }
    case Kind::kCorners:
      for (int i = 0; i < 256; ++i) {
        const int bits = byte(rng) % 8;
        p[i] = {static_cast<unsigned char>(bits & 1 ? 255 : 0),
                static_cast<unsigned char>(bits & 2 ? 255 : 0),
                static_cast<unsigned char>(bits & 4 ? 255 : 0), 0};
      }
      break;
  }
  for (int i = 0; i < 256; ++i) p[i].rgbReserved = static_cast<unsigned char>(byte(rng));
}

// width x height RGB pixels: a smooth gradient with noise, and saturated patches
// (pure primaries, black and white) where the errors grow fastest.
inline std::vector<unsigned char> MakeImage(std::mt19937& rng, unsigned long width,
                                            unsigned long height) {
  std::vector<unsigned char> img(3 * width * height);
  std::uniform_int_distribution<int> noise(-24, 24), any(0, 255), pick(0, 9);
  const int phase = any(rng);
  for (unsigned long y = 0; y < height; ++y)
    for (unsigned long x = 0; x < width; ++x) {
      unsigned char* p = &img[3 * (y * width + x)];
      if (pick(rng) == 0) {
        const int c = any(rng) % 8;
        p[0] = c & 1 ? 255 : 0;
        p[1] = c & 2 ? 255 : 0;
        p[2] = c & 4 ? 255 : 0;
        continue;
      }
      const int base[3] = {static_cast<int>((x * 7 + phase) % 256),
                           static_cast<int>((y * 5 + x * 2) % 256),
                           static_cast<int>((x + y + 3 * phase) % 256)};
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<unsigned char>(SRC_min(255, SRC_max(0, base[c] + noise(rng))));
    }
  return img;
}

}  // namespace palette_cases

#endif  // KEL_TESTS_PALETTE_PALETTECASES_H
