// ImageConvertor.h: 24-bit RGB rows to a 256-colour palette by error diffusion.
//
//   CImageConvertor      serpentine error diffusion over rows given in any calls
//   ForwardDistribute    spreads one error on a left-to-right row
//   BackwardDistribute   spreads one error on a right-to-left row
//
// Notes
//  1. Pixels are three bytes red, green, blue; rows are packed. Rows alternate
//     left to right and right to left, counted from the last Create or
//     ResetErrors, across calls. Each pixel asks the palette for the entry
//     nearest to its bytes plus the channel carries, then spreads
//     source byte - entry component: 7/16 through the carry to the next pixel,
//     3/16, 5/16, 1/16 to the cells of the column behind, its own and ahead.
//     Errors of -2 ... 2 are not spread. Cells are never cleared between rows.
//  2. Error cells start with srandom(time(nullptr)) and then, from the last cell
//     of the buffer down to the first, random() * 20 / 2147483647 - 10 (64-bit
//     product, truncating division): values -10 ... 10. This reseeds the
//     process-wide generator; two seedings in the same second give the same values.
//  3. Overflow: a cell changes by at most 144 per row, so after H rows since its
//     start value its size is at most 10 + 144 H, and the adjusted values stay
//     within 32 bits while 10 + 144 H + 367 <= 2147483647, that is for at least
//     H = 14,913,078 rows. Whenever plain 32-bit arithmetic would not overflow
//     (always within that bound), the results are exactly its results; where it
//     would, cells, carries and adjusted values saturate at the ends of the
//     32-bit range instead. No signed overflow happens for any input.
//  4. Conversions never allocate. One converter serves one thread at a time.
#ifndef KEL_IMAGING_IMAGECONVERTOR_H
#define KEL_IMAGING_IMAGECONVERTOR_H

#include <cstdint>
#include <memory>

#include "imaging/ColorMath.h"

namespace kel {
struct GridSearch;         // imaging/GridPaletteSearch.h
struct OutsideCandidates;  // imaging/OutsideCandidates.h
}  // namespace kel

struct ImageConvertorTestAccess;

class CImageConvertor {
 public:
  // No palette, no error buffer, width 0: conversions return 0 and do nothing.
  // Allocates the palette arrays, a 65,536-word table of the map's entries,
  // a 256-word table of the palette's, the grid search's tables, a
  // 65,536-byte table of margins for values outside 0-255 and the lists of
  // entries for regions outside 0-255 (135 KB); throws std::bad_alloc when
  // they cannot be allocated.
  CImageConvertor();
  virtual ~CImageConvertor();
  CImageConvertor(const CImageConvertor&) = delete;
  CImageConvertor& operator=(const CImageConvertor&) = delete;

  // Sets up an image of newWidth pixels per row. When there is no error buffer
  // or newWidth exceeds the previous Create's width, the old buffer is released,
  // 3 x (newWidth + 2) cells are allocated and get start values (note 2), with
  // Convert2RGB's working memory for a row (10 x newWidth + 24 bytes);
  // otherwise the cells keep their values. Then copies the palette when it is not
  // null, rebuilds the map, and starts counting rows from 0 (left to right).
  // Throws std::bad_alloc when the buffer cannot be allocated (also for widths
  // whose buffer size does not fit in memory); the converter is then left with
  // no buffer and width 0, and its palette is unchanged.
  void Create(const tagRGBQUAD* palette, unsigned long newWidth);

  // Gives every cell of the buffer a new start value and counts rows from 0;
  // palette, map and width stay. Does nothing while there is no buffer (before
  // the first Create, or after a Create that failed).
  void ResetErrors();

  // Converts `rows` rows of `src` (3 x width bytes each) to palette indices in
  // `dst` (width bytes each), continuing the current image (note 1). An adjusted
  // value outside 0-255 is answered by exhaustive search on the value itself.
  // Returns width x rows. With a null dst or width 0 returns width x rows and
  // reads, writes and counts nothing. src must hold the rows; it is not tested.
  // dst may overlap src: pixels are read and written in the order of note 1.
  unsigned long Convert(unsigned long rows, const unsigned char* src, unsigned char* dst);

  // As Convert, but writes the chosen entry's red, green, blue (3 x width bytes
  // per row), and answers every adjusted value from the map after clamping it to
  // 0-255. Returns the number of pixels, width x rows.
  unsigned long Convert2RGB(unsigned long rows, const unsigned char* src, unsigned char* dst);

 private:
  friend struct ImageConvertorTestAccess;  // lets the tests read the cells

  template <bool kIndexed>
  unsigned long ConvertRows(unsigned long rows, const unsigned char* src, unsigned char* dst);
  void FillStartValues();
  bool RowIsSafe();

  CColorMath colorMath;
  std::unique_ptr<int32_t[]> errorBuffer;
  // The plain rows' working memory (imaging/ColorRowKernels.h),
  // allocated with the error buffer.
  std::unique_ptr<uint32_t[]> rowWords;
  std::unique_ptr<int16_t[]> rowErrors;
  // Per map cell (at kel::ColorRowCell) the chosen entry's 255 - red,
  // 255 - green, 255 - blue and index in one word (bits 0-7, 8-15, 16-23,
  // 24-31), filled by Create: one load per pixel. The same per entry, for
  // the searched pixels.
  std::unique_ptr<uint32_t[]> cellEntries;
  std::unique_ptr<uint32_t[]> entryWords;
  // The palette's leading colour grid, if any: searches by it are exact and
  // faster than the exhaustive one.
  std::unique_ptr<kel::GridSearch> grid;
  // With a grid: per map cell the overshoot beyond 0-255 up to which the
  // cell's entry is also the answer for the unclamped value
  // (imaging/FaceMargins.h), filled by Create.
  std::unique_ptr<uint8_t[]> faceMargins;
  // Without a grid: per region outside 0-255 the entries that can be nearest
  // there (imaging/OutsideCandidates.h), made as Convert meets the regions.
  std::unique_ptr<kel::OutsideCandidates> candidates;
  int32_t* redErrors = nullptr;
  int32_t* greenErrors = nullptr;
  int32_t* blueErrors = nullptr;
  unsigned long width = 0;
  uint32_t rowsConverted = 0;
  unsigned long allocatedWidth = 0;  // the width the buffer was allocated for
  int64_t cellBound = 0;             // no cell is larger than this in size (note 3)
};

// Spreads `error` from the cell of the current column on a left-to-right row:
// when error < -2 or error > 2, carry = cell[+1] + (7 x error >> 4), then
// cell[-1] += 3 x error >> 4, cell[0] += 5 x error >> 4, cell[+1] += error >> 4
// (shifts round toward minus infinity); otherwise carry = cell[+1] and no cell
// changes. The arithmetic is exact for every int error; a cell or carry beyond
// the 32-bit range saturates at its end.
void ForwardDistribute(int error, int* cell, int& carry);

// The mirror image for a right-to-left row: the column ahead is cell[-1].
void BackwardDistribute(int error, int* cell, int& carry);

#endif  // KEL_IMAGING_IMAGECONVERTOR_H
