// ToBW, ToGray, ToIndexed and ToRGB: the dispatch table over every format, with
// the journal telling a library call from a copy, and the copy's failure path.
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

// One row per format and mode: the action decides the status, the library call
// (a conversion's only), and whether the result must be an equal copy.
std::vector<CommandCase> dispatchRows() {
  std::vector<CommandCase> rows;
  for (const Dispatch& d : kTable) {
    for (int m = 0; m < 4; ++m) {
      const Mode& mode = kModes[m];
      const std::string command = mode.command;
      const Action action = d.actions[m];
      CommandCase row(command + "Format" + std::to_string(d.format), command, "b");
      row.on("b = newBitmap(9, 4, " + std::to_string(d.format) + ", 150)");
      if (action == Nothing) {
        row.saying({command + ":FALSE"});
      } else {
        row.saying({command + ":OK"}).givingImage();
      }
      if (action == Convert) row.calling({mode.library});
      if (action == Copy) row.holding("sameImage(result, b)");
      rows.push_back(row);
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

// A copy that throws: the dispatcher's labelled FAIL, then the command's FALSE.
CommandCase copyFails(const char* command, const char* setup, const char* label) {
  return CommandCase(std::string(command) + "CopyFails", command, "b")
      .on(setup)
      .withFault("copy")
      .saying({std::string(label) + ":FAIL - Memory full", std::string(command) + ":FALSE"});
}

// The library's null: FALSE.
CommandCase libraryNull(const char* command, const char* setup, const char* call) {
  return CommandCase(std::string(command) + "Null", command, "b")
      .on(setup)
      .withFault("null")
      .saying({std::string(command) + ":FALSE"})
      .calling({call});
}

// Wrong type or metatable: the Lua error, no status.
CommandCase raises(const char* label, const char* command, const char* args, const char* error) {
  return CommandCase(label, command, args).on(kRGB).raising(error);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ColorModes,
    testing::Values(copyFails("ToBW", kBW, "ColorCorrection"), copyFails("ToGray", kGray, "toGray"),
                    copyFails("ToRGB", kRGB, "toRGB"), libraryNull("ToBW", kRGB, "CreateBW"),
                    libraryNull("ToGray", kBW, "CreateGray"),
                    libraryNull("ToRGB", kGray, "CreateRGB"),
                    libraryNull("ToIndexed", kRGB, "CreatePalette"),
                    // The bitmap is the last argument; values in front are ignored.
                    CommandCase("LeadingIgnored", "ToGray", "1, 'x', b")
                        .on(kRGB)
                        .saying({"ToGray:OK"})
                        .calling({"CreateGray"})
                        .givingImage(),
                    raises("TrailingValue", "ToIndexed", "b, 1", "got number"),
                    raises("NoArgument", "ToBW", "", "got no value"),
                    raises("Foreign", "ToRGB", "foreign()", "LBitmap expected"),
                    raises("String", "ToGray", "'b'", "userdata expected, got string")),
    [](const testing::TestParamInfo<CommandCase>& info) { return commandCaseName(info.param); });

}  // namespace
