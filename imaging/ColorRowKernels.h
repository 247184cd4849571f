// ColorRowKernels.h: one row of Convert's or Convert2RGB's error diffusion, in
// two passes.
//
//   kel::ColorRowCell         where the passes' map holds a cell's word
//   kel::ColorRowScratch      the per-row working memory the passes share
//   kel::ColorRowWordCount    its sizes for a row width
//   kel::ColorRowErrorCount
//   kel::ConvertColorRow      one row of Convert2RGB, left to right or back
//   kel::ColorRowSearch       Convert's answer for values outside 0-255
//   kel::ConvertIndexedColorRow  one row of Convert
#ifndef KEL_IMAGING_COLORROWKERNELS_H
#define KEL_IMAGING_COLORROWKERNELS_H

#include <cstddef>
#include <cstdint>

namespace kel {

// The index of the word of the map cell (red >> 3, green >> 2, blue >> 3) in
// the maps the row kernels read (65,536 words): green's 6 bits lowest, then
// red's 5 and blue's 5.
inline unsigned ColorRowCell(unsigned red, unsigned green, unsigned blue) {
  return (green >> 2) | ((red >> 3) << 6) | ((blue >> 3) << 11);
}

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

// One row of `width` pixels (src and dst: 3 bytes red, green, blue each), the
// cells of the three channels at red[-1 ... width], red[stride - 1 ...],
// red[2 stride - 1 ...]. cellColors holds per map cell (at ColorRowCell) the
// chosen entry's 255 - red, 255 - green, 255 - blue in bits 0-7, 8-15, 16-23 (bits
// 24-31 are not read). Each pixel is answered from the map after clamping its
// adjusted value to 0-255, and its error spread by the distribute rule, exactly
// as the definition's order does it. The caller guarantees that no cell, carry
// or adjusted value leaves the 32-bit range, and that dst either equals src or
// does not overlap it.
void ConvertColorRow(const uint32_t* cellColors, std::ptrdiff_t width, bool backward,
                     const unsigned char* src, unsigned char* dst, int32_t* red,
                     std::ptrdiff_t stride, const ColorRowScratch& scratch);

// The nearest entry to an adjusted value outside 0-255: `nearest` returns a
// pointer to that entry's word, laid out as the map's words of
// ConvertIndexedColorRow.
struct ColorRowSearch {
  const uint32_t* (*nearest)(const void* context, int32_t red, int32_t green, int32_t blue);
  const void* context;
};

// One row of Convert as ConvertColorRow does one of Convert2RGB, but with one
// output byte per pixel: cellEntries holds per map cell (at ColorRowCell) the
// chosen entry's 255 - red, 255 - green, 255 - blue and index in bits 0-7,
// 8-15, 16-23, 24-31, and an adjusted value outside 0-255 is answered by
// `search`, not clamped. The caller guarantees the same as for ConvertColorRow,
// and that dst does not overlap src.
void ConvertIndexedColorRow(const uint32_t* cellEntries, const ColorRowSearch& search,
                            std::ptrdiff_t width, bool backward, const unsigned char* src,
                            unsigned char* dst, int32_t* red, std::ptrdiff_t stride,
                            const ColorRowScratch& scratch);

}  // namespace kel

#endif  // KEL_IMAGING_COLORROWKERNELS_H
