// Picture deletion: a copy of a binary or clear-text metafile without one of
// its pictures. The element reader finds where each element begins and ends;
// the bytes themselves are copied from a second handle on the source, so
// every kept element arrives unchanged.
#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/mfile.h"
#include "interpreter/scan/cgm_scan.h"
#include "interpreter/scan/cgm_scan_source.h"

namespace {

constexpr std::int64_t kCopyChunk = 65536;

// Moves `count` bytes from the copy handle to the destination, or past them
// when `keep` is false. 0, or CGM_DELETE_READ_FAILED / CGM_DELETE_WRITE_FAILED.
// A count below 0 copies to the end of the file.
int transfer(int from, int to, std::int64_t count, bool keep, std::vector<unsigned char>& buffer) {
    bool to_end = count < 0;
    while (to_end || count > 0) {
        std::int64_t want = to_end || count > kCopyChunk ? kCopyChunk : count;
        std::int64_t got = mread(from, buffer.data(), want);
        if (got < 0) return CGM_DELETE_READ_FAILED;
        if (got == 0) return to_end ? 0 : CGM_DELETE_READ_FAILED;
        if (keep && mwrite(to, buffer.data(), got) != got) return CGM_DELETE_WRITE_FAILED;
        if (!to_end) count -= got;
    }
    return 0;
}

// Clear text: the line end behind an element's terminator belongs to it (a
// run of CR and LF), or, when no line end follows, the white space.
void take_line_end(cgm_file_source* src) {
    auto at = [src]() { return src->state.chunk[src->state.position]; };
    if (!cgm_source_more(src)) return;
    bool line_end = at() == '\r' || at() == '\n';
    while (cgm_source_more(src)) {
        unsigned char c = at();
        bool take = line_end ? (c == '\r' || c == '\n') : (c == ' ' || (c >= '\t' && c <= '\r'));
        if (!take) break;
        ++src->state.position;
    }
}

int copy_without(int source, int copy, int destination, int n, int* pictures) {
    cgm_file_source src;
    cgm_source_open(&src, nullptr, source);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(kCopyChunk));
    int count = 0;
    bool in_picture = false;
    bool first = true;
    bool ended = false;  // an END METAFILE has been copied
    // Clear text: the element behind an ENDMF is read next. Only a further
    // metafile joined to it (BEGMF, after no-ops) is walked on; anything
    // else is copied as it stands.
    bool after_end = false;
    int encoding = DARA_BINARY;
    std::int64_t copied = 0;  // bytes of the source already taken through the copy handle
    int result = 0;
    for (;;) {
        if (!cgm_source_more(&src)) {
            // A binary metafile may end after any whole element; clear text
            // must reach its ENDMF.
            if (src.failed || first || (encoding == DARA_CLEAR_TEXT && !after_end))
                result = CGM_DELETE_READ_FAILED;
            break;
        }
        // Where the element itself begins: in clear text the text in front of
        // its keyword lies between elements and is never deleted with a picture.
        if (encoding == DARA_CLEAR_TEXT) cgm_source_skip_to_keyword(&src);
        std::int64_t start = cgm_source_offset(&src);
        int cls = 0, id = 0;
        long length = 0;
        dara_item* item = nullptr;
        int rc = get_cgm_item(&src.state, &cls, &id, &length, &item);
        if (first && rc == DARA_READ_NOT_CGM) {
            result = CGM_DELETE_NO_BEGMF;
            break;
        }
        first = false;
        encoding = item->encoding;
        if (rc == DARA_READ_ERROR && ended && !src.failed) {
            // Bytes behind an END METAFILE that are no whole element are
            // copied as they stand.
            result = transfer(copy, destination, -1, true, buffer);
            break;
        }
        if (after_end && !src.failed &&
            (rc != DARA_READ_OK || !cgm_source_terminated(&src) || cls != 0 || (id != 0 && id != 1))) {
            result = transfer(copy, destination, -1, true, buffer);
            break;
        }
        if (cls == 0 && id == 1) after_end = false;
        if (rc != DARA_READ_OK || src.failed ||
            (item->encoding == DARA_CLEAR_TEXT && !cgm_source_terminated(&src))) {
            result = CGM_DELETE_READ_FAILED;
            break;
        }
        if (encoding == DARA_CLEAR_TEXT) take_line_end(&src);
        std::int64_t end = cgm_source_offset(&src);
        bool keep_before = !(in_picture && count == n);
        if (cls == 0 && id == 3) {
            ++count;
            in_picture = true;
        }
        if (cls == 0 && id == 2) in_picture = false;  // END METAFILE ends any picture and is kept
        bool keep = !(in_picture && count == n);
        result = transfer(copy, destination, start - copied, keep_before, buffer);
        if (result == 0) result = transfer(copy, destination, end - start, keep, buffer);
        copied = end;
        if (result != 0) break;
        if (cls == 0 && id == 5) in_picture = false;
        if (cls == 0 && id == 2) {
            ended = true;
            // Further metafiles may be joined end to end (as gnuplot writes
            // the pages of a plot): their pictures count on.
            if (encoding == DARA_CLEAR_TEXT) after_end = true;
        }
    }
    cgm_source_close(&src);
    *pictures = count;
    return result;
}

}  // namespace

int cgm_scan_delete_picture(const char* source, const char* destination, int n) {
    if (!source || !destination) return !source ? CGM_DELETE_NO_SOURCE : CGM_DELETE_NO_DESTINATION;
    int in = mopen(source, O_RDONLY, 0);
    if (in < 0) return CGM_DELETE_NO_SOURCE;
    // The destination must not be the source itself: truncating it would lose the metafile.
    std::error_code ec;
    if (std::filesystem::equivalent(source, destination, ec)) {
        mclose(in);
        return CGM_DELETE_NO_DESTINATION;
    }
    int out = mopen(destination, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        mclose(in);
        return CGM_DELETE_NO_DESTINATION;
    }
    int copy = mopen(source, O_RDONLY, 0);
    int result = CGM_DELETE_READ_FAILED;
    int pictures = 0;
    if (copy >= 0) {
        cgm_scan_reader_begin();
        result = copy_without(in, copy, out, n, &pictures);
        cgm_scan_reader_end();
        mclose(copy);
    }
    if (mclose(out) != 0 && result == 0) result = CGM_DELETE_WRITE_FAILED;
    mclose(in);
    if (result != 0) return result;
    if (n < 1 || n > pictures) return CGM_DELETE_NO_PICTURE;
    if (n == 1 && pictures == 1) return CGM_DELETE_LAST_PICTURE;
    return CGM_DELETE_OK;
}
