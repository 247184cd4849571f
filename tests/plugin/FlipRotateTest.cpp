// HorizontalFlip, VerticalFlip and Rotate: the stack reading, the statuses and
// the library calls, row by row.
#include <string>

#include <gtest/gtest.h>

#include "tests/plugin/CommandCase.h"

namespace {

const char kB[] = "b = newBitmap(16, 8, 3, 72)";
const char kNotLBitmap[] = "userdata expected";

// A call on b that makes a new image: OK, the library call, one new LBitmap.
CommandCase made(const char* label, const char* command, const char* args, const char* call) {
  return CommandCase(label, command, args)
      .on(kB)
      .saying({std::string(command) + ":OK"})
      .calling({call})
      .givingImage();
}

// A call on b that reaches the library, made to give null: FALSE, never FAIL.
CommandCase libraryNull(const char* label, const char* command, const char* args,
                        const char* call) {
  return CommandCase(label, command, args)
      .on(kB)
      .withFault("null")
      .saying({std::string(command) + ":FALSE"})
      .calling({call});
}

// Rotate without a numeric angle on top: FALSE, nothing examined.
CommandCase noAngle(const char* label, const char* args) {
  return CommandCase(label, "Rotate", args).on(kB).saying({"Rotate:FALSE"});
}

// A call whose bitmap argument is of the wrong type or metatable: the Lua error,
// no status, no library call.
CommandCase raises(const char* label, const char* command, const char* args, const char* error) {
  return CommandCase(label, command, args).on(kB).raising(error);
}

class FlipRotate : public testing::TestWithParam<CommandCase> {};

TEST_P(FlipRotate, Row) {
  runCommandCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlipRotate,
    testing::Values(
        made("HorizontalFlip", "HorizontalFlip", "b", "CreateFlipH"),
        made("VerticalFlip", "VerticalFlip", "b", "CreateFlipV"),
        made("Rotate", "Rotate", "b, 45", "CreateRotated 45"),
        made("RotateAngleUnchanged", "Rotate", "b, -720.25", "CreateRotated -720.25"),
        made("RotateNumericString", "Rotate", "b, ' 30 '", "CreateRotated 30"),
        made("RotateLeadingValuesIgnored", "Rotate", "'x', b, 45", "CreateRotated 45"),
        made("FlipLeadingValuesIgnored", "VerticalFlip", "1, {}, b", "CreateFlipV"),
        // The resolution is the library's: the command does not set it.
        made("FlipLeavesTheResolutionToTheLibrary", "HorizontalFlip", "b", "CreateFlipH")
            .withFault("resolution")
            .holding("resolutionOf(result) == 0"),
        made("RotateLeavesTheResolutionToTheLibrary", "Rotate", "b, 90", "CreateRotated 90")
            .withFault("resolution")
            .holding("resolutionOf(result) == 0"),
        libraryNull("HorizontalFlipNull", "HorizontalFlip", "b", "CreateFlipH"),
        libraryNull("VerticalFlipNull", "VerticalFlip", "b", "CreateFlipV"),
        libraryNull("RotateNull", "Rotate", "b, 90", "CreateRotated 90"),
        noAngle("RotateNoAngle", "b"), noAngle("RotateWordAngle", "b, 'ninety'"),
        noAngle("RotateNothing", ""), noAngle("RotateAngleNotExamined", "{}, nil"),
        raises("RotateAngleOnly", "Rotate", "90", "got no value"),
        raises("RotateAngleOverNumber", "Rotate", "b, 1, 90",
               "bad argument #2 to 'Rotate' (userdata expected, got number)"),
        raises("FlipTrailingNumber", "HorizontalFlip", "b, 1", kNotLBitmap),
        raises("FlipNothing", "VerticalFlip", "", "got no value"),
        raises("FlipForeignUserdata", "HorizontalFlip", "foreign()", "LBitmap expected"),
        raises("RotateForeignUserdata", "Rotate", "foreign(), 10", "LBitmap expected"),
        raises("FlipTable", "VerticalFlip", "{}", kNotLBitmap)),
    [](const testing::TestParamInfo<CommandCase>& info) { return commandCaseName(info.param); });

}  // namespace
