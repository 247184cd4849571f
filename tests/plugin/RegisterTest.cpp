// register_in_engine: the eight globals in the table's order, the console line,
// the result, and nothing else in the state.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "transform/Commands.h"

namespace {

struct Registered {
  const char* name;
  lua_CFunction function;
};

const Registered kTable[] = {{"Rotate", l_Rotate},
                             {"VerticalFlip", l_VerticalFlip},
                             {"HorizontalFlip", l_HorizontalFlip},
                             {"ToRGB", l_ToRGB},
                             {"ToIndexed", l_ToIndexed},
                             {"ToGray", l_ToGray},
                             {"ToBW", l_ToBW},
                             {"Resize", l_Resize}};

// Records every assignment to a new global, in order, through __newindex.
const char kWatch[] = R"(
  assigned = {}
  setmetatable(_G, {__newindex = function(t, k, v)
    assigned[#assigned + 1] = k
    rawset(t, k, v)
  end})
)";

std::vector<std::string> assignedNames(lua_State* L) {
  std::vector<std::string> out;
  lua_getglobal(L, "assigned");
  for (int i = 1; i <= static_cast<int>(lua_objlen(L, -1)); ++i) {
    lua_rawgeti(L, -1, i);
    out.emplace_back(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return out;
}

int registryEntries(lua_State* L) {
  int n = 0;
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
    lua_pop(L, 1);
    ++n;
  }
  return n;
}

TEST(RegisterInEngine, AssignsTheEightCommandsInOrderPrintsItsLineAndReturns0) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ASSERT_EQ(luaL_dostring(L, kWatch), 0);
  const int registryBefore = registryEntries(L);

  testing::internal::CaptureStdout();
  EXPECT_EQ(register_in_engine(L), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "registered - Transform plug-in\n");
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_EQ(registryEntries(L), registryBefore);

  std::vector<std::string> expected;
  for (const Registered& r : kTable) expected.push_back(r.name);
  EXPECT_EQ(assignedNames(L), expected);  // no other global changed, and in this order
  for (const Registered& r : kTable) {
    lua_getglobal(L, r.name);
    EXPECT_TRUE(lua_iscfunction(L, -1)) << r.name;
    EXPECT_EQ(lua_tocfunction(L, -1), r.function) << r.name;
    lua_pop(L, 1);
  }

  // A second call assigns the same globals again and prints the line again.
  ASSERT_EQ(luaL_dostring(L,
                          "for _, k in ipairs(assigned) do rawset(_G, k, nil) end"
                          " assigned = {}"),
            0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(register_in_engine(L), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "registered - Transform plug-in\n");
  EXPECT_EQ(assignedNames(L), expected);
  lua_close(L);
}

TEST(RegisterInEngine, RegistersInTheGivenStateOnly) {
  lua_State* one = luaL_newstate();
  lua_State* two = luaL_newstate();
  testing::internal::CaptureStdout();
  register_in_engine(one);
  testing::internal::GetCapturedStdout();
  for (const Registered& r : kTable) {
    lua_getglobal(two, r.name);
    EXPECT_TRUE(lua_isnil(two, -1)) << r.name;
    lua_pop(two, 1);
  }
  lua_close(one);
  lua_close(two);
}

}  // namespace
