// Every command called with random Lua values and argument counts: nothing
// crashes, each call ends either in a Lua argument error or in its status
// message (after any progress reports), results and stack agree with the
// status, and the stack is balanced.
#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/bitmap/TestAids.h"
#include "tests/plugin/LuaHarness.h"

namespace {

// The status pattern in the first test spells out these same names, so a command added here must
// be added there too, or its statuses will not match.
const char* const kCommands[] = {"Rotate",    "VerticalFlip", "HorizontalFlip", "ToRGB",
                                 "ToIndexed", "ToGray",       "ToBW",           "Resize"};

// Sizes stay small or clearly out of bounds, so that a real library is never
// asked for a huge image.
const double kNumbers[] = {0,    -1,   7,     8,    9,     16,    33,     40001,
                           -8,   1e10, -1e10, 0.5,  90,    -45.5, 1e300,  4294967304.0,
                           -0.0, 2,    3,     -2e9, 12.75, 360,   -40000, 2001};
// Lua converts some of these to numbers, such as "16", " 9 " and "1e1", so a string can pass where
// a command wants a number; "ninety" cannot.
const char* const kStrings[] = {"",    "Good", "Bad", "Best",   "good", "16",
                                " 9 ", "0x10", "1e1", "ninety", "nan",  "Resize"};

// Each branch leaves exactly one value on the stack, which the caller relies on when it passes its
// argument count to lua_pcall. Of the 14 equally likely kinds, 2 to 4 give a number from the
// table, and 12 and 13 fall to the default and give a bitmap.
void pushRandomValue(lua_State* L, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 13);
  switch (kind(rng)) {
    case 0:
      lua_pushnil(L);
      break;
    case 1:
      lua_pushboolean(L, rng() & 1);
      break;
    case 2:
    case 3:
    case 4:
      lua_pushnumber(L, kNumbers[rng() % (sizeof kNumbers / sizeof *kNumbers)]);
      break;
    case 5:
      lua_pushnumber(L, (rng() & 1) ? std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::quiet_NaN());
      break;
    case 6:
    case 7:
      lua_pushstring(L, kStrings[rng() % (sizeof kStrings / sizeof *kStrings)]);
      break;
    case 8:
      lua_newtable(L);
      break;
    case 9:
      lua_getglobal(L, (rng() & 1) ? "print" : "foreign");
      break;
    case 10:
      // Unlike the case above, which passes the function itself, this calls it and passes its
      // single result.
      lua_getglobal(L, "foreign");
      lua_call(L, 0, 1);
      break;
    case 11:
      lua_pushlightuserdata(L, &rng);
      break;
    default: {
      const char* const pool[] = {"b3", "b4", "b5", "b6", "b8"};
      lua_getglobal(L, pool[rng() % 5]);
      break;
    }
  }
}

TEST(CommandFuzz, RandomArgumentsEndInAnErrorOrAStatus) {
  // The seed differs on each run; to replay a failure, use the traced value here in place of
  // random_device.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  LuaHarness lua;
  lua.run(
      "b3 = newBitmap(9, 5, 3) b4 = newBitmap(9, 5, 4) b5 = newBitmap(9, 5, 5)"
      " b6 = newBitmap(9, 5, 6) b8 = newBitmap(9, 5, 8)");
  lua_State* L = lua.L();
  const std::regex status(
      "(Rotate|VerticalFlip|HorizontalFlip|ToRGB|ToIndexed|ToGray|ToBW|"
      "Resize):(OK|FALSE|FAIL)");
  const std::regex copyFailed("(ColorCorrection|toGray|toRGB):FAIL - Memory full");
  testing::internal::CaptureStderr();
  for (int round = 0; round < 400; ++round) {
    for (const char* command : kCommands) {
      // A fault that this call does not consume stays armed for later commands of the same round,
      // until the takes at the end of the round.
      if (rng() % 10 == 0) bbInjectFault("null");
      if (rng() % 10 == 0) bbInjectFault("copy");
      lua_getglobal(L, command);
      const int nargs = static_cast<int>(rng() % 7);
      std::ostringstream shown;
      for (int i = 0; i < nargs; ++i) {
        pushRandomValue(L, rng);
        shown << (i ? ", " : "") << luaL_typename(L, -1);
      }
      SCOPED_TRACE(std::string(command) + "(" + shown.str() + ")");
      // LUA_MULTRET keeps every result, so a surplus one shows in the count below. The stack holds
      // only the function and its arguments before the call, hence only results or one error
      // message after it.
      const int status_code = lua_pcall(L, nargs, LUA_MULTRET, 0);
      const int left = lua_gettop(L);
      const std::vector<std::string> messages = lua.takeMessages();  // clears the stack too
      if (status_code != 0) {
        ASSERT_EQ(status_code, LUA_ERRRUN);
        ASSERT_EQ(left, 1);  // just the message
        EXPECT_TRUE(messages.empty()) << messages.front();
        continue;
      }
      // This guards the use of back() below.
      ASSERT_FALSE(messages.empty());
      // Before the status: progress reports, or a failed copy's labelled FAIL.
      for (size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_TRUE(messages[i].rfind(std::string(command) + ":%", 0) == 0 ||
                    std::regex_match(messages[i], copyFailed))
            << messages[i];
      }
      std::smatch match;
      // The match covers the whole message, so a labelled "toGray:FAIL - Memory full" is accepted
      // before the status but not as the last message.
      ASSERT_TRUE(std::regex_match(messages.back(), match, status)) << messages.back();
      EXPECT_EQ(match[1].str(), command);
      // For example, "Resize:OK" must leave one value and "Resize:FALSE" none.
      EXPECT_EQ(left, match[2] == "OK" ? 1 : 0);
    }
    bbTakeFault(bbFault::NullResult);
    bbTakeFault(bbFault::CopyThrows);
    bbTakeFault(bbFault::NoResolution);
    bbTakeJournal();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line == "Error:##err_image_too_large##" || line == "Error:##err_image_too_small##")
        << line;
  }
}

TEST(CommandFuzz, ArgumentErrorsAreTheAuxiliaryLibrarys) {
  LuaHarness lua;
  lua_State* L = lua.L();
  for (const char* command : kCommands) {
    lua_getglobal(L, command);
    lua_newtable(L);
    lua_newtable(L);
    lua_newtable(L);
    const int code = lua_pcall(L, 3, LUA_MULTRET, 0);
    if (std::string(command) == "Rotate") {
      EXPECT_EQ(code, 0);  // no numeric angle: FALSE
      continue;
    }
    ASSERT_NE(code, 0) << command;
    // The text must start at position 0: luaL_argerror adds a source position only when a Lua
    // chunk is the caller, and here the call comes straight from C++.
    EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("bad argument #", 0), 0u)
        << lua_tostring(L, -1);
    lua_settop(L, 0);
  }
}

}  // namespace
