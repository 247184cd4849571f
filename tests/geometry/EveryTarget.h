// Runs a check once for each instruction set that the kernels are built for and this CPU
// runs, so that every one of them is compared with the reference; names them for the log.
#ifndef KEL_TESTS_GEOMETRY_EVERYTARGET_H
#define KEL_TESTS_GEOMETRY_EVERYTARGET_H

#include <cstdint>
#include <string>
#include <vector>

#include "hwy/targets.h"
#include "imaging/GfniBitKernels.h"
#include "imaging/TransformKernels.h"

namespace reference {

// Whether the AVX3_DL kernels with GFNI run here: both built and this CPU has them.
inline bool GfniCompared() {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (target == HWY_AVX3_DL) return kel::geometry::CpuHasGfni();
  }
  return false;
}

// The kernels running now, as Highway names their instruction set, with "+GFNI" where the
// AVX3_DL kernels use GFNI.
inline std::string KernelsName(std::int64_t target) {
  std::string name = hwy::TargetName(target);
  if (target == HWY_AVX3_DL && kel::geometry::GfniUsed()) name += "+GFNI";
  return name;
}

// The kernels compared, best first: "AVX3_DL+GFNI AVX3_DL AVX3 AVX2 ...", and, where the
// GFNI kernels are built but this CPU cannot run them, that they were not compared.
inline std::string TargetsCompared() {
  std::string names;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (!names.empty()) names += ' ';
    if (target == HWY_AVX3_DL && GfniCompared()) names += "AVX3_DL+GFNI ";
    names += hwy::TargetName(target);
  }
  if (kel::geometry::GfniBitKernelsBuilt() && !GfniCompared()) {
    names += " (AVX3_DL+GFNI not compared: this CPU lacks AVX3_DL or GFNI)";
  }
  return names;
}

// Calls check(target) with the kernels of each instruction set in turn (AVX3_DL with GFNI,
// then without, where the CPU has it), then lets the dispatch choose the best one again.
template <class Check>
void ForEachTarget(const Check& check) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    if (target == HWY_AVX3_DL && GfniCompared()) {
      check(target);
      kel::geometry::SetGfniForTest(false);
      check(target);
      kel::geometry::SetGfniForTest(true);
    } else {
      check(target);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace reference

#endif  // KEL_TESTS_GEOMETRY_EVERYTARGET_H
