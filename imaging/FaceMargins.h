// FaceMargins.h: when the map's answer for a value clamped to 0-255 is also the
// exact answer for the value itself.
//
//   kel::kMaxFaceMargin     the largest margin stored
//   kel::BuildFaceMargins   per map cell on the cube's faces, the overshoot
//                           beyond 0-255 that keeps the cell's answer exact
//
// Notes
//  1. Write c for a value q clamped to 0-255, t_k for component k's overshoot
//     beyond 0-255, f_k(e) for entry e's distance from the face that component
//     lies beyond (its component, or 255 minus it). On an outside component
//     (q - e)^2 = (c - e)^2 + t^2 + 2 t f(e), so for the cell's answer a and
//     any entry e, d(q, e) - d(q, a) = L_e(c) + 2 sum_k t_k (f_k(e) - f_k(a)),
//     with L_e(c) = d(c, e) - d(c, a), a linear function of c.
//  2. A face cell is a map cell's part on one face (that component fixed at 0
//     or 255, the others over the cell's ranges). Its margin T is 0 unless L_e
//     is positive over the whole part for every entry e of another colour than
//     a; then T is at most the largest t with 2 t (f(a) - f(e)) < L_e over the
//     part, for every such e. L_e is smallest at a corner of the part.
//  3. A map cell's margin is the smallest of its face cells' margins (0 for a
//     cell on no face), capped at kMaxFaceMargin. For a query whose clamped
//     value lies in the cell, sum_k t_k <= the margin gives sum_k t_k / T_k <= 1
//     over its outside components, and then the bounds of note 2 add up to less
//     than L_e: every entry of another colour is strictly farther than a, and
//     entries of a's colour have higher indices (a is the lowest-index answer
//     at the cell's corner) and lose the tie. With overshoots of at most
//     kMaxFaceMargin every distance lies far below 2147483647, so a is the
//     exhaustive search's answer for q.
//  4. The margins are rounded down (a float quotient, made smaller by a
//     relative 2^-20): a smaller margin is still a proof, only less often.
#ifndef KEL_IMAGING_FACEMARGINS_H
#define KEL_IMAGING_FACEMARGINS_H

#include <cstdint>

struct tagRGBQUAD;

namespace kel {

constexpr uint32_t kMaxFaceMargin = 255;

// Writes every map cell's margin (note 3) to margins[cell], 65,536 bytes.
// colorMap is the palette's map (kel::BuildInverseMap). Allocates nothing,
// throws nothing.
void BuildFaceMargins(const tagRGBQUAD* palette, const unsigned char* colorMap, uint8_t* margins);

}  // namespace kel

#endif  // KEL_IMAGING_FACEMARGINS_H
