// The logic of the Save As dialog and its options panel (compression,
// resolution, Monochrome), kept apart from any widget so that it can be
// driven and checked without a window; the seams through which the control
// asks the user for a file and for the multi-page choice.
#pragma once

#include <string>
#include <vector>

class CSaveAsDlg {
public:
    CSaveAsDlg(std::u16string def_ext, std::u16string file_name, std::u16string filter, int filter_index);

    std::u16string m_strTitle = u"Save As";
    int m_bMonoDefault = 0;
    int m_bWholeFile = 0;
    int m_nDpi = 75;
    int m_nCompression = 32946;
    int m_bInitDone = 0;
    int m_bMono = 0;
    std::u16string m_strDefExt;

    // What the file dialog holds.
    std::u16string m_strFilter;    // "text|pattern|...||"
    int m_nFilterIndex = 1;        // 1-based, within the filter
    std::u16string m_strFileName;  // the file-name box
    std::u16string m_strPathName;  // the chosen path after OK

    // The options panel.
    std::vector<std::u16string> m_compressionItems;
    int m_compressionSel = -1;
    std::vector<std::u16string> m_resolutionItems;
    int m_resolutionSel = -1;
    bool m_compressionEnabled = false, m_resolutionEnabled = false, m_monoEnabled = false;

    void OnInitDialog();
    // `type_text` is the text of the chosen entry of the type box.
    void OnTypeChange(const std::u16string& type_text);
    void OnSelchangeResolution(const std::u16string& text);
    void OnEditchangeResolution(const std::u16string& text) { OnSelchangeResolution(text); }
    void OnSelchangeCompression(const std::u16string& text);
    void OnMonochrome();
    void SelectResolution(int dpi);

    // The type texts of the filter (every other item).
    std::vector<std::u16string> FilterTexts() const;
    std::vector<std::u16string> FilterPatterns() const;

private:
    void SelectCompression(const std::u16string& text);
};

// Runs the file dialog on `dlg`: true for OK (with m_strPathName, the filter
// index and the options set), false for anything else.
using QelvonSaveDialogFn = bool (*)(CSaveAsDlg& dlg);
// Asks the multi-page question: 785 "Save complete", 784 "Current page
// only" or 2 "Cancel".
using QelvonMultiPageFn = int (*)();
// Test seams: null puts the widgets back.
void qelvon_set_save_dialog(QelvonSaveDialogFn fn);
void qelvon_set_multipage_dialog(QelvonMultiPageFn fn);
bool qelvon_run_save_dialog(CSaveAsDlg& dlg);
int qelvon_run_multipage_dialog();
