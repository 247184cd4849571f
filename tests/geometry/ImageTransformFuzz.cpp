// libFuzzer target: random geometry, depth, source and destination bytes through every
// operation of CImageTransform, checked byte for byte against the per-pixel form.
//
// Input: byte 0 picks the operation, byte 1 the depth (now and then a refused one), bytes 2
// to 4 the width and height (0 to 1023 each, mostly below 256), the rest fills the source and the
// destination. Every input goes through the kernels of each instruction set that they are
// built for and this CPU runs; the first input names them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/TransformKernels.h"
#include "tests/geometry/EveryTarget.h"
#include "tests/geometry/ReferenceTransform.h"

namespace {

constexpr std::size_t kGuard = 16;

void Fill(std::vector<unsigned char>& buffer, const std::uint8_t* data, std::size_t size,
          std::uint32_t salt) {
  std::uint32_t state = salt * 2654435761u + 1;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const unsigned char mix = size != 0 ? data[i % size] : 0;
    buffer[i] = static_cast<unsigned char>(mix ^ (state >> 24));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using reference::Op;
  if (size < 5) return 0;
  const Op op = static_cast<Op>(data[0] % 5);
  const unsigned depths[16] = {1, 1, 1, 1, 1, 8, 8, 8, 8, 8, 24, 24, 24, 24, 24, 0};
  const unsigned bpp = depths[data[1] % 16] != 0 ? depths[data[1] % 16] : data[1] >> 4;
  // Mostly up to 255 pixels a side; bit 4 of byte 4 opens sizes up to 1023 (past the tiles).
  const unsigned long scale = (data[4] & 0x10) != 0 ? 256ul : 0ul;
  const unsigned long width = data[2] + scale * (data[4] & 3);
  const unsigned long height = data[3] + scale * ((data[4] >> 2) & 3);
  // Bit 5 of byte 4 sends even these small images through the streaming stores.
  kel::geometry::SetStreamBytesForTest((data[4] & 0x20) != 0 ? 1 : 0);
  const std::uint8_t* rest = data + 5;
  const std::size_t restSize = size - 5;

  const std::int64_t expected = reference::DestinationSize(op, width, height, bpp);
  const std::size_t dstSize = expected > 0 ? static_cast<std::size_t>(expected) : 0;
  const std::size_t srcSize =
      expected >= 0 ? height * reference::Stride(width, bpp) : std::size_t{64};
  std::vector<unsigned char> src(srcSize), dst(dstSize + kGuard);
  Fill(src, rest, restSize, 1);
  Fill(dst, rest, restSize, 2);
  std::vector<unsigned char> want = dst;
  const std::vector<unsigned char> srcBefore = src, dstBefore = dst;
  reference::Apply(op, width, height, bpp, srcBefore.data(), want.data());

  static const bool named = [] {
    std::fprintf(stderr, "Instruction sets compared with the reference: %s\n",
                 reference::TargetsCompared().c_str());
    return true;
  }();
  (void)named;
  reference::ForEachTarget([&](std::int64_t target) {
    dst = dstBefore;
    const std::int64_t query = reference::Engine(op, width, height, bpp, nullptr, nullptr);
    const std::int64_t got = reference::Engine(op, width, height, bpp, src.data(), dst.data());
    if (query != expected || got != expected || dst != want || src != srcBefore) {
      std::fprintf(stderr,
                   "%s %lux%lu at %u bits on %s: size query %lld, result %lld, expected %lld%s\n",
                   reference::NameOf(op), width, height, bpp, hwy::TargetName(target),
                   static_cast<long long>(query), static_cast<long long>(got),
                   static_cast<long long>(expected), dst != want ? ", destination differs" : "");
      std::abort();
    }
  });
  return 0;
}
