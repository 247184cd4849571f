// InverseMapBuild.h: the 65,536-cell inverse colour map of a 256-entry palette.
//
//   kel::BuildInverseMap   every cell's exhaustive-search answer, by blocks
#ifndef KEL_IMAGING_INVERSEMAPBUILD_H
#define KEL_IMAGING_INVERSEMAPBUILD_H

struct tagRGBQUAD;

namespace kel {

// Fills colorMap[cell] for all 65,536 cells, cell = R | (G << 5) | (B << 11)
// with R, B in 0-31 and G in 0-63, with the lowest index among the entries of
// `palette` nearest (squared distance) to the cell's top corner
// (8R + 7, 4G + 3, 8B + 7): the same map as 65,536 exhaustive searches.
// Allocates nothing, throws nothing; reads the palette, writes only the map.
void BuildInverseMap(const tagRGBQUAD* palette, unsigned char* colorMap);

}  // namespace kel

#endif  // KEL_IMAGING_INVERSEMAPBUILD_H
