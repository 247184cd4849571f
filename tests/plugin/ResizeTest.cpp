// Resize: the stack reading order, the size limits (in the full width of
// lua_Integer), the quality names, and the statuses, row by row.
#include <gtest/gtest.h>

#include "tests/plugin/CommandCase.h"

namespace {

const char kB[] = "b = newBitmap(16, 8, 3, 300)";
const char kOK[] = "Resize:OK";
const char kFAIL[] = "Resize:FAIL";
const char kLarge[] = "Error:##err_image_too_large##";
const char kSmall[] = "Error:##err_image_too_small##";

// A resize that makes the image: OK, the library call, one new LBitmap with the
// source's resolution.
CommandCase made(const char* label, const char* args, const char* call) {
  return CommandCase(label, "Resize", args)
      .on(kB)
      .saying({kOK})
      .calling({call})
      .givingImage()
      .holding("resolutionOf(result) == 300");
}
// A resize that reaches the library, made to give null at once: FALSE.
CommandCase reached(const char* label, const char* args, const char* call) {
  return CommandCase(label, "Resize", args)
      .on(kB)
      .withFault("null")
      .saying({"Resize:FALSE"})
      .calling({call});
}
// Sizes out of the limits: the report, then FAIL; the library is not called.
CommandCase rejected(const char* label, const char* args, const char* error) {
  return CommandCase(label, "Resize", args).on(kB).saying({kFAIL}).reporting({error});
}
// Arguments of the wrong type: the Lua error, nothing else.
CommandCase raises(const char* label, const char* args, const char* error) {
  return CommandCase(label, "Resize", args).on(kB).raising(error);
}

class Resize : public testing::TestWithParam<CommandCase> {};

TEST_P(Resize, Row) {
  runCommandCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Resize,
    testing::Values(
        made("Smallest", "b, 8, 8", "CreateResized 8 8 2 true false"),
        made("ScriptOrder", "b, 640, 480", "CreateResized 640 480 2 true false"),
        // At the limits the library is reached; it is made to give null at once,
        // so that no image of 400,000,000 pixels is made here.
        reached("ProductAtLimit", "b, 40000, 10000", "CreateResized 40000 10000 2 true false"),
        reached("ProductAtLimitOtherWay", "b, 10000, 40000",
                "CreateResized 10000 40000 2 true false"),
        made("SideAtLimit", "b, 40000, 8", "CreateResized 40000 8 2 true false"),
        made("FractionsTruncated", "b, 640.9, '480.5'", "CreateResized 640 480 2 true false"),
        rejected("FirstTooSmall", "b, 7, 8", kSmall), rejected("SecondTooSmall", "b, 8, 7", kSmall),
        rejected("ZeroTooSmall", "b, 0, 100", kSmall),
        rejected("ProductOneOver", "b, 40000, 10001", kLarge),
        rejected("ProductOneOverOtherWay", "b, 10001, 40000", kLarge),
        rejected("FirstOverSide", "b, 40001, 8", kLarge),
        rejected("SecondOverSide", "b, 8, 40001", kLarge),
        rejected("ProductJustOver", "b, 20001, 20000", kLarge),
        rejected("NegativesProductFirst", "b, -20001, -20000", kLarge),
        rejected("NegativeBesideValid", "b, -40000, 8", kSmall),
        rejected("ValidBesideNegative", "b, 640, -1", kSmall),
        // Beyond 32 bits: no wrap into the limits.
        rejected("WrapsTo8First", "b, 4294967304, 8", kLarge),
        rejected("WrapsTo8Second", "b, 8, 4294967304", kLarge),
        rejected("NegativeWrapsTo8", "b, -4294967288, 8", kSmall),
        rejected("ProductBeyond64Bits", "b, 4294967297, 4294967297", kLarge),
        rejected("HugeNegatives", "b, -2^62, -2^62", kLarge),
        rejected("HugeMixed", "b, -2^62, 2^62", kLarge), rejected("Lowest", "b, -2^63, 8", kSmall),
        // Beyond lua_Integer: held at the end of its range, so huge is too large.
        rejected("FirstBeyondTheType", "b, 2^63, 8", kLarge),
        rejected("SecondBeyondTheType", "b, 8, 1e19", kLarge),
        rejected("FarBeyondTheType", "b, 1e300, 8", kLarge),
        rejected("Infinite", "b, 8, 1/0", kLarge),
        rejected("NegativeInfinite", "b, -1/0, 8", kSmall),
        rejected("BelowTheType", "b, -1e300, 8", kSmall),
        rejected("NotANumberIsZero", "b, 0/0, 8", kSmall),
        // The sizes are judged before the bitmap is looked at.
        rejected("TrailingNumberTakenAsSecond", "b, 640, 480, 5", kSmall),
        rejected("OversizedWithoutBitmap", "'not a bitmap', 50000, 50000", kLarge),
        rejected("OversizedWithNothingBelow", "50000, 50000", kLarge)),
    [](const testing::TestParamInfo<CommandCase>& info) { return commandCaseName(info.param); });

INSTANTIATE_TEST_SUITE_P(
    Qualities, Resize,
    testing::Values(made("Bad", "b, 64, 32, 'Bad'", "CreateResized 64 32 0 true false"),
                    made("Good", "b, 640, 480, 'Good'", "CreateResized 640 480 1 true false"),
                    made("Best", "b, 64, 32, 'Best'", "CreateResized 64 32 2 true false"),
                    made("Default", "b, 64, 32", "CreateResized 64 32 2 true false"),
                    made("CaseMatters", "b, 64, 32, 'good'", "CreateResized 64 32 2 true false"),
                    made("Empty", "b, 64, 32, ''", "CreateResized 64 32 2 true false"),
                    made("OtherWord", "b, 64, 32, 'Fast'", "CreateResized 64 32 2 true false"),
                    made("NilQuality", "b, 64, 32, nil", "CreateResized 64 32 2 true false"),
                    made("BooleanQuality", "b, 64, 32, true", "CreateResized 64 32 2 true false"),
                    made("TableQuality", "b, 64, 32, {}", "CreateResized 64 32 2 true false")),
    [](const testing::TestParamInfo<CommandCase>& info) { return commandCaseName(info.param); });

INSTANTIATE_TEST_SUITE_P(
    Failures, Resize,
    testing::Values(
        reached("LibraryNull", "b, 64, 32", "CreateResized 64 32 2 true false"),
        // The resolution is the command's own doing, not left to the library.
        made("ResolutionSetByTheCommand", "b, 64, 32", "CreateResized 64 32 2 true false")
            .withFault("resolution"),
        // An argument error names the argument's own position, as Lua's own do.
        raises("SizeNotANumber", "b, 'wide', 480",
               "bad argument #2 to 'Resize' (number expected, got string)"),
        raises("SecondNotANumber", "b, 640, 'high', 'Good'",
               "bad argument #3 to 'Resize' (number expected, got string)"),
        raises("SizeIsATable", "b, 640, {}",
               "bad argument #1 to 'Resize' (number expected, got userdata)"),
        raises("NoArguments", "", "bad argument #1 to 'Resize' (number expected, got no value)"),
        raises("BitmapOnly", "b", "bad argument #1 to 'Resize' (number expected, got no value)"),
        raises("OneSize", "b, 640", "bad argument #1 to 'Resize' (number expected, got userdata)"),
        raises("ForeignBitmap", "foreign(), 640, 480", "LBitmap expected, got userdata"),
        raises("NumberForBitmap", "1, 640, 480",
               "bad argument #1 to 'Resize' (userdata expected, got number)"),
        raises("NothingForBitmap", "640, 480",
               "bad argument #1 to 'Resize' (userdata expected, got no value)"),
        raises("ArgumentsInFront", "{}, {}, 'big', 300",
               "bad argument #3 to 'Resize' (number expected, got string)")),
    [](const testing::TestParamInfo<CommandCase>& info) { return commandCaseName(info.param); });

}  // namespace
