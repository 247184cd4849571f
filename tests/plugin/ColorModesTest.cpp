// ToBW, ToGray, ToIndexed and ToRGB: the dispatch table over every format, with
// the journal telling a library call from a copy, and the copy's failure path.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/plugin/CommandCase.h"

namespace {

struct Mode {
  const char* command;
  const char* library;  // the conversion it calls
};

const Mode kModes[] = {{"ToBW", "CreateBW"},
                       {"ToGray", "CreateGray"},
                       {"ToRGB", "CreateRGB"},
                       {"ToIndexed", "CreatePalette"}};

// What the dispatcher does with a format: the library's conversion, a copy, or null.
enum Action { Convert, Copy, Nothing };

struct Dispatch {
  int format;
  Action actions[4];  // in the order of kModes
};

const Dispatch kTable[] = {
    {3, {Convert, Convert, Copy, Convert}},     // RGB
    {4, {Nothing, Nothing, Nothing, Convert}},  // RGBA: a code none of the three handles
    {5, {Convert, Copy, Convert, Convert}},     // gray
    {6, {Copy, Convert, Convert, Convert}},     // black-and-white
    {8, {Convert, Convert, Convert, Convert}},  // indexed
};

std::vector<CommandCase> dispatchRows() {
  static std::deque<std::string> texts;  // the rows point into these; a deque keeps them in place
  std::vector<CommandCase> rows;
  for (const Dispatch& d : kTable) {
    for (int m = 0; m < 4; ++m) {
      const Mode& mode = kModes[m];
      const std::string command = mode.command;
      texts.push_back(command + "Format" + std::to_string(d.format));
      const char* label = texts.back().c_str();
      texts.push_back("b = newBitmap(9, 4, " + std::to_string(d.format) + ", 150)");
      const char* setup = texts.back().c_str();
      const Action action = d.actions[m];
      rows.push_back(CommandCase{label,
                                 setup,
                                 nullptr,
                                 mode.command,
                                 "b",
                                 nullptr,
                                 {command + (action == Nothing ? ":FALSE" : ":OK")},
                                 {},
                                 {},
                                 action != Nothing,
                                 action == Copy ? "sameImage(result, b)" : nullptr});
      if (action == Convert) rows.back().journal = {mode.library};
    }
  }
  return rows;
}

class ColorModes : public testing::TestWithParam<CommandCase> {};

TEST_P(ColorModes, Row) {
  runCommandCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Dispatch, ColorModes, testing::ValuesIn(dispatchRows()),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                           return commandCaseName(info.param);
                         });

const char kRGB[] = "b = newBitmap(9, 4, 3)";
const char kGray[] = "b = newBitmap(9, 4, 5)";
const char kBW[] = "b = newBitmap(9, 4, 6)";

INSTANTIATE_TEST_SUITE_P(
    Failures, ColorModes,
    testing::Values(
        // A copy that throws: the dispatcher's labelled FAIL, then the command's FALSE.
        CommandCase{"ToBWCopyFails",
                    kBW,
                    "copy",
                    "ToBW",
                    "b",
                    nullptr,
                    {"ColorCorrection:FAIL - Memory full", "ToBW:FALSE"},
                    {},
                    {},
                    false,
                    nullptr},
        CommandCase{"ToGrayCopyFails",
                    kGray,
                    "copy",
                    "ToGray",
                    "b",
                    nullptr,
                    {"toGray:FAIL - Memory full", "ToGray:FALSE"},
                    {},
                    {},
                    false,
                    nullptr},
        CommandCase{"ToRGBCopyFails",
                    kRGB,
                    "copy",
                    "ToRGB",
                    "b",
                    nullptr,
                    {"toRGB:FAIL - Memory full", "ToRGB:FALSE"},
                    {},
                    {},
                    false,
                    nullptr},
        // The library's null: FALSE.
        CommandCase{"ToBWNull",
                    kRGB,
                    "null",
                    "ToBW",
                    "b",
                    nullptr,
                    {"ToBW:FALSE"},
                    {"CreateBW"},
                    {},
                    false,
                    nullptr},
        CommandCase{"ToGrayNull",
                    kBW,
                    "null",
                    "ToGray",
                    "b",
                    nullptr,
                    {"ToGray:FALSE"},
                    {"CreateGray"},
                    {},
                    false,
                    nullptr},
        CommandCase{"ToRGBNull",
                    kGray,
                    "null",
                    "ToRGB",
                    "b",
                    nullptr,
                    {"ToRGB:FALSE"},
                    {"CreateRGB"},
                    {},
                    false,
                    nullptr},
        CommandCase{"ToIndexedNull",
                    kRGB,
                    "null",
                    "ToIndexed",
                    "b",
                    nullptr,
                    {"ToIndexed:FALSE"},
                    {"CreatePalette"},
                    {},
                    false,
                    nullptr},
        // The bitmap is the last argument; values in front are ignored.
        CommandCase{"LeadingIgnored",
                    kRGB,
                    nullptr,
                    "ToGray",
                    "1, 'x', b",
                    nullptr,
                    {"ToGray:OK"},
                    {"CreateGray"},
                    {},
                    true,
                    nullptr},
        // Wrong type or metatable: the Lua error, no status.
        CommandCase{"TrailingValue",
                    kRGB,
                    nullptr,
                    "ToIndexed",
                    "b, 1",
                    "got number",
                    {},
                    {},
                    {},
                    false,
                    nullptr},
        CommandCase{
            "NoArgument", kRGB, nullptr, "ToBW", "", "got no value", {}, {}, {}, false, nullptr},
        CommandCase{"Foreign",
                    kRGB,
                    nullptr,
                    "ToRGB",
                    "foreign()",
                    "LBitmap expected",
                    {},
                    {},
                    {},
                    false,
                    nullptr},
        CommandCase{"String",
                    kRGB,
                    nullptr,
                    "ToGray",
                    "'b'",
                    "userdata expected, got string",
                    {},
                    {},
                    {},
                    false,
                    nullptr}),
    [](const testing::TestParamInfo<CommandCase>& info) { return commandCaseName(info.param); });

}  // namespace
