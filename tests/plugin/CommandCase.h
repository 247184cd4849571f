// A table-driven check of one script command call in the harness: the status
// messages the script's CallBack receives (progress reports checked apart),
// standard error and the log, the library calls made (the journal), and the
// results left on the stack.
//
//   CommandCase     one row: set-up, fault, call, and every expected output, with
//                   named setters; what a row does not name is expected not to happen
//   runCommandCase  runs a row in a fresh harness and checks all of it
//
// A row reads as the call and what it gives, e.g.
//
//   CommandCase("RotateNull", "Rotate", "b, 90")
//       .on("b = newBitmap(16, 8, 3)")
//       .withFault("null")
//       .saying({"Rotate:FALSE"})
//       .calling({"CreateRotated 90"})
//
// Notes:
//   1. Every expectation is checked in every row: a row that names no statuses
//      expects none, one that names no library call expects the library not to be
//      called, one without givingImage expects no result.
//   2. The sources (every LBitmap global that the set-up made) must come out with
//      the same image, unchanged, and a new image must be none of theirs.
#ifndef KEL_TESTS_PLUGIN_COMMANDCASE_H
#define KEL_TESTS_PLUGIN_COMMANDCASE_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct CommandCase {
  CommandCase(std::string label, std::string command, std::string args)
      : label(std::move(label)), command(std::move(command)), args(std::move(args)) {}

  // Lua run before the call, e.g. "b = newBitmap(16, 8, 3)".
  CommandCase& on(std::string code) {
    setup = std::move(code);
    return *this;
  }
  // "null", "copy" or "resolution": armed just before the call.
  CommandCase& withFault(std::string name) {
    fault = std::move(name);
    return *this;
  }
  // The call ends in a Lua error whose message holds `part`.
  CommandCase& raising(std::string part) {
    raises = std::move(part);
    return *this;
  }
  // CallBack's status messages, in order (progress reports apart).
  CommandCase& saying(std::vector<std::string> statuses) {
    messages = std::move(statuses);
    return *this;
  }
  // The library calls, in order, as the journal lists them.
  CommandCase& calling(std::vector<std::string> calls) {
    journal = std::move(calls);
    return *this;
  }
  // The "Error:..." lines on standard error, each also an ERROR entry in the log.
  CommandCase& reporting(std::vector<std::string> lines) {
    errors = std::move(lines);
    return *this;
  }
  // One result, a new LBitmap.
  CommandCase& givingImage() {
    returnsImage = true;
    return *this;
  }
  // A Lua expression that must be true after the call (the result is `result`).
  CommandCase& holding(std::string expression) {
    check = std::move(expression);
    return *this;
  }

  std::string label;
  std::string command;  // global name
  std::string args;     // Lua expression list
  std::string setup;
  std::string fault;   // empty: none
  std::string raises;  // empty: the call must not raise
  std::vector<std::string> messages;
  std::vector<std::string> journal;
  std::vector<std::string> errors;
  bool returnsImage = false;
  std::string check;  // empty: none
};

// The call as the script writes it, e.g. "Resize(b, 8, 8)", and the fault armed for it.
inline std::ostream& operator<<(std::ostream& out, const CommandCase& c) {
  out << c.command << '(' << c.args << ')';
  if (!c.fault.empty()) out << " with fault " << c.fault;
  return out;
}

inline std::string commandCaseName(const CommandCase& c) {
  return c.label;
}

void runCommandCase(const CommandCase& c);

#endif  // KEL_TESTS_PLUGIN_COMMANDCASE_H
