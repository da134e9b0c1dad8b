// Picture places: where each picture of a metafile begins, found by the
// element reader alone (no parameter is decoded), so that a drawing run can
// read the descriptor and then go straight to the picture it draws.
#include <cstdio>

#include "interpreter/scan/cgm_scan.h"
#include "interpreter/scan/cgm_scan_source.h"

namespace {

bool is(int cls, int id, int c, int i) {
    return cls == c && id == i;
}

// Behind an END METAFILE: steps over no-ops to the next element and tells
// whether it is the BEGIN METAFILE of a joined metafile (its offset in *begin),
// as the interpreter decides it.
bool joined_metafile(cgm_file_source* src, int encoding, long long* begin) {
    for (;;) {
        if (encoding == DARA_CLEAR_TEXT) cgm_source_skip_to_keyword(src);
        const long long at = cgm_source_offset(src);
        int cls = 0, id = 0;
        long length = 0, skipped = 0;
        dara_item* item = nullptr;
        if (dara_read_after_end(&src->state, &cls, &id, &length, &item, &skipped) != DARA_READ_OK ||
            src->failed)
            return false;
        if (is(cls, id, 0, 0)) continue;
        if (!is(cls, id, 0, 1)) return false;
        *begin = at + skipped;
        return true;
    }
}

int walk(cgm_file_source* src, cgm_picture_places* places) {
    bool first = true;
    bool in_picture = false;
    bool placing = true;  // pictures still stand on their own
    int encoding = DARA_BINARY;
    long long header_begin = 0;  // the current metafile's BEGIN METAFILE
    long long header_end = -1;   // its first BEGIN PICTURE, -1 before it
    for (;;) {
        if (!cgm_source_more(src)) return first ? CGM_SCAN_NOT_CGM : CGM_SCAN_OK;
        if (encoding == DARA_CLEAR_TEXT) cgm_source_skip_to_keyword(src);
        const long long start = cgm_source_offset(src);
        int cls = 0, id = 0;
        long length = 0;
        dara_item* item = nullptr;
        const int rc = get_cgm_item(&src->state, &cls, &id, &length, &item);
        if (first) {
            if (rc == DARA_READ_NOT_CGM || !item || item->encoding < 0) return CGM_SCAN_NOT_CGM;
            encoding = item->encoding;
            if (encoding == DARA_CLEAR_TEXT && (!cgm_source_terminated(src) || !is(cls, id, 0, 1)))
                return CGM_SCAN_NOT_CGM;
            first = false;
        }
        // Data the reader cannot take end the walk: what was placed stays.
        if (rc != DARA_READ_OK || src->failed || (encoding == DARA_CLEAR_TEXT && !cgm_source_terminated(src)))
            return CGM_SCAN_OK;
        if (is(cls, id, 0, 2)) {  // END METAFILE
            if (!joined_metafile(src, encoding, &header_begin)) {
                places->complete = placing;
                return CGM_SCAN_OK;
            }
            // A picture left open would be read on into the joined metafile.
            if (in_picture) placing = false;
            in_picture = false;
            header_end = -1;
            continue;
        }
        if (is(cls, id, 0, 3)) {  // BEGIN PICTURE
            if (in_picture) placing = false;
            if (header_end < 0) header_end = start;
            if (places->pictures.empty() && placing) places->header_end = start;
            if (placing) places->pictures.push_back(cgm_picture_place{start, header_begin, header_end});
            in_picture = true;
            continue;
        }
        if (is(cls, id, 0, 5)) {  // END PICTURE (the interpreter counts every one)
            ++places->ended_pictures;
            if (!in_picture) placing = false;
            in_picture = false;
            continue;
        }
        // Between pictures, after the first of the metafile, anything but a
        // no-op would reach the pictures that follow it.
        if (!in_picture && header_end >= 0 && !is(cls, id, 0, 0)) placing = false;
    }
}

}  // namespace

int cgm_scan_picture_places(const char* path, cgm_picture_places* places) {
    if (!places) return CGM_SCAN_NO_FILE;
    *places = cgm_picture_places{};
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return CGM_SCAN_NO_FILE;
    cgm_scan_reader_begin();
    cgm_file_source src;
    cgm_source_open(&src, file, -1);
    const int status = walk(&src, places);
    cgm_source_close(&src);
    cgm_scan_reader_end();
    std::fclose(file);
    if (!places->complete) places->ended_pictures = 0;
    return status;
}
