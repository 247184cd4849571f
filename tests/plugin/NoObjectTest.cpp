// The commands when checkBitmap yields no object: its report, then the
// command's FAIL, no library call and no result.  Built against the command
// sources with NoObjectSeam.h (see there).
#include <gtest/gtest.h>

#include "tests/plugin/CommandCase.h"

namespace {

// A userdata whose metatable the seam treats as "yields no object".
const char kMarked[] = "n = newproxy(true) debug.getregistry().NoObject = getmetatable(n)";
const char kReport[] = "Error:##err_argumrnt_not_LBitmap##";

CommandCase failed(const char* command, const char* args, const char* status) {
  return CommandCase(command, command, args).on(kMarked).saying({status}).reporting({kReport});
}

class NoObject : public testing::TestWithParam<CommandCase> {};

TEST_P(NoObject, ReportThenFail) {
  runCommandCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoObject,
    testing::Values(failed("HorizontalFlip", "n", "HorizontalFlip:FAIL"),
                    failed("VerticalFlip", "n", "VerticalFlip:FAIL"),
                    failed("Rotate", "n, 45", "Rotate:FAIL"),
                    failed("Resize", "n, 64, 32", "Resize:FAIL"), failed("ToBW", "n", "ToBW:FAIL"),
                    failed("ToGray", "n", "ToGray:FAIL"),
                    failed("ToIndexed", "n", "ToIndexed:FAIL"), failed("ToRGB", "n", "ToRGB:FAIL")),
    [](const testing::TestParamInfo<CommandCase>& info) { return commandCaseName(info.param); });

TEST(NoObjectSeam, OtherValuesStillMeetLuasOwnCheck) {
  runCommandCase(CommandCase("Genuine", "ToGray", "b")
                     .on("b = newBitmap(8, 8, 5)")
                     .saying({"ToGray:OK"})
                     .givingImage());
  runCommandCase(CommandCase("Foreign", "ToGray", "foreign()").raising("LBitmap expected"));
}

}  // namespace
