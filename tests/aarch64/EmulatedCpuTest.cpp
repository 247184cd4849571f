// The emulated CPU that a run of the engines' tests stands for: its SVE vector length
// as the kernel reports it, and the Highway target that dispatch chooses on it. A run
// under a mistaken qemu option (a vector length that qemu quietly caps, SVE left on)
// would otherwise pass while testing another CPU than its name says.
//
//   test_emulated_cpu --sve-bits=N --best-target=NAME
//
// N is 0 for a CPU without SVE. The test prints the targets that this CPU runs, best
// first: the ones that the engines' tests compare against their references.
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/prctl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "hwy/targets.h"

#ifndef HWCAP_SVE
#define HWCAP_SVE (1UL << 22)
#endif
#ifndef PR_SVE_GET_VL
#define PR_SVE_GET_VL 51
#endif
#ifndef PR_SVE_VL_LEN_MASK
#define PR_SVE_VL_LEN_MASK 0xffff
#endif

namespace {

long expectedSveBits = -1;
std::string expectedBestTarget;

// 0 when the CPU has no SVE.
long SveBits() {
  if ((getauxval(AT_HWCAP) & HWCAP_SVE) == 0) return 0;
  const int vl = prctl(PR_SVE_GET_VL);
  return vl < 0 ? -1 : 8L * (vl & PR_SVE_VL_LEN_MASK);
}

TEST(EmulatedCpu, HasTheNamedVectorLength) {
  ASSERT_GE(expectedSveBits, 0) << "--sve-bits=N missing";
  EXPECT_EQ(SveBits(), expectedSveBits);
}

TEST(EmulatedCpu, DispatchesToTheNamedTarget) {
  ASSERT_FALSE(expectedBestTarget.empty()) << "--best-target=NAME missing";
  const auto targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty());
  std::string names;
  for (const std::int64_t target : targets) names += std::string(" ") + hwy::TargetName(target);
  std::cout << "Highway targets on this CPU, best first:" << names << '\n';
  EXPECT_EQ(hwy::TargetName(targets.front()), expectedBestTarget);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--sve-bits=", 11) == 0) {
      expectedSveBits = std::strtol(arg + 11, nullptr, 10);
    } else if (std::strncmp(arg, "--best-target=", 14) == 0) {
      expectedBestTarget = arg + 14;
    } else {
      std::cerr << "unknown argument " << arg << '\n';
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
