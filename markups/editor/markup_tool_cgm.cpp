// The markup list written into an open CGM picture body.
#include "markups/editor/markup_tool.h"

int CMarkupTool::AppendAllToCgm(MarkupHost& ctrl, int text16, cgmlib_context* writer) {
    if (!writer) return 0;
    for (const auto& m : markups)
        if (m) m->AppendToCgm(ctrl, text16, writer);
    return 0;
}
