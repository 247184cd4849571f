// EveryTarget.h: runs a check once per instruction set that the kernels are
// built for and this processor runs, and prints which ones it ran.
#ifndef KEL_TESTS_PALETTE_EVERYTARGET_H
#define KEL_TESTS_PALETTE_EVERYTARGET_H

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace palette_cases {

// Calls check() with the dispatch limited to each target in turn, then lifts
// the limit; prints "<what> compared on: AVX3_DL AVX3 AVX2 ...".
template <typename Check>
void ForEachTarget(const char* what, Check check) {
  std::string names;
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    check();
    names += ' ';
    names += hwy::TargetName(target);
    if (::testing::Test::HasFatalFailure()) break;
  }
  hwy::SetSupportedTargetsForTest(0);
  std::printf("%s compared on:%s\n", what, names.c_str());
}

}  // namespace palette_cases

#endif  // KEL_TESTS_PALETTE_EVERYTARGET_H
