// The LBitmap script object, shared by the host and its plug-ins: a Lua full
// userdata holding one LBitmap record, with the host's registry metatable "LBitmap".
//
//   LBitmap           the record: the wrapped BitmapBuffer and the block's own address
//   kelReserveBitmap  pushes the block of a new LBitmap before its image exists
//   kelWrapBitmap     wraps an image in that block; never raises
//   pushBitmap        wraps a new image and leaves it on top of the stack
//   kelIsLBitmap      whether the value at an index is an LBitmap; never raises
//   checkBitmap       the LBitmap at an index, or the auxiliary library's argument error
//   toBitmap          the LBitmap at an index, or a report and null; never raises
//
// Notes:
//   1. The record layout is part of the contract with the host; the host's
//      metatable (and its finaliser) owns the wrapped image.  The plug-in never
//      deletes one and never creates the metatable.
//   2. The functions have internal linkage: every including file has its own.
//   3. A value is an LBitmap when it is a full userdata with the registry's
//      "LBitmap" metatable and a block of exactly one record.  The size matters:
//      a script can give any userdata that metatable (newproxy and
//      debug.setmetatable), and reading a record out of a smaller block would
//      read past it.
//   4. pushBitmap's debug entries carry the lines 430 to 432 of this header, which
//      readers of the host's log know them by; their text is composed only when
//      the logger has the debug level enabled.
#ifndef KEL_SOURCE_INCLUDE_LBITMAP_H
#define KEL_SOURCE_INCLUDE_LBITMAP_H

#include <cstdint>
#include <new>
#include <log4cplus/loggingmacros.h>
#include <lua.hpp>
#include "Source/Include/OutputStuff.h"
#include "transform/BitmapLibrary.h"
#include "transform/CommonLogger.h"

struct LBitmap {
  explicit LBitmap(BitmapBuffer* b) : buffer(b), selfAddress(0) {}

  int resolution() const { return buffer != nullptr ? buffer->Resolution() : 0; }
  BitmapBuffer* GetBitmapBuffer() { return buffer; }

  BitmapBuffer* buffer;
  intptr_t selfAddress;  // the userdata block's own address, set by pushBitmap
};

// Pushes the block of a new LBitmap, wrapping nothing and with no metatable yet.
// lua_newuserdata may raise Lua's memory error; a caller about to make an image
// reserves its block first, so that the error cannot come after the image exists
// and lose it.
[[maybe_unused]] static LBitmap* kelReserveBitmap(lua_State* L) {
  return new (lua_newuserdata(L, sizeof(LBitmap))) LBitmap(nullptr);
}

// Wraps b (not null) in the block that kelReserveBitmap left on top of the
// stack, writes the three debug entries and sets the registry's "LBitmap"
// metatable.  Never raises once the host has registered the metatable: nothing
// here allocates in Lua (the name "LBitmap" is then an interned string).
//
// Notes:
//   1. Without a registered "LBitmap" metatable the object gets none, and a
//      later checkBitmap on it raises the argument error.
[[maybe_unused]] static LBitmap* kelWrapBitmap(lua_State* L, BitmapBuffer* b) {
  void* block = lua_touserdata(L, -1);
  LBitmap* bitmap = new (block) LBitmap(b);
  bitmap->selfAddress = reinterpret_cast<intptr_t>(block);
// The host's log readers know these three entries by the lines 430, 431 and 432
// of this header, so the numbering is set here and restored after them.
#line 430
  LOG4CPLUS_DEBUG(CommonLogger(), "pushBitmap : " << bitmap->selfAddress);
  LOG4CPLUS_DEBUG(CommonLogger(), "pushBitmap image : " << static_cast<const void*>(b));
  LOG4CPLUS_DEBUG(CommonLogger(), "pushBitmap image w,h: " << b->Width() << ' ' << b->Height());
#line 73
  lua_getfield(L, LUA_REGISTRYINDEX, "LBitmap");
  lua_setmetatable(L, -2);
  return bitmap;
}

// Wraps b in a new userdata with the registry's "LBitmap" metatable, left on top
// of the stack.  A null b gives null and pushes nothing.
//
// Notes:
//   1. lua_newuserdata raises Lua's memory error before b is wrapped, and b is
//      then lost to its caller.  A caller that makes the image itself reserves
//      the block before it does (kelReserveBitmap, then kelWrapBitmap), as the
//      commands do.  Nothing with a destructor is alive across the raise, and
//      the log statements' handles die within their lines.
[[maybe_unused]] static LBitmap* pushBitmap(lua_State* L, BitmapBuffer* b) {
  if (b == nullptr) return nullptr;
  kelReserveBitmap(L);
  return kelWrapBitmap(L, b);
}

// True when the value at index is a full userdata with the registry's "LBitmap"
// metatable and a block the size of one record (note 3).  The stack is unchanged.
[[maybe_unused]] static bool kelIsLBitmap(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(LBitmap)) return false;
  if (!lua_getmetatable(L, index)) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, "LBitmap");
  const bool isLBitmap = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return isLBitmap;
}

// The LBitmap at index.  A value that is not a userdata, or a userdata without
// the registry's "LBitmap" metatable or with a block of another size, raises the
// auxiliary library's argument error: the caller's frame must hold nothing with
// a destructor.
//
// Notes:
//   1. A relative index is made absolute first: the auxiliary library's check
//      pushes the metatables before it words its error, and would otherwise
//      describe one of them instead of the argument.  The message then names the
//      argument by its position, as for any other C function.
//   2. A block of the wrong size gets the very error of a wrong metatable
//      ("LBitmap expected, got userdata").
[[maybe_unused]] static LBitmap* checkBitmap(lua_State* L, int index) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  luaL_checktype(L, index, LUA_TUSERDATA);
  void* block = luaL_checkudata(L, index, "LBitmap");
  if (block == nullptr) {
    kelError("##err_argumrnt_not_LBitmap##", nullptr);
    return nullptr;
  }
  if (lua_objlen(L, index) != sizeof(LBitmap)) luaL_typerror(L, index, "LBitmap");
  return static_cast<LBitmap*>(block);
}

// The LBitmap at index, or null after the "not an LBitmap" report.  Unlike
// checkBitmap it never raises (short of Lua running out of memory): a foreign
// userdata, a forged one, or any other value is reported instead of being read
// as a record.
[[maybe_unused]] static LBitmap* toBitmap(lua_State* L, int index) {
  if (kelIsLBitmap(L, index)) return static_cast<LBitmap*>(lua_touserdata(L, index));
  kelError("##err_argumrnt_not_LBitmap##", nullptr);
  return nullptr;
}

#endif  // KEL_SOURCE_INCLUDE_LBITMAP_H
