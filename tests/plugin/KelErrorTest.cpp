// kelError: one line on standard error and one ERROR entry in the log, naming
// the header's line 62 (no detail) or 69 (with a detail).
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/loggingmacros.h>

#include "Source/Include/OutputStuff.h"
#include "tests/plugin/LuaHarness.h"

namespace {

// stderrLine is given without its newline: the test adds "\n" for standard error and compares the
// bare text with the log message.
struct ErrorCase {
  const char* label;
  const char* message;
  const char* detail;  // may be null
  std::string stderrLine;
  int logLine;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << "kelError(" << testing::PrintToString(std::string(c.message)) << ", "
       << (c.detail ? testing::PrintToString(std::string(c.detail)) : "null") << ") at line "
       << c.logLine;
}

class KelError : public testing::TestWithParam<ErrorCase> {};

TEST_P(KelError, WritesTheLineAndLogsTheSameTextAtItsLine) {
  const ErrorCase& c = GetParam();
  // The logger must already write to the temporary file, at ERROR, when kelError runs; entries()
  // then reads that file back.
  LogCapture log(log4cplus::ERROR_LOG_LEVEL);
  testing::internal::CaptureStderr();
  kelError(c.message, c.detail);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrLine + "\n");
  const std::vector<LogEntry> entries = log.entries();
  // Stops here on a wrong count, since the checks below index entries[0].
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "ERROR");
  EXPECT_EQ(entries[0].file, "OutputStuff.h");
  EXPECT_EQ(entries[0].line, c.logLine);
  EXPECT_EQ(entries[0].message, c.stderrLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelError,
    testing::Values(ErrorCase{"NoDetail", "String too long", nullptr, "Error:String too long", 62},
                    ErrorCase{"MessageBlanksKept", "  spaced\t", nullptr, "Error:  spaced\t", 62},
                    ErrorCase{"DetailTrimmed", "bad", " \t detail text \t ",
                              "Error:bad \"detail text\"", 69},
                    ErrorCase{"EmptyDetail", "bad", "", "Error:bad \"\"", 69},
                    ErrorCase{"BlankDetail", "bad", " \t ", "Error:bad \"\"", 69},
                    ErrorCase{"MessageKeptDetailTrimmed", " m ", " d ", "Error: m  \"d\"", 69}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.label; });

// Both forms, without and with a detail, still reach standard error, so that output does not
// depend on the log threshold.
TEST(KelErrorLogOff, WritesOnlyTheStandardErrorLine) {
  LogCapture log(log4cplus::OFF_LOG_LEVEL);
  testing::internal::CaptureStderr();
  kelError("##err_image_too_small##", nullptr);
  kelError("##err_image_too_small##", "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error:##err_image_too_small##\nError:##err_image_too_small## \"x\"\n");
  EXPECT_TRUE(log.entries().empty());
}

TEST(KelErrorLogOff, ComposesNoLogText) {
#if defined(LOG4CPLUS_MACRO_DISABLE_TLS)
  GTEST_SKIP() << "log statements compose in a stream of their own";
#else
  // The log text is composed in the thread's macro stream; a mark left there
  // survives exactly when nothing was composed.
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    LogCapture log(enabled ? log4cplus::ERROR_LOG_LEVEL : log4cplus::OFF_LOG_LEVEL);
    log4cplus::tostringstream& stream = log4cplus::detail::get_macro_body_oss();
    stream << "untouched";
    testing::internal::CaptureStderr();
    kelError("m", "d");
    // Ends the capture only to keep the line out of the test output; its text is checked above.
    testing::internal::GetCapturedStderr();
    // At ERROR the mark is replaced, not appended to, because the statement clears the stream
    // before it composes.
    EXPECT_EQ(stream.str(), enabled ? "Error:m \"d\"" : "untouched");
  }
#endif
}

}  // namespace
