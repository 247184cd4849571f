// ColorRowKernels.h: one row of Convert2RGB's error diffusion, in two passes.
//
//   kel::ColorRowScratch      the per-row working memory the passes share
//   kel::ColorRowWordCount    its sizes for a row width
//   kel::ColorRowErrorCount
//   kel::ConvertColorRow      one row, left to right or right to left
#ifndef KEL_IMAGING_COLORROWKERNELS_H
#define KEL_IMAGING_COLORROWKERNELS_H

#include <cstddef>
#include <cstdint>

namespace kel {

// `words` holds ColorRowWordCount(width) words, `errors` ColorRowErrorCount(width)
// cells; what they hold between calls does not matter.
struct ColorRowScratch {
  uint32_t* words;
  int16_t* errors;
};

inline size_t ColorRowWordCount(size_t width) {
  return width;
}
inline size_t ColorRowErrorCount(size_t width) {
  return 3 * (width + 4);
}

// One row of `width` pixels (src and dst: 3 bytes red, green, blue each),
// the cells of the three channels at red[-1 ... width], red[stride - 1 ...],
// red[2 stride - 1 ...]. cellColors holds per map cell the chosen entry's
// 255 - red, 255 - green, 255 - blue in bits 0-7, 8-15, 16-23. Each pixel is
// answered from the map after clamping its adjusted value to 0-255, and its
// error spread by the distribute rule, exactly as the definition's order does
// it. The caller guarantees that no cell, carry or adjusted value leaves the
// 32-bit range, and that dst either equals src or does not overlap it.
void ConvertColorRow(const uint32_t* cellColors, std::ptrdiff_t width, bool backward,
                     const unsigned char* src, unsigned char* dst, int32_t* red,
                     std::ptrdiff_t stride, const ColorRowScratch& scratch);

}  // namespace kel

#endif  // KEL_IMAGING_COLORROWKERNELS_H
