// The plug-in's script commands and colour-mode dispatchers.
//
//   register_in_engine   makes the eight commands globals of a Lua state
//   l_Rotate, l_VerticalFlip, l_HorizontalFlip          turns and mirrors
//   l_Resize                                            new size, three qualities
//   l_ToRGB, l_ToIndexed, l_ToGray, l_ToBW              colour modes
//   ToBW, toGray, toRGB, toIndexed                      colour-mode dispatchers
//
// Notes:
//   1. A command reads its arguments from the top of the stack downwards, popping
//      each once read, and never counts them (it only looks whether one is left,
//      so that a missing one is reported as missing); so the bitmap is the last
//      argument of a flip or colour mode, the last but one of Rotate, and the
//      first of Resize's three or four.
//   2. A command ends in a status message to the script's CallBack (name + ":OK",
//      ":FALSE" or ":FAIL") and returns 1 with the new LBitmap on top, or 0.  A
//      value of the wrong Lua type ends it in the auxiliary library's argument
//      error instead, with no message.
//   3. The commands call Lua functions that raise with longjmp (checkBitmap,
//      luaL_checknumber, lua_newuserdata): their frames hold only plain values.
#ifndef KEL_TRANSFORM_COMMANDS_H
#define KEL_TRANSFORM_COMMANDS_H

#include <lua.hpp>

#include "transform/BitmapLibrary.h"

extern "C" int register_in_engine(lua_State* L);

int l_Rotate(lua_State* L);
int l_VerticalFlip(lua_State* L);
int l_HorizontalFlip(lua_State* L);
int l_ToRGB(lua_State* L);
int l_ToIndexed(lua_State* L);
int l_ToGray(lua_State* L);
int l_ToBW(lua_State* L);
int l_Resize(lua_State* L);

// Each returns a new image that the caller owns, or null: the library's
// conversion, a copy when the source is already in the mode, or null for a
// format the dispatcher does not handle.  L is used only for the labelled
// "Memory full" FAIL of a copy that cannot be made.
BitmapBuffer* ToBW(lua_State* L, const BitmapBuffer* source);
BitmapBuffer* toGray(lua_State* L, const BitmapBuffer* source);
BitmapBuffer* toRGB(lua_State* L, const BitmapBuffer* source);
BitmapBuffer* toIndexed(lua_State* L, const BitmapBuffer* source);

#endif  // KEL_TRANSFORM_COMMANDS_H
