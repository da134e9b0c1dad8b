// The editor's markup files: SaveXml, LoadXml, SaveMarkups and
// RestoreMarkups on its list, its modified flag, its file-name options and
// its markup subfolder (markups/files does the work).
#include "markups/editor/markup_tool.h"
#include "markups/files/markup_files.h"

#include <string>
#include <unordered_set>

#include "base/dara_cvt.h"

MarkupFileEditor CMarkupTool::FileEditor() {
    MarkupFileEditor e;
    e.markups = &markups;
    e.modified = &modified;
    e.options = file_name_options;
    e.subfolder = markup_subfolder;
    e.refused = &refused_markup_file;
    e.own = &own_markup_file;
    e.page = markup_page;
    // A restore replaces the list: every markup of the old list is freed with
    // the history's records of markups (view records stay).
    e.replace_list = [this](MarkupList&& list) {
        DeleteAll();
        markups = std::move(list);
    };
    return e;
}

int CMarkupTool::SaveXml(MarkupHost& ctrl, const std::u16string& path) {
    MarkupFileEditor e = FileEditor();
    return MarkupSaveXml(ctrl, e, path);
}

void CMarkupTool::GiveHyperlinkIds() {
    std::unordered_set<std::u16string> used;
    for (const auto& m : markups)
        if (m && m->hyperlink && !m->hyperlink->grobject_id.empty()) used.insert(m->hyperlink->grobject_id);
    for (const auto& m : markups) {
        if (!m || !m->hyperlink || !m->hyperlink->grobject_id.empty()) continue;
        std::u16string id;
        do id = u"hotspot" + cvt_to_utf16(std::to_string(++hyperlink_counter));
        while (!used.insert(id).second);
        m->hyperlink->grobject_id = id;
    }
}

int CMarkupTool::LoadXml(MarkupHost& ctrl, const std::u16string& path) {
    MarkupFileEditor e = FileEditor();
    const int status = MarkupLoadXml(ctrl, e, path);
    if (status == 0) GiveHyperlinkIds();
    return status;
}

std::u16string CMarkupTool::SaveMarkups(MarkupHost& ctrl, const std::u16string& document, bool show_dialog) {
    MarkupFileEditor e = FileEditor();
    return MarkupSaveMarkups(ctrl, e, document, show_dialog);
}

int CMarkupTool::RestoreMarkups(MarkupHost& ctrl, const std::u16string& document, bool show_dialog) {
    MarkupFileEditor e = FileEditor();
    const int status = MarkupRestoreMarkups(ctrl, e, document, show_dialog);
    if (status == 0) GiveHyperlinkIds();
    return status;
}

int CMarkupTool::RestoreMarkupFile(MarkupHost& ctrl, const std::u16string& path) {
    MarkupFileEditor e = FileEditor();
    const int status = MarkupRestoreFile(ctrl, e, path);
    if (status == 0) GiveHyperlinkIds();
    return status;
}
