// The global table Bitmap of the stand-in host.
//
//   Bitmap.new(width, height, format [, value...])   a new image, every pixel value
//   Bitmap.load(path)        the image in a file; nil and a message on failure
//   Bitmap.inject(fault)     test aid: "null", "copy" or "resolution" (see TestAids.h)
//   Bitmap.journal()         test aid: the library calls since the last look
//   Bitmap.log(file, level)  host log to file (nil: nowhere) at "debug", "error", "off"
//
// Notes:
//   1. Bitmap.new: value defaults to 0; for RGB and RGBA one value per channel may
//      follow, and a channel without a value takes the first value.  Values are
//      0 to 255 (0 or 1 for black-and-white, 1 black).  Sizes are 1 to 1000000,
//      at most 400000000 pixels.
#include <new>

#include "host/bitmap/ImageFiles.h"
#include "host/bitmap/TestAids.h"
#include "host/log/LogSetup.h"
#include "host/lua/HostBitmap.h"

namespace {

constexpr lua_Integer kMaxSide = 1000000;
constexpr double kMaxPixels = 400000000;  // as many as the largest Resize result

BitmapBuffer* MakeBitmap(uint32_t w, uint32_t h, int format) {
  try {
    return new BitmapBuffer(w, h, format);
  } catch (...) {
    return nullptr;
  }
}

void Fill(BitmapBuffer* b, const lua_Integer* value) {
  const int format = b->Format();
  if (format == BitmapBuffer::BW || format == BitmapBuffer::Gray ||
      format == BitmapBuffer::Indexed) {
    const unsigned char byte =
        format == BitmapBuffer::BW ? (value[0] ? 0xFF : 0) : static_cast<unsigned char>(value[0]);
    for (size_t i = 0; i < b->DataSize(); ++i) b->Data()[i] = byte;
    if (format == BitmapBuffer::BW && b->Width() % 8 != 0) {
      const unsigned char tail = static_cast<unsigned char>(0xFF00 >> (b->Width() % 8));
      for (uint32_t y = 0; y < b->Height(); ++y) b->Row(y)[b->Stride() - 1] &= tail;
    }
    return;
  }
  const int n = format == BitmapBuffer::RGB ? 3 : 4;
  for (uint32_t y = 0; y < b->Height(); ++y) {
    unsigned char* row = b->Row(y);
    for (uint32_t x = 0; x < b->Width(); ++x)
      for (int c = 0; c < n; ++c) *row++ = static_cast<unsigned char>(value[c]);
  }
}

int New(lua_State* L) {
  const lua_Integer w = luaL_checkinteger(L, 1);
  const lua_Integer h = luaL_checkinteger(L, 2);
  const lua_Integer format = luaL_checkinteger(L, 3);
  luaL_argcheck(L, w >= 1 && w <= kMaxSide, 1, "width out of range (1 to 1000000)");
  luaL_argcheck(L, h >= 1 && h <= kMaxSide, 2, "height out of range (1 to 1000000)");
  luaL_argcheck(L, static_cast<double>(w) * static_cast<double>(h) <= kMaxPixels, 2,
                "image too large (at most 400000000 pixels)");
  luaL_argcheck(
      L,
      format == static_cast<int>(format) && BitmapBuffer::IsKnownFormat(static_cast<int>(format)),
      3, "unknown format (3, 4, 5, 6 or 8 expected)");
  const int channels = format == BitmapBuffer::RGB ? 3 : format == BitmapBuffer::RGBA ? 4 : 1;
  const lua_Integer max = format == BitmapBuffer::BW ? 1 : 255;
  lua_Integer value[4];
  for (int c = 0; c < channels; ++c) {
    const int index = 4 + c;
    value[c] = c == 0 ? luaL_optinteger(L, index, 0) : luaL_optinteger(L, index, value[0]);
    luaL_argcheck(L, value[c] >= 0 && value[c] <= max, index,
                  max == 1 ? "value out of range (0 or 1)" : "value out of range (0 to 255)");
  }
  LBitmap* record = kelPushNewBitmap(L);
  record->buffer =
      MakeBitmap(static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<int>(format));
  if (record->buffer == nullptr) return luaL_error(L, "not enough memory for the image");
  Fill(record->buffer, value);
  return 1;
}

int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  LBitmap* record = kelPushNewBitmap(L);
  char error[1024];
  record->buffer = bbLoadImage(path, error, sizeof error);
  if (record->buffer != nullptr) return 1;
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_pushstring(L, error);
  return 2;
}

int Inject(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  if (!bbInjectFault(name))
    return luaL_argerror(L, 1, "unknown fault (\"null\" or \"copy\" expected)");
  return 0;
}

int Journal(lua_State* L) {
  const size_t n = bbJournalSize();
  lua_createtable(L, static_cast<int>(n), 0);
  char entry[512];
  for (size_t i = 0; i < n; ++i) {
    const size_t length = bbJournalCopy(i, entry, sizeof entry);
    lua_pushlstring(L, entry, length);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  bbJournalDrop(n);
  return 1;
}

int Log(lua_State* L) {
  const char* file = luaL_optstring(L, 1, nullptr);
  const char* levelName = luaL_optstring(L, 2, "error");
  log4cplus::LogLevel level;
  if (!kelLogLevelByName(levelName, &level))
    return luaL_argerror(L, 2, "unknown level (\"debug\", \"error\" or \"off\" expected)");
  if (!kelLogConfigure(file, level)) {
    lua_pushnil(L);
    lua_pushfstring(L, "cannot open log file %s", file);
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

const luaL_Reg kFunctions[] = {{"new", New},         {"load", Load}, {"inject", Inject},
                               {"journal", Journal}, {"log", Log},   {nullptr, nullptr}};

}  // namespace

extern "C" int kelOpenHost(lua_State* L) {
  kelInstallMetatable(L);
  luaL_register(L, "Bitmap", kFunctions);
  return 1;
}
