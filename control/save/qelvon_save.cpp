// Save As: the document, or its current page, written as CGM, TIFF, FAX,
// PNG, JPEG, PDF or SVG to a file the user chooses or, without a prompt, into the
// documents folder. Every copy goes through the save helper: it is written
// beside its target and renamed over it only once complete, so a failed
// save leaves the file that was there (the document's own file too).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/save/append/append_markups.h"
#include "control/save/copies/copy_file.h"
#include "control/save/copies/copy_names.h"
#include "control/save/copies/copy_to_cgm.h"
#include "control/save/copies/raster_output.h"
#include "control/save/qelvon_copies.h"
#include "control/object/qelvon_ctrl.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/ui/qelvon_save_dialog.h"
#include "control/ui/qelvon_wait_cursor.h"
#include "control/tiffview/tiff_view.h"
#include "markups/editor/markup_tool.h"
#include "platform/shell/shell_documents.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"

namespace {

std::string u8(const std::u16string& s) {
    return cvt_to_utf8(s);
}

struct TypeList {
    const char16_t* filter;
    const char16_t* extension;
    int format;  // the single format offered, 0 for all
};

TypeList type_list(std::int32_t types) {
    switch (types) {
        case 1:
            return {u"TIFF Files (*.tif;*.tiff)|*.tif;*.tiff||", u"tif", kCopyTiff};
        case 2:
            return {u"PNG Files (*.png)|*.png||", u"png", kCopyPng};
        case 3:
            return {u"JPEG Files (*.jpg;*.jpeg)|*.jpg||", u"jpg", kCopyJpeg};
        case -1:
            return {
                u"CGM Files (*.cgm)|*.cgm|TIFF Files (*.tif;*.tiff)|*.tif;*.tiff|"
                u"FAX Files (*.tif)|*.tif|PNG Files (*.png)|*.png|JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg|"
                u"PDF document (*.pdf)|*.pdf|SVG drawing (*.svg)|*.svg||",
                nullptr, 0};
        default:
            return {u"CGM Files (*.cgm)|*.cgm ||", u"cgm", kCopyCgm};
    }
}

const char16_t* format_extension(int format) {
    switch (format) {
        case kCopyTiff:
        case kCopyFax:
            return u"tif";
        case kCopyPng:
            return u"png";
        case kCopyJpeg:
            return u"jpg";
        case kCopyPdf:
            return u"pdf";
        case kCopySvg:
            return u"svg";
        default:
            return u"cgm";
    }
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::u16string folder_of(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

int qelvon_default_save_format(int last, bool tiff_document) {
    if (last >= 2 && last <= 7) return last;
    return tiff_document ? kCopyTiff : kCopyCgm;
}

std::u16string CQelvonCtrl::SaveAs(bool prompt, bool markperm, std::int32_t types) {
    CQelvonApp& app = qelvon_app();
    if (m_strFileName.empty()) return {};
    // 1. The file types and the default format.
    const TypeList list = type_list(types);
    int default_format = list.format;
    if (types == -1) {
        default_format = qelvon_default_save_format(app.save_as_filter, m_bTiff != 0);
        if (app.save_as_filter < 2 || app.save_as_filter > 7) app.save_as_filter = default_format;
    }
    std::u16string extension = list.extension ? list.extension : format_extension(default_format);
    // 2. Markups: made permanent in the copy, or (No to the question) saved
    // into their markup file and left out of the copy.
    std::int32_t markups = 0;
    CountMarkups(&markups);
    CMarkupTool* tool = markups > 0 ? m_pMarkupTool : nullptr;
    if (prompt && tool && !markperm &&
        ui_message_box(u"[211]: Would you like to make your markups permanent?", u"Append Markups",
                       UI_MB_YESNO) != UI_IDYES) {
        const std::u16string saved = SaveMarkupsBeside();
        if (!saved.empty())
            ui_message_box(u"[213]: Note: Markups are saved in a separate file: " + saved, u"Info", UI_MB_OK);
        tool = nullptr;
        markups = 0;
    }
    if (!tool) markups = 0;
    if (tool) ClearMarkupSelection();
    // 3. The default file name, numbered in the folder it goes to.
    std::u16string documents;
    {
        std::string docs;
        if (shell_documents_folder(&docs)) documents = cvt_to_utf16(docs);
    }
    const std::u16string& source = !m_strCroppedFile.empty()    ? m_strCroppedFile
                                   : !m_strModifiedFrom.empty() ? m_strModifiedFrom
                                                                : m_strFileName;
    bool all_taken = false;
    const std::u16string default_name =
        MakeTileFileName(source, extension, prompt ? folder_of(m_strFileName) : documents, &all_taken);
    // 4. The dialog's starting state.
    CSaveAsDlg dlg(extension, default_name, list.filter, types == -1 ? app.save_as_filter : list.format);
    if (prompt && !folder_of(m_strFileName).empty())
        dlg.m_strFileName = folder_of(m_strFileName) + u"/" + default_name;
    if (m_bTiff && m_pTiffView) {
        const TiffPageInfo& page = m_pTiffView->PageInfo();
        dlg.m_nDpi = static_cast<int>(page.xResolution);
        if (page.bitsPerSample == 1 && markups == 0) dlg.m_bMonoDefault = 1;
    } else {
        dlg.m_nDpi = 150;
    }
    if (types == -1 && app.save_as_filter == kCopyFax) {
        dlg.m_nDpi = 200;
        dlg.m_bMonoDefault = 1;
        dlg.m_bMono = 1;
    }
    // 5. A multi-page TIFF without markups is copied whole.
    if (m_bTiff && m_pTiffView && m_pTiffView->PageCount() > 1) {
        if (markups > 0) {
            const int answer = qelvon_run_multipage_dialog();
            if (answer == 2) return {};
            dlg.m_bWholeFile = answer == 785;
        } else {
            dlg.m_bWholeFile = 1;
        }
    }
    // 6. The output path.
    std::u16string output;
    if (prompt) {
        const bool chosen = qelvon_run_save_dialog(dlg) && !dlg.m_strPathName.empty();
        if (m_window) m_window->setFocus();  // also when the dialog was cancelled
        if (!chosen) return {};
        output = dlg.m_strPathName;
    } else {
        if (all_taken) {
            ui_message_box(u"Unable to save " + default_name + u": every numbered name is taken.", u"Info",
                           UI_MB_OK);
            return {};
        }
        output = documents.empty() ? default_name : documents + u"/" + default_name;
    }
    // 7. The format and its options.
    const int format = types == -1 ? (prompt ? dlg.m_nFilterIndex : default_format) : list.format;
    int compression = prompt ? dlg.m_nCompression : kCompressDeflate;
    int dpi = dlg.m_nDpi;
    const bool mono = dlg.m_bMono != 0;
    if (format == kCopyFax) dpi = 200;
    // 8-9. Writing.
    QelvonWaitCursor wait;
    const std::string doc = u8(m_strFileName), out = u8(output);
    const bool onto_document = same_file(doc, out);
    std::string reason;
    bool writer_failed = false, open_failed = false, ran = false;
    auto render = [&](const std::string& work) {
        ran = true;
        CCopyToRaster copy;
        if (copy.Render(this, m_bTiff != 0, true, work, format, dpi, compression, tool, markups, mono)) {
            writer_failed = true;
            ui_message_box(u"Unable to save " + m_strFileName + u", try reducing DPI", u"Info", UI_MB_OK);
            return false;
        }
        return true;
    };
    // The whole file copied: a file that does not open was reported by the
    // copy; a failed read or write is the writer's failure, said here.
    auto whole_copy = [&](const std::string& work) {
        ran = true;
        const int status = CopyFileForSave(doc, work, out, m_bTiff != 0);
        open_failed = status == kFileCopyNotOpened;
        writer_failed = status != kFileCopyWhole && !open_failed;
        return status == kFileCopyWhole;
    };
    bool saved = false;
    if (format == kCopyTiff || format == kCopyFax) {
        const float rotation = m_fRotation;
        const bool turned = m_pTiffView && rotation != 0;
        if (turned) {
            m_pTiffView->Close();
            m_fRotation = 0;
        }
        if (dlg.m_bWholeFile) {
            if (m_pTiffView) m_pTiffView->Close();
            saved = save_through(out, whole_copy, &reason);
            if (!saved && writer_failed) ui_message_box(u"Unable to save " + output, u"Info", UI_MB_OK);
        } else {
            if (m_pTiffView) m_pTiffView->Close();
            saved = save_through(out, render, &reason);
            if (m_pTiffView) m_pTiffView->Close();
        }
        if (turned) {
            m_fRotation = rotation;
            m_pTiffView->Close();
        }
    } else if (format == kCopyPng || format == kCopyJpeg) {
        saved = save_through(out, render, &reason);
    } else if (format == kCopyPdf || format == kCopySvg) {
        // The page as the screen draws it, markups included, onto a vector page.
        saved = save_through(
            out,
            [&](const std::string& work) {
                ran = true;
                if (!qelvon_copy_vector(this, m_bTiff != 0, work, format, dpi, tool, markups)) return true;
                writer_failed = true;
                ui_message_box(u"Unable to save " + output, u"Info", UI_MB_OK);
                return false;
            },
            &reason);
    } else if (!m_bTiff) {
        // A CGM of a CGM document is the file itself, with the markups made
        // permanent in it when they go with the copy.
        if (tool) {
            saved = save_through(
                out,
                [&](const std::string& work) {
                    ran = true;
                    CAppendMarkups append;
                    std::u16string message;
                    if (append.Append(*m_pMarkupHost, m_strFileName, cvt_to_utf16(work), *tool, &message) ==
                        0)
                        return true;
                    writer_failed = true;
                    ui_message_box(message, u"Info", UI_MB_OK);
                    return false;
                },
                &reason);
        } else if (onto_document) {
            saved = true;
        } else {
            saved = save_through(out, whole_copy, &reason);
            if (!saved && writer_failed) ui_message_box(u"Unable to save " + output, u"Info", UI_MB_OK);
        }
    } else {
        // The TIFF page as a PIP metafile.
        saved = save_through(
            out,
            [&](const std::string& work) {
                ran = true;
                CgmCopyPage page;
                page.extent[0] = m_extent.x1;
                page.extent[1] = m_extent.y1;
                page.extent[2] = m_extent.x2;
                page.extent[3] = m_extent.y2;
                page.scale = m_dScale;
                page.page = std::max(1, m_nPicture);
                CCopyToCgm copy;
                std::vector<CgmCopyBitmap> bitmaps;
                const std::vector<CgmCopyMarkup> copies =
                    tool ? CgmCopyMarkupsOf(*tool, &bitmaps) : std::vector<CgmCopyMarkup>{};
                std::function<int(cgmlib_context*)> write_markups;
                if (tool)
                    write_markups = [&](cgmlib_context* context) {
                        return tool->AppendAllToCgm(*m_pMarkupHost, 0, context);
                    };
                if (copy.Write(page, doc, false, work, copies, write_markups) == 0) return true;
                writer_failed = true;
                return false;
            },
            &reason);
        if (!saved && writer_failed) ui_message_box(u"Unable to save " + output, u"Info", UI_MB_OK);
    }
    if (!saved) {
        if (!writer_failed && !open_failed) {
            // No file could be made beside the target, or the writer's file
            // could not take the target's place.
            log_report(1, "Save As: %s: %s", out.c_str(), reason.c_str());
            ui_message_box(ran ? u"[319]: Unable to remove:\n\n" + output : u"Unable to save " + output,
                           u"Info", UI_MB_OK);
        }
        return {};
    }
    if (onto_document && m_pTiffView) {
        // The view held the replaced file: the page's tags, size and scale
        // are read from the new one, and a page of another size is fitted.
        if (m_pTiffView->ReadPageAgain(std::max(1, m_nPicture))) {
            const TiffPageInfo& info = m_pTiffView->PageInfo();
            const QelvonBox extent{static_cast<double>(info.width), static_cast<double>(info.height), 0, 0};
            m_nPictures = m_pTiffView->PageCount();
            if (extent.x1 != m_extent.x1 || extent.y1 != m_extent.y1) {
                m_extent = extent;
                m_bViewPercent = 1;
                FitOpenedView();
            }
        }
    }
    // 10. Afterwards.
    if (markups > 0 && m_pMarkupTool) m_pMarkupTool->modified = 0;
    app.save_as_filter = format;
    // A cropped document follows its copy only when the copy is of the
    // document's own kind; otherwise the crop stays unsaved.
    const bool own_kind = m_bTiff ? (format == kCopyTiff || format == kCopyFax) : format == kCopyCgm;
    if (!m_strCroppedFile.empty() && own_kind) {
        m_strCroppedFile.clear();
        if (!m_tempFiles.empty()) m_tempFiles.erase(m_tempFiles.begin());
        m_strFileName = output;
    }
    m_strModifiedFrom.clear();
    return output;
}

std::u16string CQelvonCtrl::CopyViewToTiff() {
    if (m_strFileName.empty()) return {};
    bool all_taken = false;
    const std::u16string folder = folder_of(m_strFileName);
    const std::u16string name = MakeTileFileName(m_strFileName, u"tif", folder, &all_taken);
    CSaveAsDlg dlg(u"tif", folder.empty() ? name : folder + u"/" + name,
                   u" TIFF Files (*.tif;*.tiff)|*.tif;*.tiff|All Files (*.*)|*.*||", 1);
    dlg.m_bWholeFile = 1;  // a plain file dialog: no options
    if (!qelvon_run_save_dialog(dlg) || dlg.m_strPathName.empty()) return {};
    const std::u16string output = dlg.m_strPathName;
    QelvonWaitCursor wait;
    bool writer_failed = false, ran = false;
    std::string reason;
    const bool saved = save_through(
        u8(output),
        [&](const std::string& work) {
            ran = true;
            CCopyToRaster copy;
            writer_failed = copy.Render(this, m_bTiff != 0, false, work, kCopyTiff, -1, kCompressLzw,
                                        m_pMarkupTool, 0, false);
            return !writer_failed;
        },
        &reason);
    if (!saved) {
        ui_message_box(writer_failed ? u"Unable to save " + m_strFileName + u", try reducing DPI"
                       : ran         ? u"[319]: Unable to remove:\n\n" + output
                                     : u"Unable to save " + output,
                       u"Info", UI_MB_OK);
        return {};
    }
    return output;
}
