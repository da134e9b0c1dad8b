// The markup list written into an open CGM picture body.
#include "markups/editor/markup_tool.h"

#include "cgmwriter/cgmlib.h"

int CMarkupTool::AppendAllToCgm(MarkupHost& ctrl, int text16, cgmlib_context* writer) {
    if (!writer) return 0;
    // Every markup is written; the answer counts those that could not be
    // (their data did not reach the output, or held a value the output
    // cannot hold), so that the caller fails the file.
    int lost = 0;
    for (const auto& m : markups) {
        if (!m) continue;
        const int status = m->AppendToCgm(ctrl, text16, writer);
        if (status == CGMLIB_NO_MEMORY || status == CGMLIB_WRITE || status == CGMLIB_SEEK ||
            status == CGMLIB_OVERFLOW)
            ++lost;
    }
    return lost;
}
