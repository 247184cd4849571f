// The LBitmap header: pushBitmap's object, metatable and debug entries,
// checkBitmap's argument errors, toBitmap's report without raising.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/loggingevent.h>

#include "Source/Include/LBitmap.h"
#include "transform/CommonLogger.h"
#include "tests/plugin/LuaHarness.h"

namespace {

// A userdata with the host's metatable but no record in it, as a script can make one.
const char kForgedProxy[] =
    "(function() local p = newproxy(false) "
    "debug.setmetatable(p, debug.getregistry().LBitmap) return p end)()";

// forgedBlock(n): a zeroed userdata of n bytes with the host's metatable, as
// another C module could make one.
int forgedBlock(lua_State* L) {
  const size_t size = static_cast<size_t>(luaL_checkinteger(L, 1));
  // Lua does not clear a new block, so zeroing it gives the check the same contents on every run.
  std::memset(lua_newuserdata(L, size), 0, size);
  luaL_getmetatable(L, "LBitmap");
  // Pops the metatable and leaves the userdata on top as the one result.
  lua_setmetatable(L, -2);
  return 1;
}

// Pushes a value of a kind named by the test onto the stack.
void pushValue(LuaHarness& lua, const std::string& expression) {
  // Registered on every call so that the expression may use forgedBlock. The value travels through
  // the global __value because run() empties the stack; afterwards it is the only value there, at
  // index 1. A nil expression also leaves one value, a nil.
  lua_register(lua.L(), "forgedBlock", forgedBlock);
  lua.run("__value = " + expression);
  lua_getglobal(lua.L(), "__value");
}

TEST(PushBitmap, PushesOneLBitmapThatWrapsTheImageAndKnowsItsBlock) {
  LuaHarness lua;
  lua_State* L = lua.L();
  // The image must come from new: once it is pushed, the host's __gc deletes it.
  auto* image = new BitmapBuffer(12, 34, BitmapBuffer::Gray);
  LBitmap* bitmap = pushBitmap(L, image);
  ASSERT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(lua_type(L, 1), LUA_TUSERDATA);
  EXPECT_EQ(lua_objlen(L, 1), sizeof(LBitmap));
  EXPECT_EQ(lua_touserdata(L, 1), static_cast<void*>(bitmap));
  // The record stores the address of its own userdata block, which must match what Lua reports for
  // the same object.
  EXPECT_EQ(bitmap->selfAddress, reinterpret_cast<intptr_t>(lua_touserdata(L, 1)));
  EXPECT_EQ(bitmap->GetBitmapBuffer(), image);
  ASSERT_TRUE(lua_getmetatable(L, 1));
  luaL_getmetatable(L, "LBitmap");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);  // the harness's __gc deletes the image
}

// The threshold is DEBUG here, so an empty log shows that the null case returns before the log
// statements and not that they were filtered out.
TEST(PushBitmap, NullPushesAndLogsNothing) {
  LuaHarness lua;
  LogCapture log(log4cplus::DEBUG_LOG_LEVEL);
  EXPECT_EQ(pushBitmap(lua.L(), nullptr), nullptr);
  EXPECT_EQ(lua_gettop(lua.L()), 0);
  EXPECT_TRUE(log.entries().empty());
}

// The line numbers are part of the expectation: adding or removing a line above these statements
// in LBitmap.h shifts 430 to 432 and fails this test.
TEST(PushBitmap, LogsThreeDebugLinesAtTheHeadersLines430To432) {
  LuaHarness lua;
  LogCapture log(log4cplus::DEBUG_LOG_LEVEL);
  auto* image = new BitmapBuffer(12, 34, BitmapBuffer::RGB);
  LBitmap* bitmap = pushBitmap(lua.L(), image);
  std::ostringstream address;
  address << static_cast<const void*>(image);
  // Makes sure that this standard library writes pointers with a leading 0x, the form in which the
  // address is expected in the second line.
  ASSERT_EQ(address.str().rfind("0x", 0), 0u);

  const std::vector<LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  const std::string texts[] = {"pushBitmap : " + std::to_string(bitmap->selfAddress),
                               "pushBitmap image : " + address.str(),
                               "pushBitmap image w,h: 12 34"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].level, "DEBUG");
    EXPECT_EQ(entries[i].file, "LBitmap.h");
    EXPECT_EQ(entries[i].line, 430 + i);
    EXPECT_EQ(entries[i].message, texts[i]);
  }
  lua_settop(lua.L(), 0);
}

// An appender that notes, for every entry, its line and whether the value on top
// of a Lua state has a metatable at that moment.
class MetatableProbe : public log4cplus::Appender {
 public:
  using Seen = std::vector<std::pair<int, bool>>;
  // Both pointers are borrowed: the state and the vector must outlive the time the probe is
  // attached to the logger.
  MetatableProbe(lua_State* L, Seen* seen) : L_(L), seen_(seen) {}
  // log4cplus needs this call in the destructor of each concrete appender, because close() is
  // virtual and can no longer be reached from the base destructor.
  ~MetatableProbe() override { destructorImpl(); }
  void close() override {}

 protected:
  // Runs inside the log statement, while pushBitmap has its new userdata on top of the stack.
  // lua_getmetatable pushes nothing when there is no metatable, so the pop is done only on success
  // and pushBitmap finds its stack unchanged.
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    const bool hasMetatable = lua_getmetatable(L_, -1) != 0;
    if (hasMetatable) lua_pop(L_, 1);
    seen_->emplace_back(event.getLine(), hasMetatable);
  }

 private:
  lua_State* L_;
  Seen* seen_;
};

// Until the metatable is set, collecting the object would not delete the image. The probe pins
// down that order: three entries without a metatable, then an object that has one.
TEST(PushBitmap, LogsItsLinesBeforeTheMetatableIsSet) {
  LuaHarness lua;
  LogCapture log(log4cplus::DEBUG_LOG_LEVEL);
  MetatableProbe::Seen seen;
  log4cplus::SharedAppenderPtr probe(new MetatableProbe(lua.L(), &seen));
  CommonLogger().addAppender(probe);
  pushBitmap(lua.L(), new BitmapBuffer(8, 8, BitmapBuffer::Gray));
  // Must come before the end of the test: the logger would otherwise keep an appender that points
  // to a dead vector and a closed state.
  CommonLogger().removeAppender(probe);
  EXPECT_EQ(seen, (MetatableProbe::Seen{{430, false}, {431, false}, {432, false}}));
  ASSERT_EQ(lua_gettop(lua.L()), 1);
  EXPECT_TRUE(lua_getmetatable(lua.L(), 1));  // set once the lines are written
  lua_settop(lua.L(), 0);
}

TEST(PushBitmap, DebugTextIsComposedOnlyWhenTheLevelIsEnabled) {
#if defined(LOG4CPLUS_MACRO_DISABLE_TLS)
  GTEST_SKIP() << "log statements compose in a stream of their own";
#else
  // The logging statements compose their text in the thread's macro stream; a
  // mark left in it survives exactly when nothing was composed.
  LuaHarness lua;
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    LogCapture log(enabled ? log4cplus::DEBUG_LOG_LEVEL : log4cplus::ERROR_LOG_LEVEL);
    log4cplus::tostringstream& stream = log4cplus::detail::get_macro_body_oss();
    stream << "untouched";
    pushBitmap(lua.L(), new BitmapBuffer(8, 9, BitmapBuffer::Gray));
    // Each statement clears the stream first, so after three of them only the last text is left,
    // here the one with the size 8 9.
    EXPECT_EQ(stream.str(), enabled ? "pushBitmap image w,h: 8 9" : "untouched");
    EXPECT_EQ(log.entries().size(), enabled ? 3u : 0u);
    lua_settop(lua.L(), 0);
  }
#endif
}

// A bare state has no "LBitmap" entry in its registry, so the userdata is left without a
// metatable. checkBitmap then raises, which is why it runs in a C function under lua_pcall.
TEST(PushBitmap, WithoutTheHostsMetatableTheObjectFailsTheCheck) {
  lua_State* L = luaL_newstate();
  auto* image = new BitmapBuffer(8, 8, BitmapBuffer::Gray);
  pushBitmap(L, image);
  EXPECT_FALSE(lua_getmetatable(L, 1));
  lua_pushcfunction(L, [](lua_State* S) {
    checkBitmap(S, 1);
    return 0;
  });
  // Passes a copy, because lua_pcall removes the function and its argument; the original stays at
  // index 1.
  lua_pushvalue(L, 1);
  EXPECT_NE(lua_pcall(L, 1, 0, 0), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("LBitmap expected"), std::string::npos);
  // Closing the state frees only the userdata block, so the delete below is the first and only one
  // for this image.
  lua_close(L);
  delete image;  // no finaliser: the image is still the test's
}

// A record that was not pushed has a selfAddress of 0. The second image is a local variable, so
// the temporary record around it must leave it alone.
TEST(LBitmapRecord, ResolutionOfNoImageIsZero) {
  LBitmap none(nullptr);
  EXPECT_EQ(none.resolution(), 0);
  EXPECT_EQ(none.selfAddress, 0);
  BitmapBuffer image(8, 8, BitmapBuffer::BW);
  image.SetResolution(300);
  EXPECT_EQ(LBitmap(&image).resolution(), 300);
}

// Gives checkBitmap a C function to raise from, so that the message has the form of an argument
// error and lands in lua_pcall.
int checkAtTop(lua_State* L) {
  LBitmap* bitmap = checkBitmap(L, -1);
  lua_pushboolean(L, bitmap != nullptr);
  return 1;
}

struct WrongValue {
  const char* label;
  const char* expression;
  const char* error;  // part of the argument error checkBitmap raises
};

void PrintTo(const WrongValue& v, std::ostream* out) {
  *out << v.expression;
}

class CheckBitmapRejects : public testing::TestWithParam<WrongValue> {};

TEST_P(CheckBitmapRejects, WithTheAuxiliaryLibrarysArgumentError) {
  LuaHarness lua;
  lua_State* L = lua.L();
  pushValue(lua, GetParam().expression);
  lua_pushcfunction(L, checkAtTop);
  // lua_pcall wants the function below its arguments, so the stack goes from value, function to
  // function, value.
  lua_insert(L, 1);
  testing::internal::CaptureStderr();
  ASSERT_NE(lua_pcall(L, 1, 1, 0), 0);
  // Nothing on standard error tells checkBitmap from toBitmap, which reports a wrong value there
  // and does not raise.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string error = lua_tostring(L, -1);
  EXPECT_NE(error.find("bad argument"), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// A value that is no userdata gets "userdata expected"; a userdata that fails gets "LBitmap
// expected". The three forged rows carry the host's real metatable and are still refused, at no
// size of their own and at 8 and 32 bytes, so the metatable alone is not enough to pass.
INSTANTIATE_TEST_SUITE_P(
    Values, CheckBitmapRejects,
    testing::Values(
        WrongValue{"Number", "42", "userdata expected, got number"},
        WrongValue{"String", "'text'", "userdata expected, got string"},
        WrongValue{"Nil", "nil", "userdata expected, got nil"},
        WrongValue{"Table", "{}", "userdata expected, got table"},
        WrongValue{"Boolean", "true", "userdata expected, got boolean"},
        WrongValue{"Function", "print", "userdata expected, got function"},
        WrongValue{"ForeignMetatable", "foreign()", "LBitmap expected, got userdata"},
        WrongValue{"ProxyWithMetatable", "newproxy(true)", "LBitmap expected, got userdata"},
        WrongValue{"ProxyWithout", "newproxy(false)", "LBitmap expected, got userdata"},
        WrongValue{"ForgedProxy", kForgedProxy, "LBitmap expected, got userdata"},
        WrongValue{"ForgedShortBlock", "forgedBlock(8)", "LBitmap expected, got userdata"},
        WrongValue{"ForgedLongBlock", "forgedBlock(32)", "LBitmap expected, got userdata"}),
    [](const testing::TestParamInfo<WrongValue>& info) { return info.param.label; });

// The integer below the bitmap makes a stack change visible: two values go in and two must remain,
// with the record still on top.
TEST(CheckBitmap, AGenuineLBitmapIsReturnedAndTheStackKept) {
  LuaHarness lua;
  lua.run("b = newBitmap(8, 8, 3)");
  lua_State* L = lua.L();
  lua_pushinteger(L, 1);
  lua_getglobal(L, "b");
  LBitmap* bitmap = checkBitmap(L, -1);
  EXPECT_EQ(bitmap, lua_touserdata(L, -1));
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(bitmap->GetBitmapBuffer(), lua.image("b"));
}

struct NotAnLBitmap {
  const char* label;
  const char* expression;
};

void PrintTo(const NotAnLBitmap& v, std::ostream* out) {
  *out << v.expression;
}

class ToBitmapReports : public testing::TestWithParam<NotAnLBitmap> {};

// Called outside any protected call: a raise here would end the test program.
TEST_P(ToBitmapReports, AnythingButAnLBitmapWithNullAndNeverRaises) {
  LuaHarness lua;
  LogCapture log(log4cplus::ERROR_LOG_LEVEL);
  pushValue(lua, GetParam().expression);
  testing::internal::CaptureStderr();
  EXPECT_EQ(toBitmap(lua.L(), -1), nullptr);
  // A wrong type, a foreign metatable and a forged block all get this one text, unlike the two
  // messages of checkBitmap.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error:##err_argumrnt_not_LBitmap##\n");
  EXPECT_EQ(lua_gettop(lua.L()), 1);
  const std::vector<LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Error:##err_argumrnt_not_LBitmap##");
  EXPECT_EQ(entries[0].line, 62);
}

INSTANTIATE_TEST_SUITE_P(Values, ToBitmapReports,
                         testing::Values(NotAnLBitmap{"Number", "42"},
                                         NotAnLBitmap{"String", "'text'"},
                                         NotAnLBitmap{"Nil", "nil"}, NotAnLBitmap{"Table", "{}"},
                                         NotAnLBitmap{"Function", "print"},
                                         NotAnLBitmap{"ForeignMetatable", "foreign()"},
                                         NotAnLBitmap{"ProxyWithMetatable", "newproxy(true)"},
                                         NotAnLBitmap{"ProxyWithout", "newproxy(false)"},
                                         NotAnLBitmap{"ForgedProxy", kForgedProxy},
                                         NotAnLBitmap{"ForgedShortBlock", "forgedBlock(8)"},
                                         NotAnLBitmap{"ForgedLongBlock", "forgedBlock(32)"}),
                         [](const testing::TestParamInfo<NotAnLBitmap>& info) {
                           return info.param.label;
                         });

// The returned pointer is the record inside the userdata, not a copy to delete; it stays valid
// here because the global b still refers to the object.
TEST(ToBitmap, AGenuineLBitmapWithoutReport) {
  LuaHarness lua;
  lua.run("b = newBitmap(8, 8, 5)");
  lua_getglobal(lua.L(), "b");
  testing::internal::CaptureStderr();
  LBitmap* bitmap = toBitmap(lua.L(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetBitmapBuffer(), lua.image("b"));
}

}  // namespace
