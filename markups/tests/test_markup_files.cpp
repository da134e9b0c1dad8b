// Markup files beside the document: names, the save and its failures, the
// restore's choice of file and its refusals, on a temporary folder with a
// scripted dialog seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/dara_cvt.h"
#include "markups/editor/markup_tool.h"
#include "markups/files/markup_files.h"
#include "markups/objects/markup_symbol.h"
#include "markups/testing/fake_host.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void set_mtime(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

MarkupFileIdentity u1_at_2009() {
    MarkupFileIdentity who;
    who.user = u"u1";
    who.time.tm_year = 2009 - 1900, who.time.tm_mon = 2, who.time.tm_mday = 7;
    who.time.tm_hour = 14, who.time.tm_min = 5, who.time.tm_sec = 9;
    return who;
}

std::unique_ptr<CMarkupObj> rect(int shape) {
    auto r = std::make_unique<CMarkupRectObj>(MarkupPoint{1, 2});
    r->x1 = 3, r->y1 = 4, r->shape = shape;
    return r;
}

// An editor's list, modified flag and settings, a scripted dialog seam and a
// fixed user and clock.
struct Bench {
    TestDir dir;
    std::string temp = dir.file("temp");
    FakeMarkupHost host{200, 100, temp};
    ui_scripted_backend ui;
    MarkupList list;
    std::int32_t modified = 1;
    MarkupFileEditor editor;
    MarkupFileIdentity who = u1_at_2009();

    Bench() {
        fs::create_directory(temp);
        ui_set_backend(&ui);
        SetMarkupFileIdentityForTests(&who);
        editor.markups = &list;
        editor.modified = &modified;
        editor.replace_list = [this](MarkupList&& l) { list = std::move(l); };
        list.push_back(rect(1));
        list.push_back(rect(3));
    }
    ~Bench() {
        SetMarkupFileIdentityForTests(nullptr);
        ui_set_backend(nullptr);
    }
    std::u16string doc(const std::string& name = "well.cgm") const { return cvt_to_utf16(dir.file(name)); }
    std::string file(const std::string& name) const { return dir.file(name); }
};

}  // namespace

TEST(MarkupFiles, NamesFromTheDocumentTheUserAndTheClock) {
    const MarkupFileIdentity who = u1_at_2009();
    const struct {
        const char16_t* document;
        const char16_t* subfolder;
        int options;
        const char16_t* name;
    } cases[] = {
        {u"/docs/well.cgm", u"", 0, u"/docs/well"},
        {u"/docs/well.cgm", u"", 1, u"/docs/wellu1"},
        {u"/docs/well.cgm", u"", 2, u"/docs/well 2009-03-07 14;05;09"},
        {u"/docs/well.cgm", u"", 3, u"/docs/wellu1 2009-03-07 14;05;09"},
        {u"/docs/well", u"", 3, u"/docs/wellu1 2009-03-07 14;05;09"},
        {u"/docs/log.v2.cgm", u"marks", 0, u"/docs/marks/log.v2"},
        {u"C:\\docs\\well.cgm", u"", 1, u"C:\\docs\\wellu1"},
        {u"well.cgm", u"", 0, u"well"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkupSaveName(c.document, c.subfolder, c.options, who), c.name) << cvt_to_utf8(c.document);

    const struct {
        const char16_t* name;
        bool matches;
    } files[] = {
        {u"well.xmk", true},
        {u"well.XMK", true},
        {u"wellu1.xmk", true},
        {u"well 2009-03-07 14;05;09.xmk", true},
        {u"wellu1 2009-03-07 14;05;09.Xmk", true},
        {u"well2.xmk", false},
        {u"wellbore.xmk", false},
        {u"wellu2.xmk", false},
        {u"Well.xmk", false},
        {u"well.mrk", false},
        {u"wellu1 2009-03-07.xmk", false},
        {u"well 2009-03-07 14;05;09u1.xmk", false},
    };
    for (const auto& f : files)
        EXPECT_EQ(IsMarkupFileOf(f.name, u"well", u"u1"), f.matches) << cvt_to_utf8(f.name);
}

TEST(MarkupFiles, SaveBesideTheDocumentThenRestoreTheNewest) {
    Bench b;
    b.editor.options = 3;
    const std::u16string path = MarkupSaveMarkups(b.host, b.editor, b.doc(), false);
    EXPECT_EQ(path, cvt_to_utf16(b.file("wellu1 2009-03-07 14;05;09.xmk")));
    EXPECT_EQ(b.modified, 0);
    EXPECT_EQ(read_bytes(cvt_to_utf8(path)).substr(0, 11), "<markups>\r\n");

    // A second file, older, and other documents' files that must not be taken.
    b.list.clear();
    b.list.push_back(rect(0));
    b.who.time.tm_hour = 9;
    SetMarkupFileIdentityForTests(&b.who);
    const std::u16string older = MarkupSaveMarkups(b.host, b.editor, b.doc(), false);
    ASSERT_FALSE(older.empty());
    set_mtime(cvt_to_utf8(path), 2000000000);
    set_mtime(cvt_to_utf8(older), 1000000000);
    for (const char* other : {"well2.xmk", "wellbore.xmk"}) {
        write_bytes(b.file(other), "<markups><Rect shape=\"2\"/></markups>");
        set_mtime(b.file(other), 2100000000);
    }
    b.list.clear();
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);
    ASSERT_EQ(b.list.size(), 2u);
    EXPECT_EQ(static_cast<CMarkupRectObj&>(*b.list[0]).shape, 1);
    EXPECT_EQ(static_cast<CMarkupRectObj&>(*b.list[1]).shape, 3);
    EXPECT_EQ(b.host.restore_message, u" Restoring markups from:\n    " + path);
    EXPECT_TRUE(b.ui.texts.empty());

    // The newer one wins.
    set_mtime(cvt_to_utf8(older), 2050000000);
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);
    ASSERT_EQ(b.list.size(), 1u);
    EXPECT_EQ(static_cast<CMarkupRectObj&>(*b.list[0]).shape, 0);
}

TEST(MarkupFiles, NothingToSaveOrRestore) {
    Bench b;
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, u"", false), 0);
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);  // no markup file
    EXPECT_EQ(b.list.size(), 2u);
    EXPECT_TRUE(b.host.restore_message.empty());
    b.list.clear();
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), false), u"");
    EXPECT_TRUE(fs::is_empty(b.dir.path() / "temp"));
}

TEST(MarkupFiles, SubfolderMadeOnceOrRefused) {
    Bench b;
    b.editor.subfolder = u"marks";
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), false), cvt_to_utf16(b.file("marks/well.xmk")));
    EXPECT_TRUE(fs::exists(b.file("marks/well.xmk")));
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);
    EXPECT_EQ(b.list.size(), 2u);

    // A file in the subfolder's place: it cannot be made.
    b.editor.subfolder = u"taken";
    write_bytes(b.file("taken"), "a file");
    b.modified = 1;
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), false), u"");
    ASSERT_EQ(b.ui.texts.size(), 1u);
    EXPECT_EQ(b.ui.texts[0], u"Error: [240]: Unable to create markups directory:\n\n" +
                                 cvt_to_utf16(b.file("taken")) + u"/");
    EXPECT_EQ(b.modified, 1);
}

TEST(MarkupFiles, DialogChoosesTheFormByTheExactExtension) {
    Bench b;
    b.ui.save_answers.push_back({{cvt_to_utf16(b.file("a.mrk"))}, 1});
    b.ui.save_answers.push_back({{cvt_to_utf16(b.file("b.MRK"))}, 1});
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), true), cvt_to_utf16(b.file("a.mrk")));
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), true), cvt_to_utf16(b.file("b.MRK")));
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), true), u"");  // cancelled
    ASSERT_EQ(b.ui.save_requests.size(), 3u);
    EXPECT_EQ(b.ui.save_requests[0].file_name, cvt_to_utf16(b.file("well")));
    EXPECT_EQ(b.ui.save_requests[0].default_extension, u"xmk");
    EXPECT_EQ(b.ui.save_requests[0].filter, u"XML Markup Files (*.xmk)|*.xmk||");
    EXPECT_TRUE(b.ui.save_requests[0].overwrite_prompt);
    EXPECT_NE(read_bytes(b.file("a.mrk"))[0], '<');                    // the archive form
    EXPECT_EQ(read_bytes(b.file("b.MRK")).substr(0, 9), "<markups>");  // XML

    // Both come back through the restore dialog, each by its own form.
    for (const char* name : {"a.mrk", "b.MRK"}) {
        SCOPED_TRACE(name);
        b.list.clear();
        b.ui.open_answers.push_back({{cvt_to_utf16(b.file(name))}, 1});
        EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
        EXPECT_EQ(b.list.size(), 2u);
    }
    ASSERT_FALSE(b.ui.open_requests.empty());
    EXPECT_EQ(b.ui.open_requests[0].caption, u"Restore Markups");
    EXPECT_EQ(b.ui.open_requests[0].filter, u"Markup Files (*.xmk;*.mrk)|*.xmk;*.mrk| All Files (*.*)|*.*||");
    EXPECT_EQ(b.ui.open_requests[0].file_name, cvt_to_utf16(b.file("well.xmk")));
    // Cancelled.
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 1);
    for (const std::u16string& t : b.ui.texts)
        EXPECT_EQ(t.find(u"Error"), std::u16string::npos) << cvt_to_utf8(t);
}

TEST(MarkupFiles, AFailedSaveKeepsTheOldFile) {
    Bench b;
    const std::string old = b.file("well.xmk");
    write_bytes(old, "<markups>\r\n</markups>\r\n");
    {
        save_set_fault(SaveFault::kRename);
        b.ui.save_answers.push_back({{cvt_to_utf16(b.file("other.xmk"))}, 1});
        const std::u16string path = MarkupSaveMarkups(b.host, b.editor, b.doc(), false);
        save_set_fault(SaveFault::kNone);
        EXPECT_EQ(path, u"");
    }
    EXPECT_EQ(read_bytes(old), "<markups>\r\n</markups>\r\n");
    EXPECT_EQ(b.modified, 1);
    // Message 239 for each try; the second try came through the dialog titled "Save Markups".
    ASSERT_EQ(b.ui.texts.size(), 3u);
    EXPECT_EQ(b.ui.texts[0].rfind(
                  u"Error: [241]: Unable to write markup file:\n\n" + cvt_to_utf16(old) + u"\n\n", 0),
              0u);
    EXPECT_EQ(b.ui.texts[1], u"save: Save Markups");
    EXPECT_EQ(b.ui.save_requests.at(0).file_name, cvt_to_utf16(old));
    EXPECT_FALSE(fs::exists(b.file("other.xmk")));
    EXPECT_EQ(std::distance(fs::directory_iterator(b.dir.path()), {}), 2);  // no work file left
    // A folder that takes no file (checked when the tests do not run as root).
    if (::geteuid() != 0) {
        fs::create_directory(b.file("ro"));
        write_bytes(b.file("ro/well.xmk"), "old");
        ::chmod(b.file("ro").c_str(), 0555);
        EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, cvt_to_utf16(b.file("ro/well.cgm")), false), u"");
        ::chmod(b.file("ro").c_str(), 0755);
        EXPECT_EQ(read_bytes(b.file("ro/well.xmk")), "old");
    }
    // A picture whose file is gone fails the save the same way.
    auto pic = std::make_unique<CMarkupPictureObj>();
    pic->file_name = cvt_to_utf16(b.file("gone.emf"));
    b.list.push_back(std::move(pic));
    b.ui.texts.clear();
    EXPECT_EQ(MarkupSaveXml(b.host, b.editor, cvt_to_utf16(old)), 1);
    EXPECT_EQ(read_bytes(old), "<markups>\r\n</markups>\r\n");
    ASSERT_EQ(b.ui.texts.size(), 1u);
    EXPECT_NE(b.ui.texts[0].find(u"gone.emf"), std::u16string::npos);
}

TEST(MarkupFiles, RefusedFilesKeepTheMarkupsOnScreen) {
    Bench b;
    // Three markups in the archive form, the third cut short.
    MarkupList three;
    for (int s : {0, 1, 2}) three.push_back(rect(s));
    std::vector<std::uint8_t> bytes = WriteMarkupBytes(three, &b.host);
    bytes.resize(bytes.size() - 3);
    write_bytes(b.file("cut.mrk"), std::string(bytes.begin(), bytes.end()));
    write_bytes(b.file("decl.xmk"), "<?xml version=\"1.0\"?>\r\n<markups>\r\n<Rect/>\r\n</markups>\r\n");
    write_bytes(b.file("text.xmk"), "not a markup file at all");
    fs::create_directory(b.file("folder.xmk"));
    // FIFOs would keep a reader waiting for a writer that never comes.
    ASSERT_EQ(::mkfifo(b.file("fifo.xmk").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(b.file("fifo.mrk").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char16_t* reason;
    } cases[] = {
        {"cut.mrk", u"the file ends inside a field"},
        {"decl.xmk", u"its first element is not \"markups\""},
        {"text.xmk", u"its first element is not \"markups\""},
        {"folder.xmk", u"XMLParser: Unable to open XML File"},
        {"missing.xmk", u"XMLParser: Unable to open XML File"},
        {"missing.mrk", u"cannot be opened"},
        {"fifo.xmk", u"XMLParser: Unable to open XML File"},
        {"fifo.mrk", u"is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.ui.texts.clear();
        b.ui.open_answers.push_back({{cvt_to_utf16(b.file(c.name))}, 1});
        EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 1);
        ASSERT_EQ(b.list.size(), 2u);
        EXPECT_EQ(static_cast<CMarkupRectObj&>(*b.list[1]).shape, 3);
        ASSERT_GE(b.ui.texts.size(), 2u);
        const std::u16string& message = b.ui.texts[1];
        EXPECT_EQ(message.rfind(u"Error: [243]: " + cvt_to_utf16(b.file(c.name)) +
                                    u"\nis a corrupt markup file, it will be ignored.",
                                0),
                  0u)
            << cvt_to_utf8(message);
        EXPECT_NE(message.find(c.reason), std::u16string::npos) << cvt_to_utf8(message);
    }
    // LoadXml answers 1 for a file that is no markup file, appends otherwise.
    b.ui.texts.clear();
    EXPECT_EQ(MarkupLoadXml(b.host, b.editor, cvt_to_utf16(b.file("decl.xmk"))), 1);
    EXPECT_TRUE(b.ui.texts.empty());
    ASSERT_EQ(MarkupSaveXml(b.host, b.editor, cvt_to_utf16(b.file("two.xmk"))), 0);
    EXPECT_EQ(MarkupLoadXml(b.host, b.editor, cvt_to_utf16(b.file("two.xmk"))), 0);
    EXPECT_EQ(b.list.size(), 4u);
}

TEST(MarkupFiles, TheEditorSavesAndRestoresItsList) {
    TestDir dir;
    std::filesystem::create_directory(dir.file("temp"));
    FakeMarkupHost host(200, 100, dir.file("temp"));
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    MarkupFileIdentity who = u1_at_2009();
    SetMarkupFileIdentityForTests(&who);
    const std::u16string document = cvt_to_utf16(dir.file("well.cgm"));
    {
        CMarkupTool tool(&host);
        tool.file_name_options = 3;
        tool.AddMarkup(host, rect(2));
        tool.AddMarkup(host, rect(3));
        tool.modified = 1;
        EXPECT_EQ(tool.SaveMarkups(host, document, false),
                  cvt_to_utf16(dir.file("wellu1 2009-03-07 14;05;09.xmk")));
        EXPECT_EQ(tool.modified, 0);
        EXPECT_EQ(tool.SaveXml(host, cvt_to_utf16(dir.file("copy.xmk"))), 0);
    }
    CMarkupTool tool(&host);
    CMarkupObj* on_screen = tool.AddMarkup(host, rect(0));
    tool.Select(host, on_screen);
    // A refused file keeps the list and the selection.
    write_bytes(dir.file("bad.xmk"), "<?xml version=\"1.0\"?><markups/>");
    ui.open_answers.push_back({{cvt_to_utf16(dir.file("bad.xmk"))}, 1});
    EXPECT_EQ(tool.RestoreMarkups(host, document, true), 1);
    ASSERT_EQ(tool.markups.size(), 1u);
    EXPECT_EQ(tool.markups[0].get(), on_screen);
    EXPECT_TRUE(tool.IsSelected(on_screen));
    // The saved file replaces the list; the selection is emptied.
    EXPECT_EQ(tool.RestoreMarkups(host, document, false), 0);
    ASSERT_EQ(tool.markups.size(), 2u);
    EXPECT_EQ(static_cast<CMarkupRectObj&>(*tool.markups[1]).shape, 3);
    EXPECT_TRUE(tool.selection.empty());
    // LoadXml appends.
    EXPECT_EQ(tool.LoadXml(host, cvt_to_utf16(dir.file("copy.xmk"))), 0);
    EXPECT_EQ(tool.markups.size(), 4u);
    SetMarkupFileIdentityForTests(nullptr);
    ui_set_backend(nullptr);
}
