// register_in_engine: the eight globals in the table's order, the console line,
// the result, and nothing else in the state.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "tests/plugin/BudgetState.h"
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

// The line is printed after the eight assignments: a global that writes to
// standard output as it is assigned shows the order.
TEST(RegisterInEngine, PrintsItsLineAfterTheEighthAssignment) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ASSERT_EQ(luaL_dostring(L,
                          "setmetatable(_G, {__newindex = function(t, k, v)"
                          " io.write(k, ';') io.flush() rawset(t, k, v) end})"),
            0);
  testing::internal::CaptureStdout();
  register_in_engine(L);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Rotate;VerticalFlip;HorizontalFlip;ToRGB;ToIndexed;ToGray;ToBW;Resize;"
            "registered - Transform plug-in\n");
  lua_close(L);
}

int registerEngine(lua_State* L) {
  return register_in_engine(L);
}

// Run out of memory at every point of the registration in turn: each time it
// ends in Lua's memory error in the host's state (no crash, no line printed),
// until the budget suffices and it registers all eight and prints its line.
TEST(RegisterInEngine, RunningOutOfMemoryIsLuasMemoryError) {
  int memoryErrors = 0;
  for (size_t budget = 0;; budget += 8) {
    SCOPED_TRACE(budget);
    BudgetState state;
    lua_State* L = state.L();
    state.limit(budget);
    testing::internal::CaptureStdout();
    const int status = lua_cpcall(L, registerEngine, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    state.unlimited();
    if (status == 0) {
      EXPECT_EQ(out, "registered - Transform plug-in\n");
      for (const Registered& r : kTable) {
        lua_getglobal(L, r.name);
        EXPECT_EQ(lua_tocfunction(L, -1), r.function) << r.name;
        lua_pop(L, 1);
      }
      break;
    }
    ++memoryErrors;
    EXPECT_EQ(status, LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    EXPECT_EQ(out, "");
    ASSERT_LT(budget, 100000u) << "registration never fitted";
  }
  EXPECT_GT(memoryErrors, 0);
}

}  // namespace
