// A table-driven check of one script command call in the harness: the status
// messages the script's CallBack receives (progress reports checked apart), standard error and the
// log, the library calls made (the journal), and the results left on the stack.
//
//   CommandCase    one row: set-up, fault, call, and every expected output
//   runCommandCase runs a row in a fresh harness and checks all of it
#ifndef KEL_TESTS_PLUGIN_COMMANDCASE_H
#define KEL_TESTS_PLUGIN_COMMANDCASE_H

#include <ostream>
#include <string>
#include <vector>

struct CommandCase {
  const char* label;
  const char* setup;    // Lua run before the call, e.g. "b = newBitmap(16, 8, 3)"
  const char* fault;    // "null", "copy", "resolution" or null: armed just before the call
  const char* command;  // global name
  const char* args;     // Lua expression list
  const char* raises;   // part of the expected Lua error, or null when none
  std::vector<std::string> messages;  // CallBack's status messages, in order (progress apart)
  std::vector<std::string> journal;   // library calls, in order
  std::vector<std::string> errors;    // "Error:..." lines on standard error (and the log)
  bool returnsImage;                  // one result, a new LBitmap
  const char* check;                  // a Lua expression that must be true after, or null
};

// The call as the script writes it, e.g. "Resize(b, 8, 8)", and the fault armed for it.
inline std::ostream& operator<<(std::ostream& out, const CommandCase& c) {
  out << c.command << '(' << c.args << ')';
  if (c.fault != nullptr) out << " with fault " << c.fault;
  return out;
}

inline std::string commandCaseName(const CommandCase& c) {
  return c.label;
}

void runCommandCase(const CommandCase& c);

#endif  // KEL_TESTS_PLUGIN_COMMANDCASE_H
