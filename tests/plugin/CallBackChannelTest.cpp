// The callback channel: outOK, outFALSE, both outFAIL, and LuaCallBack's chunk,
// its length limit, the Lua side's failures, the stack top and the lock.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include "Source/Include/OutputStuff.h"
#include "transform/CommonLogger.h"
#include "tests/plugin/BudgetState.h"
#include "tests/plugin/LuaHarness.h"

namespace {

using Messages = std::vector<std::string>;

struct StatusCase {
  const char* label;
  void (*send)(lua_State*);
  const char* expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << testing::PrintToString(std::string(c.expected));
}

class StatusMessages : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusMessages, ReachCallBackAsNamePlusSuffix) {
  LuaHarness lua;
  GetParam().send(lua.L());
  EXPECT_EQ(lua.takeMessages(), Messages{GetParam().expected});
  EXPECT_EQ(lua_gettop(lua.L()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusMessages,
    testing::Values(
        StatusCase{"OK", [](lua_State* L) { outOK(L, "Resize"); }, "Resize:OK"},
        StatusCase{"FALSE", [](lua_State* L) { outFALSE(L, "Rotate"); }, "Rotate:FALSE"},
        StatusCase{"FAIL", [](lua_State* L) { outFAIL(L, "ToBW"); }, "ToBW:FAIL"},
        StatusCase{"FailDetail", [](lua_State* L) { outFAIL(L, "ColorCorrection", "Memory full"); },
                   "ColorCorrection:FAIL - Memory full"},
        StatusCase{"EmptyNameOK", [](lua_State* L) { outOK(L, ""); }, ":OK"},
        StatusCase{"EmptyNameFALSE", [](lua_State* L) { outFALSE(L, ""); }, ":FALSE"},
        StatusCase{"EmptyNameFAIL", [](lua_State* L) { outFAIL(L, ""); }, ":FAIL"},
        StatusCase{"EmptyDetail", [](lua_State* L) { outFAIL(L, "toRGB", ""); }, "toRGB:FAIL - "}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.label; });

// The chunk holds 2000 bytes: prefix 44, message, closing 4, NUL.
constexpr int kChunkLimit = 2000 - 49;

struct LengthCase {
  const char* label;
  int overLimit;  // message length minus the chunk limit
  int reports;    // "String too long" reports
  bool delivered;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
  *out << "limit " << (c.overLimit < 0 ? "- " : "+ ")
       << (c.overLimit < 0 ? -c.overLimit : c.overLimit) << ": " << c.reports
       << (c.reports == 1 ? " report, " : " reports, ")
       << (c.delivered ? "delivered" : "not delivered");
}

class ChunkLimit : public testing::TestWithParam<LengthCase> {};

TEST_P(ChunkLimit, LongMessagesAreReportedAndNotDelivered) {
  const LengthCase& c = GetParam();
  LuaHarness lua;
  LogCapture log(log4cplus::ERROR_LOG_LEVEL);
  const std::string message(kChunkLimit + c.overLimit, 'm');
  testing::internal::CaptureStderr();
  LuaCallBack(lua.L(), message.c_str());
  const std::string err = testing::internal::GetCapturedStderr();

  std::string expectedErr;
  for (int i = 0; i < c.reports; ++i) expectedErr += "Error:String too long\n";
  EXPECT_EQ(err, expectedErr);
  const std::vector<LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), static_cast<size_t>(c.reports));
  for (const LogEntry& e : entries) {
    EXPECT_EQ(e.level, "ERROR");
    EXPECT_EQ(e.file, "OutputStuff.h");
    EXPECT_EQ(e.line, 62);
    EXPECT_EQ(e.message, "Error:String too long");
  }
  EXPECT_EQ(lua.takeMessages(), c.delivered ? Messages{message} : Messages{});
  EXPECT_EQ(lua_gettop(lua.L()), 0);
  EXPECT_TRUE(lockIsFree());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkLimit,
    testing::Values(LengthCase{"OneUnder", -1, 0, true}, LengthCase{"AtTheLimit", 0, 0, true},
                    LengthCase{"OneOver", 1, 1, false}, LengthCase{"FourOver", 4, 1, false},
                    LengthCase{"FiveOver", 5, 2, false}, LengthCase{"SixtyOver", 60, 2, false}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.label; });

TEST(StatusMessageCut, ANameTooLongIsCutTo1999AndThenFailsInTheChunk) {
  LuaHarness lua;
  const std::string name(2500, 'n');
  testing::internal::CaptureStderr();
  outOK(lua.L(), name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error:String too long\nError:String too long\n");
  EXPECT_TRUE(lua.takeMessages().empty());
}

// An appender that notes, for every entry, whether another thread could take
// the Lua lock at that moment.
class LockProbe : public log4cplus::Appender {
 public:
  explicit LockProbe(std::vector<bool>* free) : free_(free) {}
  ~LockProbe() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent&) override {
    free_->push_back(lockIsFree(200));
  }

 private:
  std::vector<bool>* free_;
};

// The overflow reports are made while the channel holds the lock.
TEST(ChunkLimitReport, IsMadeUnderTheLock) {
  LuaHarness lua;
  LogCapture log(log4cplus::ERROR_LOG_LEVEL);
  std::vector<bool> free;
  log4cplus::SharedAppenderPtr probe(new LockProbe(&free));
  CommonLogger().addAppender(probe);
  const std::string message(kChunkLimit + 5, 'm');
  testing::internal::CaptureStderr();
  LuaCallBack(lua.L(), message.c_str());
  testing::internal::GetCapturedStderr();
  CommonLogger().removeAppender(probe);
  EXPECT_EQ(free, (std::vector<bool>{false, false}));
  EXPECT_TRUE(lockIsFree());
}

// The message functions add their suffix and nothing else: a name (and detail)
// that brings the message exactly to the chunk limit arrives whole; one more
// character is over it; a name or detail past the 2000-byte buffer is cut and
// then does not fit the chunk either.
enum class Sender { OK, FALSE, FAIL, FailDetail };

struct CompositionCase {
  const char* label;
  Sender sender;
  int nameLength;
  int detailLength;  // for FailDetail
  int reports;       // "String too long" reports
  bool delivered;
};

void PrintTo(const CompositionCase& c, std::ostream* out) {
  const char* names[] = {"outOK", "outFALSE", "outFAIL", "outFAIL"};
  *out << names[static_cast<int>(c.sender)] << " with a name of " << c.nameLength;
  if (c.sender == Sender::FailDetail) *out << " and a detail of " << c.detailLength;
}

class StatusComposition : public testing::TestWithParam<CompositionCase> {};

TEST_P(StatusComposition, FitsTheChunkOrIsReported) {
  const CompositionCase& c = GetParam();
  LuaHarness lua;
  const std::string name(c.nameLength, 'n');
  const std::string detail(c.detailLength, 'd');
  std::string expected = name;
  testing::internal::CaptureStderr();
  switch (c.sender) {
    case Sender::OK:
      outOK(lua.L(), name.c_str());
      expected += ":OK";
      break;
    case Sender::FALSE:
      outFALSE(lua.L(), name.c_str());
      expected += ":FALSE";
      break;
    case Sender::FAIL:
      outFAIL(lua.L(), name.c_str());
      expected += ":FAIL";
      break;
    case Sender::FailDetail:
      outFAIL(lua.L(), name.c_str(), detail.c_str());
      expected += ":FAIL - " + detail;
      break;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::string expectedErr;
  for (int i = 0; i < c.reports; ++i) expectedErr += "Error:String too long\n";
  EXPECT_EQ(err, expectedErr);
  EXPECT_EQ(lua.takeMessages(), c.delivered ? Messages{expected} : Messages{});
  EXPECT_EQ(lua_gettop(lua.L()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusComposition,
    testing::Values(
        CompositionCase{"OKAtTheLimit", Sender::OK, kChunkLimit - 3, 0, 0, true},
        CompositionCase{"OKOneOver", Sender::OK, kChunkLimit - 2, 0, 1, false},
        CompositionCase{"FALSEAtTheLimit", Sender::FALSE, kChunkLimit - 6, 0, 0, true},
        CompositionCase{"FALSEOneOver", Sender::FALSE, kChunkLimit - 5, 0, 1, false},
        CompositionCase{"FAILAtTheLimit", Sender::FAIL, kChunkLimit - 5, 0, 0, true},
        CompositionCase{"FAILOneOver", Sender::FAIL, kChunkLimit - 4, 0, 1, false},
        CompositionCase{"DetailAtTheLimit", Sender::FailDetail, 100, kChunkLimit - 108, 0, true},
        CompositionCase{"DetailOneOver", Sender::FailDetail, 100, kChunkLimit - 107, 1, false},
        CompositionCase{"DetailPastTheBuffer", Sender::FailDetail, 10, 2500, 2, false},
        CompositionCase{"NamePastTheBufferWithDetail", Sender::FailDetail, 2500, 10, 2, false},
        CompositionCase{"NameFillsTheBuffer", Sender::FAIL, 1999, 0, 2, false}),
    [](const testing::TestParamInfo<CompositionCase>& info) { return info.param.label; });

// What the script's CallBack does, and what must follow from it on the C side:
// the stack as it was and the lock free, whatever happened in Lua.
struct CallBackCase {
  const char* label;
  const char* script;  // defines CallBack (and whatever it needs)
  const char* check;   // a Lua expression that must be true afterwards
};

void PrintTo(const CallBackCase& c, std::ostream* out) {
  *out << "then " << c.check;
}

class CallBackBehaviour : public testing::TestWithParam<CallBackCase> {};

TEST_P(CallBackBehaviour, StackTopRestoredAndLockReleased) {
  const CallBackCase& c = GetParam();
  LuaHarness lua;
  lua.run("b = newBitmap(8, 8, 3)");
  lua.run(c.script);
  lua_State* L = lua.L();
  lua_pushinteger(L, 11);
  lua_pushstring(L, "kept");
  lua_pushboolean(L, 1);
  testing::internal::CaptureStderr();
  LuaCallBack(L, "Probe:OK");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(lua_tointeger(L, 1), 11);
  EXPECT_STREQ(lua_tostring(L, 2), "kept");
  EXPECT_TRUE(lua_toboolean(L, 3));
  lua_settop(L, 0);
  EXPECT_TRUE(lockIsFree());
  EXPECT_EQ(lua.eval(c.check), "true") << c.check;
  EXPECT_EQ(err, "");  // failures on the Lua side are dropped, not reported
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallBackBehaviour,
    testing::Values(
        CallBackCase{"NoCallBack", "CallBack = nil", "CallBack == nil"},
        CallBackCase{"CallBackNotAFunction", "CallBack = {}", "type(CallBack) == 'table'"},
        CallBackCase{"ReturnsNothing", "function CallBack(m) got = m end", "got == 'Probe:OK'"},
        CallBackCase{"RaisesAnError", "function CallBack(m) got = m; error('boom') end",
                     "got == 'Probe:OK'"},
        CallBackCase{"ReturnsANativeFunction", "function CallBack(m) got = m; return print end",
                     "got == 'Probe:OK'"},
        CallBackCase{"ReturnsALuaFunctionRunAsCoroutine",
                     "function CallBack(m) return function(...) order = (got or '') .. 'co';"
                     " args = select('#', ...); inside = coroutine.running() ~= nil end end",
                     "order == 'co' and args == 0 and inside"},
        CallBackCase{"CoroutineRaises",
                     "function CallBack(m) return function() ran = true; error('x') end end",
                     "ran == true"},
        CallBackCase{"CoroutineYieldsAndIsNotResumedAgain",
                     "function CallBack(m) return function() step = 1; coroutine.yield();"
                     " step = 2 end end",
                     "step == 1"},
        CallBackCase{"CallsACommandAgain",
                     "function CallBack(m) if not m:find(':%', 1, true) then seen = (seen or '') "
                     ".. m .. ';' end"
                     " if m == 'Probe:OK' then flipped = HorizontalFlip(b) end end",
                     "seen == 'Probe:OK;HorizontalFlip:OK;' and flipped ~= nil"},
        CallBackCase{"CallsACommandThatRaises",
                     "function CallBack(m) before = true; Rotate(90); after = true end",
                     "before == true and after == nil"},
        CallBackCase{"RunsUnderTheLock", "function CallBack(m) held = not lockFree() end",
                     "held == true"}),
    [](const testing::TestParamInfo<CallBackCase>& info) { return info.param.label; });

}  // namespace

namespace {

// The message goes into the chunk unescaped: one that is not a plain text of the
// library (a quote, a line break) breaks the chunk's compile, and is dropped
// without a report, the stack and the lock as they were.
TEST(ChunkText, AMessageThatBreaksTheChunkIsDroppedQuietly) {
  LuaHarness lua;
  for (const char* message : {"it's", "two\nlines", "back\\"}) {
    SCOPED_TRACE(message);
    testing::internal::CaptureStderr();
    LuaCallBack(lua.L(), message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lua.takeMessages().empty());
    EXPECT_EQ(lua_gettop(lua.L()), 0);
    EXPECT_TRUE(lockIsFree());
  }
}

// Lua runs out of memory at every point of a message in turn: compiling the
// chunk, calling CallBack, inside CallBack, making the coroutine.  Each time the
// failure is dropped without a report, the stack is as it was and the lock is
// free; with enough memory the message arrives.
TEST(ChunkMemory, RunningOutOfMemoryIsDroppedQuietly) {
  LogCapture log(log4cplus::ERROR_LOG_LEVEL);
  int dropped = 0;
  for (size_t budget = 0;; budget += 16) {
    SCOPED_TRACE(budget);
    BudgetState state;
    lua_State* L = state.L();
    ASSERT_EQ(luaL_dostring(L,
                            "got = {} function CallBack(m)"
                            " got[#got + 1] = m .. '!' return function() ran = m end end"),
              0);
    lua_pushinteger(L, 7);
    state.limit(budget);
    testing::internal::CaptureStderr();
    LuaCallBack(L, "Probe:OK");
    const std::string err = testing::internal::GetCapturedStderr();
    state.unlimited();
    EXPECT_EQ(err, "");
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 7);
    EXPECT_TRUE(lockIsFree());
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "delivered = got[1] == 'Probe:OK!' and ran == 'Probe:OK'"), 0);
    lua_getglobal(L, "delivered");
    const bool delivered = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (delivered) break;
    ++dropped;
    ASSERT_LT(budget, 100000u) << "the message never fitted";
  }
  EXPECT_GT(dropped, 0);
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
