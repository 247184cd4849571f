// Runs a check once for each instruction set that the kernels are built for and this CPU
// runs, so that every one of them is compared with the reference; names them for the log.
#ifndef KEL_TESTS_GEOMETRY_EVERYTARGET_H
#define KEL_TESTS_GEOMETRY_EVERYTARGET_H

#include <cstdint>
#include <string>
#include <vector>

#include "hwy/targets.h"

namespace reference {

// The instruction sets compared, best first, as Highway names them: "AVX3_DL AVX3 AVX2 ...".
inline std::string TargetsCompared() {
  std::string names;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (!names.empty()) names += ' ';
    names += hwy::TargetName(target);
  }
  return names;
}

// Calls check(target) with the kernels of each instruction set in turn, then lets the
// dispatch choose the best one again.
template <class Check>
void ForEachTarget(const Check& check) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    check(target);
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace reference

#endif  // KEL_TESTS_GEOMETRY_EVERYTARGET_H
