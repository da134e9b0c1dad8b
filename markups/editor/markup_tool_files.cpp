// The editor's markup files: SaveXml, LoadXml, SaveMarkups and
// RestoreMarkups on its list, its modified flag, its file-name options and
// its markup subfolder (markups/files does the work).
#include "markups/editor/markup_tool.h"
#include "markups/files/markup_files.h"

MarkupFileEditor CMarkupTool::FileEditor() {
    MarkupFileEditor e;
    e.markups = &markups;
    e.modified = &modified;
    e.options = file_name_options;
    e.subfolder = markup_subfolder;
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

int CMarkupTool::LoadXml(MarkupHost& ctrl, const std::u16string& path) {
    MarkupFileEditor e = FileEditor();
    return MarkupLoadXml(ctrl, e, path);
}

std::u16string CMarkupTool::SaveMarkups(MarkupHost& ctrl, const std::u16string& document, bool show_dialog) {
    MarkupFileEditor e = FileEditor();
    return MarkupSaveMarkups(ctrl, e, document, show_dialog);
}

int CMarkupTool::RestoreMarkups(MarkupHost& ctrl, const std::u16string& document, bool show_dialog) {
    MarkupFileEditor e = FileEditor();
    return MarkupRestoreMarkups(ctrl, e, document, show_dialog);
}
