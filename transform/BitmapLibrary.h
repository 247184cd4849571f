// The host's bitmap library as the plug-in sees it.
//
//   BitmapBuffer         an image: size, format, resolution, packed pixel rows, palette
//   progress_callback    the record a command hands to a long library call
//   bbTransformations    the library calls that make new images from a source
//   lock_for_Lua         the lock around every use of the Lua state for a message
//   lock_for_Lua_release
//
// The stand-in host (host/bitmap) implements all of it in libkel_bitmap.so.
#ifndef KEL_TRANSFORM_BITMAPLIBRARY_H
#define KEL_TRANSFORM_BITMAPLIBRARY_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct lua_State;

// An image with packed rows, row 0 at the top.
//
// Format codes and what one pixel takes:
//   3 RGB     three bytes: red, green, blue
//   4 RGBA    four bytes: red, green, blue, alpha
//   5 gray    one byte, 0 black to 255 white
//   6 BW      one bit, most significant bit first, rows padded to whole bytes; 1 is black
//   8 indexed one byte, an index into the image's palette of 256 colours
//
// Notes:
//   1. The pixel bytes and the palette start zeroed; an indexed image's palette
//      starts as a gray ramp (entry i is i, i, i).
//   2. The resolution is in dots per inch, 0 when unknown.  SetResolution() is a
//      const member: the resolution travels with an image that is otherwise shared
//      read-only.
//   3. The copy constructor makes an independent image equal to the source.  It
//      throws std::bad_alloc when memory runs out (or when a test asked for it).
class BitmapBuffer {
 public:
  enum FormatCode : int { RGB = 3, RGBA = 4, Gray = 5, BW = 6, Indexed = 8 };

  // Throws std::invalid_argument for an unknown format, std::bad_alloc when the
  // pixels do not fit in memory.
  BitmapBuffer(uint32_t width, uint32_t height, int format);
  explicit BitmapBuffer(const BitmapBuffer* source);
  ~BitmapBuffer();

  BitmapBuffer(const BitmapBuffer&) = delete;
  BitmapBuffer& operator=(const BitmapBuffer&) = delete;

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  int Format() const { return format_; }
  int Resolution() const { return resolution_; }
  void SetResolution(int dpi) const { resolution_ = dpi; }

  // Bytes per row and bits per pixel of a format, 0 for an unknown code.
  static size_t StrideOf(uint32_t width, int format);
  static int BitsPerPixel(int format);
  static bool IsKnownFormat(int format) { return BitsPerPixel(format) != 0; }

  size_t Stride() const { return stride_; }
  unsigned char* Row(uint32_t y) { return pixels_.data() + y * stride_; }
  const unsigned char* Row(uint32_t y) const { return pixels_.data() + y * stride_; }
  unsigned char* Data() { return pixels_.data(); }
  const unsigned char* Data() const { return pixels_.data(); }
  size_t DataSize() const { return pixels_.size(); }

  // Palette of an indexed image: 256 entries of red, green, blue (768 bytes).
  // Other formats carry the table too but do not use it.
  unsigned char* Palette() { return palette_; }
  const unsigned char* Palette() const { return palette_; }

  // Same format, size, resolution, pixels and, for indexed images, palette.
  // Padding bits of black-and-white rows are not compared.
  bool Equals(const BitmapBuffer& other) const;

 private:
  uint32_t width_;
  uint32_t height_;
  int format_;
  mutable int resolution_ = 0;
  size_t stride_;
  std::vector<unsigned char> pixels_;
  unsigned char palette_[768];
};

// The record that a command builds on its stack for one library call.  The
// library reports the call's progress under `name` through `L` and gives up when
// a cancellation is requested.
struct progress_callback {
  progress_callback(lua_State* state, const char* commandName)
      : L(state), name(commandName), first(0), last(0), reported(0), span(100), enabled(true) {}

  lua_State* L;
  const char* name;  // the command's script name; static text, borrowed
  int32_t first;     // percent at which the current piece of work starts
  int32_t last;      // last percent the library passed on
  int32_t reported;  // reports made so far
  int32_t span;      // percents that the current piece of work covers
  bool enabled;      // false: the library makes no reports through this record
};

// Library calls.  Each takes the source as const, never changes it, and returns
// a new heap image that the caller owns, or null on failure.
//
// Notes:
//   1. Flips, turns and resizes keep the source's format and resolution; the four
//      colour modes give formats 6, 5, 3 and 8 at the source's size, keep pure
//      black and pure white, and take every format (alpha composited on white).
//   2. With a progress record, a call reports "name:%percent" through outProgress
//      at its start, in steps, and at 100, and returns null (freeing what it
//      made) when outProgress answers 0.  A null record makes no reports.  The
//      source is read completely before the first report, since a CallBack may
//      collect the script object that holds it.
namespace bbTransformations {

enum resizeType { Bad = 0, Good = 1, Best = 2 };

// The horizontal flip mirrors left and right (each row reversed); the vertical
// flip mirrors top and bottom (the rows in reverse order).
BitmapBuffer* CreateFlipH(const BitmapBuffer* source, progress_callback* progress);
BitmapBuffer* CreateFlipV(const BitmapBuffer* source, progress_callback* progress);
// angle in degrees, counter-clockwise; the result holds the whole turned image,
// new corners white; a non-finite angle gives null.
BitmapBuffer* CreateRotated(const BitmapBuffer* source, double angle, progress_callback* progress);
// first is the width, second the height.  type: Bad nearest neighbour, Good
// bilinear, Best area averaging when shrinking and cubic when enlarging.
// smooth: average areas when shrinking (Best); keepAspect: fit inside first x
// second instead of making exactly that size.
BitmapBuffer* CreateResized(const BitmapBuffer* source, uint32_t first, uint32_t second,
                            resizeType type, bool smooth, progress_callback* progress,
                            bool keepAspect);
BitmapBuffer* CreateBW(const BitmapBuffer* source, progress_callback* progress);
BitmapBuffer* CreateGray(const BitmapBuffer* source, progress_callback* progress);
BitmapBuffer* CreateRGB(const BitmapBuffer* source, progress_callback* progress);
BitmapBuffer* CreatePalette(const BitmapBuffer* source, progress_callback* progress);

}  // namespace bbTransformations

// The Lua lock: recursive, so a CallBack that calls a command again on the same
// thread does not deadlock.  Both return 0.
int lock_for_Lua();
int lock_for_Lua_release();

#endif  // KEL_TRANSFORM_BITMAPLIBRARY_H
