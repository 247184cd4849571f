// A Lua state with the standard libraries and the host's Bitmap table.
#ifndef KEL_TESTS_HOST_LUAFIXTURE_H
#define KEL_TESTS_HOST_LUAFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "host/lua/HostBitmap.h"

class LuaHost : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(lua_cpcall(L, kelOpenHost, nullptr), 0);
  }
  void TearDown() override { lua_close(L); }

  struct Outcome {
    bool ok;
    std::string text;  // tostring of the first result, or the error message
  };

  // Runs a chunk; the stack is left as it was.
  Outcome Do(const std::string& chunk) {
    const int top = lua_gettop(L);
    Outcome out{luaL_loadstring(L, chunk.c_str()) == 0, ""};
    if (out.ok) out.ok = lua_pcall(L, 0, 1, 0) == 0;
    lua_getglobal(L, "tostring");
    lua_insert(L, -2);
    lua_call(L, 1, 1);
    out.text = lua_tostring(L, -1);
    lua_settop(L, top);
    return out;
  }

  // The chunk's first result as text; a failure of the test when it raised.
  std::string Value(const std::string& chunk) {
    const Outcome o = Do(chunk);
    EXPECT_TRUE(o.ok) << chunk << ": " << o.text;
    return o.text;
  }

  lua_State* L = nullptr;
};

#endif  // KEL_TESTS_HOST_LUAFIXTURE_H
