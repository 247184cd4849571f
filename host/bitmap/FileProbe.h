// Probes of image files before Leptonica decodes them: the file's kind from its
// first bytes, and for PNG and JPEG a full decode with the libraries' messages
// kept in, to tell a sound file from a damaged one.
//
//   bbFileKind      the kind of an open file from its first bytes (Leptonica's IFF_ code)
//   bbKindName      "PNG", "JPEG", ... for a kind the library reads, or null
//   bbProbe         decodes a PNG or JPEG file row by row, nothing kept
//
// Notes:
//   1. libpng and libjpeg print their errors and warnings on standard error
//      unless the caller installs handlers, and Leptonica installs none.  The
//      probe installs its own, which print nothing, so a file that fails the
//      probe is refused before Leptonica's decoder (and its libraries' lines)
//      sees it.  A file that passes can still draw a libpng warning from
//      Leptonica's decode (a doubtful colour profile, say): those are out of reach.
//   2. The probe holds one row at a time.  An image declaring more than
//      kMaxPixels pixels is answered TooLarge before any row is read, and so
//      is a damaged file whose header declared that many before the damage.
//   3. A JPEG warning (corrupt data that libjpeg would paper over) counts as
//      damage, as it does for Leptonica's reader.
#ifndef KEL_HOST_BITMAP_FILEPROBE_H
#define KEL_HOST_BITMAP_FILEPROBE_H

#include <cstdint>
#include <cstdio>

enum class bbProbeResult { Sound, Damaged, TooLarge };

// As many pixels as the largest image the library makes (Resize's limit).
constexpr uint64_t kMaxPixels = 400000000;

// The kind from the first bytes, IFF_UNKNOWN when none; the file is rewound.
int bbFileKind(std::FILE* file);
const char* bbKindName(int kind);

// For IFF_PNG and IFF_JFIF_JPEG; every other kind is Sound.  The file is read
// from its start and rewound.  width and height get the declared size when the
// header was read (0 otherwise).
bbProbeResult bbProbe(std::FILE* file, int kind, uint32_t* width, uint32_t* height);

#endif  // KEL_HOST_BITMAP_FILEPROBE_H
