// The "LBitmap" metatable and the methods of an LBitmap.
//
//   width, height, format, resolution, set_resolution
//   pixel, set_pixel, palette, data, equals, buffer, save
//   __gc (deletes the image), __tostring ("LBitmap(WxH, format F)")
#include "host/lua/HostBitmap.h"

#include <cstring>
#include <new>

#include "host/bitmap/ImageFiles.h"

namespace {

// Exposes BitmapBuffer images to Lua as userdata objects with methods. kelInstallMetatable has to
// run first, since kelPushNewBitmap looks the metatable up in the registry; the pushed record then
// stays without an image until its caller sets the buffer. Methods reach their image through
// kelCheckBitmap, which raises a Lua error instead of returning null, so they use the result
// unchecked. The record owns the image: Collect deletes it when Lua collects the userdata.
const char kMetatable[] = "LBitmap";

// Anything but RGB and RGBA counts as one channel, so BW and Indexed pixels are read and written
// as a single value.
int ChannelsOf(int format) {
  return format == BitmapBuffer::RGB ? 3 : format == BitmapBuffer::RGBA ? 4 : 1;
}

int MaxValueOf(int format) {
  return format == BitmapBuffer::BW ? 1 : 255;
}

// x and y of a pixel, checked against the image's size.
void CheckPoint(lua_State* L, const BitmapBuffer* b, uint32_t* x, uint32_t* y) {
  // Arguments 2 and 3, because the object itself is argument 1. Valid x runs from 0 to Width() -
  // 1, so an image of width 0 rejects every point.
  const lua_Integer px = luaL_checkinteger(L, 2);
  const lua_Integer py = luaL_checkinteger(L, 3);
  luaL_argcheck(L, px >= 0 && static_cast<uint64_t>(px) < b->Width(), 2, "x outside the image");
  luaL_argcheck(L, py >= 0 && static_cast<uint64_t>(py) < b->Height(), 3, "y outside the image");
  *x = static_cast<uint32_t>(px);
  *y = static_cast<uint32_t>(py);
}

int Width(lua_State* L) {
  lua_pushnumber(L, kelCheckBitmap(L, 1)->Width());
  return 1;
}

int Height(lua_State* L) {
  lua_pushnumber(L, kelCheckBitmap(L, 1)->Height());
  return 1;
}

int Format(lua_State* L) {
  lua_pushinteger(L, kelCheckBitmap(L, 1)->Format());
  return 1;
}

int Resolution(lua_State* L) {
  lua_pushinteger(L, kelCheckBitmap(L, 1)->Resolution());
  return 1;
}

int SetResolution(lua_State* L) {
  const BitmapBuffer* b = kelCheckBitmap(L, 1);
  const lua_Integer dpi = luaL_checkinteger(L, 2);
  // Checked before the cast, so the value fits an int; 0 is accepted.
  luaL_argcheck(L, dpi >= 0 && dpi <= 1000000, 2, "resolution out of range (0 to 1000000)");
  b->SetResolution(static_cast<int>(dpi));
  return 0;
}

// Returns one Lua value per channel: 1, 3 or 4 results depending on the format.
int Pixel(lua_State* L) {
  const BitmapBuffer* b = kelCheckBitmap(L, 1);
  uint32_t x, y;
  CheckPoint(L, b, &x, &y);
  const unsigned char* row = b->Row(y);
  if (b->Format() == BitmapBuffer::BW) {
    // Eight pixels share a byte, leftmost in the highest bit: x = 10 reads byte 1 shifted right by
    // 5.
    lua_pushinteger(L, row[x / 8] >> (7 - x % 8) & 1);
    return 1;
  }
  const int n = ChannelsOf(b->Format());
  for (int c = 0; c < n; ++c) lua_pushinteger(L, row[static_cast<size_t>(x) * n + c]);
  return n;
}

// Every value is checked before the first write, so a bad or missing argument raises an error and
// leaves the pixel unchanged.
int SetPixel(lua_State* L) {
  BitmapBuffer* b = kelCheckBitmap(L, 1);
  uint32_t x, y;
  CheckPoint(L, b, &x, &y);
  const int n = ChannelsOf(b->Format());
  const int max = MaxValueOf(b->Format());
  lua_Integer v[4];
  for (int c = 0; c < n; ++c) {
    v[c] = luaL_checkinteger(L, 4 + c);
    luaL_argcheck(L, v[c] >= 0 && v[c] <= max, 4 + c,
                  max == 1 ? "value out of range (0 or 1)" : "value out of range (0 to 255)");
  }
  unsigned char* row = b->Row(y);
  if (b->Format() == BitmapBuffer::BW) {
    // The mask for the bit that Pixel reads: x = 10 gives 0x20 in byte 1, and the other seven
    // pixels keep their values.
    const unsigned char bit = static_cast<unsigned char>(0x80 >> (x % 8));
    row[x / 8] = v[0] ? row[x / 8] | bit : row[x / 8] & ~bit;
    return 0;
  }
  for (int c = 0; c < n; ++c)
    row[static_cast<size_t>(x) * n + c] = static_cast<unsigned char>(v[c]);
  return 0;
}

int Palette(lua_State* L) {
  const BitmapBuffer* b = kelCheckBitmap(L, 1);
  const lua_Integer i = luaL_checkinteger(L, 2);
  luaL_argcheck(L, b->Format() == BitmapBuffer::Indexed, 1, "indexed image expected");
  luaL_argcheck(L, i >= 0 && i <= 255, 2, "palette index out of range (0 to 255)");
  // Entries are three bytes each: index 2 starts at byte 6.
  const unsigned char* entry = b->Palette() + 3 * i;
  for (int c = 0; c < 3; ++c) lua_pushinteger(L, entry[c]);
  return 3;
}

int Data(lua_State* L) {
  const BitmapBuffer* b = kelCheckBitmap(L, 1);
  // The explicit length keeps zero bytes in the pixel data from ending the string.
  lua_pushlstring(L, reinterpret_cast<const char*>(b->Data()), b->DataSize());
  return 1;
}

int Equals(lua_State* L) {
  const BitmapBuffer* a = kelCheckBitmap(L, 1);
  const BitmapBuffer* b = kelCheckBitmap(L, 2);
  lua_pushboolean(L, a->Equals(*b));
  return 1;
}

int Buffer(lua_State* L) {
  lua_pushfstring(L, "%p", static_cast<void*>(kelCheckBitmap(L, 1)));
  return 1;
}

// Returns true on success, or nil and the error text, so a failed save doesn't raise.
int Save(lua_State* L) {
  const BitmapBuffer* b = kelCheckBitmap(L, 1);
  const char* path = luaL_checkstring(L, 2);
  char error[1024];
  if (bbSaveImage(*b, path, error, sizeof error)) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  lua_pushstring(L, error);
  return 2;
}

// Also called for a forged object (any userdata a script gave this metatable):
// only a block of one record holds an image to delete.
int Collect(lua_State* L) {
  if (kelIsLBitmap(L, 1)) {
    LBitmap* record = static_cast<LBitmap*>(lua_touserdata(L, 1));
    delete record->buffer;
    // Cleared so that a second __gc call deletes null, which does nothing, and a later method call
    // gets the "without an image" error.
    record->buffer = nullptr;
  }
  return 0;
}

int ToString(lua_State* L) {
  const BitmapBuffer* b = kelCheckBitmap(L, 1);
  lua_pushfstring(L, "LBitmap(%dx%d, format %d)", static_cast<int>(b->Width()),
                  static_cast<int>(b->Height()), b->Format());
  return 1;
}

// The null pair ends the list for luaL_register.
const luaL_Reg kMethods[] = {{"width", Width},
                             {"height", Height},
                             {"format", Format},
                             {"resolution", Resolution},
                             {"set_resolution", SetResolution},
                             {"pixel", Pixel},
                             {"set_pixel", SetPixel},
                             {"palette", Palette},
                             {"data", Data},
                             {"equals", Equals},
                             {"buffer", Buffer},
                             {"save", Save},
                             {nullptr, nullptr}};

}  // namespace

LBitmap* kelPushNewBitmap(lua_State* L) {
  void* block = lua_newuserdata(L, sizeof(LBitmap));
  // The buffer is null before the metatable is attached, so a collection before the caller fills
  // it deletes nothing.
  LBitmap* record = new (block) LBitmap(nullptr);
  record->selfAddress = reinterpret_cast<intptr_t>(block);
  luaL_getmetatable(L, kMetatable);
  lua_setmetatable(L, -2);
  return record;
}

BitmapBuffer* kelCheckBitmap(lua_State* L, int index) {
  // A forged object (another block given this metatable) gets the error of a
  // wrong metatable.
  if (!kelIsLBitmap(L, index)) luaL_typerror(L, index, kMetatable);
  // Reached only for a genuine record, as luaL_typerror doesn't return.
  LBitmap* record = static_cast<LBitmap*>(lua_touserdata(L, index));
  if (record->buffer == nullptr) luaL_argerror(L, index, "LBitmap without an image");
  return record->buffer;
}

// Installs the metatable; the Bitmap table itself is made in BitmapTable.cpp.
void kelInstallMetatable(lua_State* L) {
  // Pushes the existing metatable when the name is already registered, so a repeated call refills
  // it.
  luaL_newmetatable(L, kMetatable);
  lua_pushcfunction(L, Collect);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, ToString);
  lua_setfield(L, -2, "__tostring");
  // Methods go in a table of their own, so indexing an object finds them but not __gc or
  // __tostring.
  lua_newtable(L);
  luaL_register(L, nullptr, kMethods);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
}
