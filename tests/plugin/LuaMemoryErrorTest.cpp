// Lua running out of memory inside a command: every command that makes an image
// is called with Lua's allocator refusing its first, second, third ... request
// in turn.  Each call ends with the new LBitmap or with Lua's memory error, the
// stack as it was, and no image lost: the sanitizer build checks for leaks after
// each command (an image made by the library and then lost to the memory error
// of its userdata is a leak).
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "Source/Include/LBitmap.h"
#include "host/bitmap/TestAids.h"
#include "host/lua/HostBitmap.h"
#include "transform/Commands.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KEL_TEST_LEAK_CHECK 1
#endif
#if defined(KEL_TEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A state whose allocator, once armed, grants `left` more requests for more
// memory and refuses the rest.  Shrinking and freeing never fail (Lua 5.1
// relies on that).
class RefusingState {
 public:
  RefusingState() : L_(lua_newstate(allocate, this)) {}
  ~RefusingState() { lua_close(L_); }
  RefusingState(const RefusingState&) = delete;
  RefusingState& operator=(const RefusingState&) = delete;

  lua_State* L() const { return L_; }
  void refuseAfter(int granted) {
    left_ = granted;
    armed_ = true;
  }
  void grantAll() { armed_ = false; }

 private:
  static void* allocate(void* self, void* block, size_t oldSize, size_t newSize) {
    auto* state = static_cast<RefusingState*>(self);
    if (newSize == 0) {
      std::free(block);
      return nullptr;
    }
    if (state->armed_ && newSize > oldSize && state->left_-- <= 0) return nullptr;
    return std::realloc(block, newSize);
  }

  int left_ = 0;
  bool armed_ = false;
  lua_State* L_;  // last: made once the fields are set
};

struct MemoryCase {
  const char* command;
  const char* args;  // Lua expressions for the arguments after the source
  int format;        // the source's format
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
  *out << c.command << "(b" << (*c.args ? ", " : "") << c.args << ") on format " << c.format;
}

class LuaMemoryError : public testing::TestWithParam<MemoryCase> {};

TEST_P(LuaMemoryError, EndsInTheImageOrTheMemoryErrorAndLosesNothing) {
  const MemoryCase& c = GetParam();
  int memoryErrors = 0;
  {
    RefusingState state;
    lua_State* L = state.L();
    luaL_openlibs(L);
    ASSERT_EQ(lua_cpcall(L, kelOpenHost, nullptr), 0);
    testing::internal::CaptureStdout();
    register_in_engine(L);
    testing::internal::GetCapturedStdout();
    const std::string setup =
        "messages = {} function CallBack(m) messages[#messages + 1] = m end "
        "b = Bitmap.new(64, 48, " +
        std::to_string(c.format) + (c.format == BitmapBuffer::BW ? ", 1" : ", 200") + ") args = {" +
        c.args + "}";
    ASSERT_EQ(luaL_dostring(L, setup.c_str()), 0) << lua_tostring(L, -1);
    lua_settop(L, 0);
    bbTakeJournal();

    bool made = false;
    for (int granted = 0; granted < 100000 && !made; ++granted) {
      lua_getglobal(L, c.command);
      lua_getglobal(L, "b");
      lua_getglobal(L, "unpack");
      lua_getglobal(L, "args");
      lua_call(L, 1, LUA_MULTRET);
      const int arguments = lua_gettop(L) - 1;
      state.refuseAfter(granted);
      const int status = lua_pcall(L, arguments, LUA_MULTRET, 0);
      state.grantAll();
      if (status == 0) {
        ASSERT_EQ(lua_gettop(L), 1) << "after " << granted << " granted requests";
        EXPECT_TRUE(kelIsLBitmap(L, 1));
        made = true;
      } else {
        ASSERT_EQ(status, LUA_ERRMEM) << lua_tostring(L, -1);
        EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
        ASSERT_EQ(lua_gettop(L), 1);
        ++memoryErrors;
      }
      lua_settop(L, 0);
      lua_gc(L, LUA_GCCOLLECT, 0);
    }
    EXPECT_TRUE(made) << "the command never made its image";
    bbTakeJournal();
  }
  EXPECT_GT(memoryErrors, 0) << "no request of the command was refused";
#if defined(KEL_TEST_LEAK_CHECK)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory lost on a Lua memory error";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LuaMemoryError,
    testing::Values(MemoryCase{"Resize", "40, 30, 'Good'", 3}, MemoryCase{"Rotate", "30", 3},
                    MemoryCase{"HorizontalFlip", "", 5}, MemoryCase{"VerticalFlip", "", 6},
                    MemoryCase{"ToBW", "", 3}, MemoryCase{"ToBW", "", 6},
                    MemoryCase{"ToGray", "", 3}, MemoryCase{"ToGray", "", 5},
                    MemoryCase{"ToIndexed", "", 3}, MemoryCase{"ToRGB", "", 5},
                    MemoryCase{"ToRGB", "", 3}),
    [](const testing::TestParamInfo<MemoryCase>& info) {
      return std::string(info.param.command) + "Format" + std::to_string(info.param.format);
    });

}  // namespace
