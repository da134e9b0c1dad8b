// The quick metafile scan and picture deletion: look into a CGM file, binary
// or clear text, without running the interpreter.
//
// The scan opens a metafile, reads its descriptor (description, font list,
// precisions, defaults replacement), counts pictures up to a wanted one and
// reports that picture's VDC extent, scaling mode and a millimetre scale.
// The deletion writes a copy of a metafile without one of its pictures.
//
// Both read elements with the interpreter's element reader
// (interpreter/reader/dara_reader.h), on a reader state of their own, and decode
// parameters with the parameter decoders on an encoding descriptor of their
// own. They keep process-wide state: one scan or deletion at a time.
#pragma once

#include <vector>

// Results of cgm_scan_file.
constexpr int CGM_SCAN_OK = 0;          // also when the metafile has fewer pictures than wanted
constexpr int CGM_SCAN_NO_FILE = 2;     // the file cannot be opened
constexpr int CGM_SCAN_NOT_CGM = 3;     // neither binary nor clear-text CGM
constexpr int CGM_SCAN_BAD_DATA = 4;    // an element cannot be read, or an unusable precision or type
constexpr int CGM_SCAN_ZERO_BLANK = 5;  // the file begins with "0" and a blank

// Most font names cgm_scan_file stores.
constexpr int CGM_SCAN_MAX_FONTS = 256;

// Scans the metafile at `path` (UTF-8) for picture number `picture` (counted
// from 1; a number below 1 means the first picture).
// - extent (four doubles x1, y1, x2, y2) is cleared and completed for results
//   0 and 4: when no picture extent was found it is (0, 0, 1, 1) for real VDC
//   and (0, 0, 32767, 32767) otherwise.
// - *found and *scaling_mode are written only when the wanted picture's body
//   is reached (the caller presets both to 0): *found 1 when the picture or
//   the defaults replacement gave a VDC extent; *scaling_mode 1 for a picture
//   with a SCALING MODE element (abstract or metric), else the mode of the
//   defaults (0 when none).
// - *mm_per_vdc: the metric scale factor when the scaling mode is set and the
//   factor times the extent reaches a millimetre, else 203.2 divided by the
//   largest absolute extent value.
// - *description (may be null to skip): the METAFILE DESCRIPTION as a
//   malloc'ed wide string, or null when there is none.
// - fonts (array of at least CGM_SCAN_MAX_FONTS pointers, may be null to
//   skip): the FONT LIST names as malloc'ed wide strings (an entry is null
//   when its block could not be allocated); *font_count is the number stored
//   (written only when fonts is given).
// - *encoding: 0 binary, 1 clear text.
// Every output pointer may be null. The caller releases the strings with free().
// Returns CGM_SCAN_*.
int cgm_scan_file(const char* path, int picture, double* extent, int* found, int* scaling_mode,
                  double* mm_per_vdc, char16_t** description, char16_t** fonts, int* font_count,
                  int* encoding);

// The millimetres per VDC unit of a picture with this extent (x0, y0, x1,
// y1), scaling mode (0 abstract, 1 metric) and metric factor, by the rule of
// cgm_scan_file's *mm_per_vdc.
double cgm_scan_mm_per_vdc(const double extent[4], int scaling_mode, double metric_factor);

// Results of cgm_scan_delete_picture.
constexpr int CGM_DELETE_OK = 0;
constexpr int CGM_DELETE_NO_SOURCE = 1;       // the source cannot be opened
constexpr int CGM_DELETE_NO_DESTINATION = 2;  // the destination cannot be created
constexpr int CGM_DELETE_NO_PICTURE = 3;      // fewer than n pictures (or n below 1): the copy holds all
constexpr int CGM_DELETE_LAST_PICTURE = 4;    // n is 1 of exactly one picture: the copy holds none
constexpr int CGM_DELETE_NO_BEGMF = 5;        // neither binary nor clear text beginning with BEGMF
constexpr int CGM_DELETE_READ_FAILED = -1;    // a read failed or the data ended inside an element
                                              // (clear text: or before ENDMF)
constexpr int CGM_DELETE_WRITE_FAILED = -2;

// Writes a copy of the metafile `source` to `destination` (UTF-8 paths)
// without picture n (counted from 1): every element from that picture's BEGIN
// PICTURE through its END PICTURE (or END METAFILE, which is kept) is left
// out, every other byte is copied unchanged. A binary file is walked to its
// end, so the pictures of metafiles joined end to end (gnuplot's pages) count
// one after the other; bytes behind an END METAFILE that are no whole element
// are copied as they stand. In clear text a picture begins at its BEGPIC
// keyword (comments and blank text in front of it stay, as text between
// pictures) and ends behind the line end of its ENDPIC; the copy walks to
// ENDMF, on into a metafile joined behind it (its BEGMF after no-ops), and
// copies whatever else follows it as it stands. An element of any length
// is copied: the copy holds one element in memory at a time, never the file.
// The destination is created or truncated and holds what was written, also on
// failure. Works through the buffered file layer (base/mfile.h). Returns
// CGM_DELETE_*.
int cgm_scan_delete_picture(const char* source, const char* destination, int n);

// Where the pictures of a metafile begin, for a reader that draws one picture
// without reading the pictures before it: the descriptor of the picture's
// metafile (its bytes from `header_begin`, its BEGIN METAFILE, up to
// `header_end`) followed by the picture's bytes from `begin` on read as the
// whole file would, up to the picture's END PICTURE. A file of metafiles
// joined end to end (gnuplot's pages) is one document: its pictures are
// placed one after the other, each with the descriptor of its own metafile.
struct cgm_picture_place {
    long long begin;         // file offset of the picture's BEGIN PICTURE (clear text: its keyword)
    long long header_begin;  // file offset of its metafile's BEGIN METAFILE
    long long header_end;    // file offset of its metafile's first BEGIN PICTURE
};
struct cgm_picture_places {
    long long header_end = 0;  // file offset of the first BEGIN PICTURE of the file
    std::vector<cgm_picture_place> pictures;
    // The walk reached the END METAFILE at which the interpreter ends (the
    // last of metafiles joined end to end) with every picture placed:
    // `ended_pictures` is then the number of END PICTURE elements before it,
    // the count the interpreter reports at END METAFILE.
    bool complete = false;
    long ended_pictures = 0;
};

// Walks the metafile at `path` (UTF-8, binary or clear text) from its start to
// the END METAFILE at which the interpreter ends (reading on, as it does,
// into a metafile joined behind an END METAFILE, after no-op padding), and
// notes where each picture begins. Only pictures that stand on their own are
// placed: the walk stops placing at the first element outside a picture after
// the first picture of its metafile (other than a no-op, BEGIN PICTURE and
// END METAFILE), at a BEGIN PICTURE inside a picture, at an END METAFILE
// inside a picture, and at data it cannot read. Returns CGM_SCAN_OK (also for
// a walk that stopped early: `complete` says whether it did not),
// CGM_SCAN_NO_FILE or CGM_SCAN_NOT_CGM.
int cgm_scan_picture_places(const char* path, cgm_picture_places* places);
