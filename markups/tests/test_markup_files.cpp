// Markup files beside the document: names, the save and its failures, the
// restore's choice of file and its refusals, on a temporary folder with a
// scripted dialog seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/dara_cvt.h"
#include "markups/archive/markup_limits.h"
#include "markups/archive/markup_list.h"
#include "markups/editor/markup_tool.h"
#include "markups/files/markup_files.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"
#include "markups/tests/markup_test_support.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_markup_files {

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
    // The file this session restored: the save replaces it.
    MarkupFileMark own;
    ASSERT_TRUE(own.Take(cvt_to_utf16(old)));
    b.editor.own = &own;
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
}

// A picture whose file is gone blocks no save: the other markups are saved,
// that picture is saved empty and the message names it; in both forms.
TEST(MarkupFiles, AMissingPictureIsSavedEmptyAndNamed) {
    for (const char* name : {"well.xmk", "well.mrk"}) {
        SCOPED_TRACE(name);
        Bench b;
        auto pic = std::make_unique<CMarkupPictureObj>();
        pic->file_name = cvt_to_utf16(b.file("gone.emf"));
        pic->x1 = 10, pic->y1 = 10;
        b.list.push_back(std::move(pic));
        const std::u16string path = cvt_to_utf16(b.file(name));
        b.ui.save_answers.push_back({{path}, 1});
        EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), true), path);
        ASSERT_EQ(b.ui.texts.size(), 2u);
        // Named by its place and position, not by its private file.
        EXPECT_NE(b.ui.texts[1].find(u"markup 3, the picture at (0, 0) - (10, 10)"), std::u16string::npos)
            << cvt_to_utf8(b.ui.texts[1]);
        EXPECT_EQ(b.ui.texts[1].find(u"gone.emf"), std::u16string::npos) << cvt_to_utf8(b.ui.texts[1]);
        b.list.clear();
        b.ui.open_answers.push_back({{path}, 1});
        ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
        ASSERT_EQ(b.list.size(), 3u);
        EXPECT_EQ(static_cast<CMarkupRectObj&>(*b.list[1]).shape, 3);
        const auto& p = dynamic_cast<CMarkupPictureObj&>(*b.list[2]);
        EXPECT_TRUE(fs::is_regular_file(cvt_to_utf8(p.file_name)));
        EXPECT_EQ(fs::file_size(cvt_to_utf8(p.file_name)), 0u);
    }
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

// A link planted at the markup file's name in a folder others can write: the
// automatic save replaces the link and the file it named keeps its bytes; a
// name chosen in the dialog still writes where the link leads.
TEST(MarkupFiles, TheAutomaticSaveNeverWritesThroughALink) {
    Bench b;
    fs::create_directory(b.file("shared"));
    write_bytes(b.file("important.txt"), "the owner's notes");
    fs::create_symlink(b.file("important.txt"), b.file("shared/well.xmk"));
    const std::u16string doc = cvt_to_utf16(b.file("shared/well.cgm"));
    // The link is no file this session read: it stays, and the markups go beside it.
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, doc, false),
              cvt_to_utf16(b.file("shared/well 2009-03-07 14;05;09.xmk")));
    EXPECT_EQ(read_bytes(b.file("important.txt")), "the owner's notes");
    EXPECT_TRUE(fs::is_symlink(b.file("shared/well.xmk")));
    b.list.clear();
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, doc, false), 0);
    EXPECT_EQ(b.list.size(), 2u);
    // Through the dialog the user's link is followed.
    fs::create_symlink(b.file("important.txt"), b.file("shared/mine.xmk"));
    b.ui.save_answers.push_back({{cvt_to_utf16(b.file("shared/mine.xmk"))}, 1});
    EXPECT_FALSE(MarkupSaveMarkups(b.host, b.editor, doc, true).empty());
    EXPECT_TRUE(fs::is_symlink(b.file("shared/mine.xmk")));
    EXPECT_EQ(read_bytes(b.file("important.txt")).substr(0, 9), "<markups>");
}

// Texts holding "> <" across a line break and "/>" are saved and restored
// whole, and the markups after them come back too.
TEST(MarkupFiles, TextsWithAngleBracketsComeBackWhole) {
    Bench b;
    b.list.clear();
    const std::u16string texts[] = {u"p >\r\n<q", u"a/>b", u"</markups> \"<x\" >", u"<"};
    for (const std::u16string& t : texts)
        b.list.push_back(std::make_unique<CMarkupTextObj>(MarkupPoint{5, 5}, t));
    b.list.push_back(rect(2));
    ASSERT_FALSE(MarkupSaveMarkups(b.host, b.editor, b.doc(), false).empty());
    b.list.clear();
    ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);
    ASSERT_EQ(b.list.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        auto* t = dynamic_cast<CMarkupTextObj*>(b.list[i].get());
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->text, texts[i]) << i;
    }
    EXPECT_EQ(static_cast<CMarkupRectObj&>(*b.list[4]).shape, 2);
}

// A list whose file the restore would refuse (beyond its size limit) is not
// written: a message, and the old file keeps every byte.
TEST(MarkupFiles, TheSaveRefusesWhatTheRestoreWouldRefuse) {
    Bench b;
    write_bytes(b.file("well.xmk"), "<markups>\r\n<Rect/>\r\n</markups>\r\n");
    // Two pictures of 11 MB: their hex digits pass 40 MiB together.
    write_bytes(b.file("big.emf"), std::string(11u << 20, '\x01'));
    for (int i = 0; i < 2; ++i) {
        auto pic = std::make_unique<CMarkupPictureObj>();
        pic->file_name = cvt_to_utf16(b.file("big.emf"));
        b.list.push_back(std::move(pic));
    }
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), false), u"");
    EXPECT_EQ(read_bytes(b.file("well.xmk")), "<markups>\r\n<Rect/>\r\n</markups>\r\n");
    ASSERT_FALSE(b.ui.texts.empty());
    EXPECT_NE(b.ui.texts[0].find(u"40 MiB"), std::u16string::npos) << cvt_to_utf8(b.ui.texts[0]);
    EXPECT_EQ(b.modified, 1);
}

// A markup file the restore refused is never replaced by the automatic save:
// the markups drawn since go beside it under a new name, and a message says
// where; the next open restores that new file.
TEST(MarkupFiles, AFileTheRestoreRefusedIsKeptByTheAutomaticSave) {
    TestDir dir;
    fs::create_directory(dir.file("temp"));
    FakeMarkupHost host(200, 100, dir.file("temp"));
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    MarkupFileIdentity who = u1_at_2009();
    SetMarkupFileIdentityForTests(&who);
    const std::u16string document = cvt_to_utf16(dir.file("well.cgm"));
    // Nine markups behind an XML declaration: a file this reader refuses.
    std::string nine = "<?xml version=\"1.0\"?>\r\n<markups>\r\n";
    for (int i = 0; i < 9; ++i) nine += "<Rect pos=\"1,2,3,4\" shape=\"1\"/>\r\n";
    nine += "</markups>\r\n";
    write_bytes(dir.file("well.xmk"), nine);
    {
        CMarkupTool tool(&host);
        EXPECT_EQ(tool.RestoreMarkups(host, document, false), 1);
        EXPECT_TRUE(tool.markups.empty());
        tool.AddMarkup(host, rect(1));
        ui.texts.clear();
        const std::u16string saved = tool.SaveMarkups(host, document, false);
        EXPECT_EQ(saved, cvt_to_utf16(dir.file("well 2009-03-07 14;05;09.xmk")));
        EXPECT_EQ(read_bytes(dir.file("well.xmk")), nine);
        ASSERT_EQ(ui.texts.size(), 1u);
        EXPECT_NE(ui.texts[0].find(cvt_to_utf16(dir.file("well.xmk"))), std::u16string::npos);
        EXPECT_NE(ui.texts[0].find(saved), std::u16string::npos);
    }
    set_mtime(dir.file("well.xmk"), 1000000000);
    CMarkupTool tool(&host);
    EXPECT_EQ(tool.RestoreMarkups(host, document, false), 0);
    EXPECT_EQ(tool.markups.size(), 1u);
    SetMarkupFileIdentityForTests(nullptr);
    ui_set_backend(nullptr);
}

// A refused markup file stays as it was in every later session, and after
// another file was restored through the dialog: the automatic save looks at
// the file it would replace, whatever this session restored.
TEST(MarkupFiles, ARefusedFileIsKeptAcrossSessionsAndAfterTheRestoreDialog) {
    TestDir dir;
    fs::create_directory(dir.file("temp"));
    FakeMarkupHost host(200, 100, dir.file("temp"));
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    MarkupFileIdentity who = u1_at_2009();
    SetMarkupFileIdentityForTests(&who);
    const std::u16string document = cvt_to_utf16(dir.file("well.cgm"));
    std::string nine = "<?xml version=\"1.0\"?>\r\n<markups>\r\n";
    for (int i = 0; i < 9; ++i) nine += "<Rect pos=\"1,2,3,4\" shape=\"1\"/>\r\n";
    nine += "</markups>\r\n";
    write_bytes(dir.file("well.xmk"), nine);
    set_mtime(dir.file("well.xmk"), 1000000000);
    // Session 1: refused; the close saves beside it.
    {
        CMarkupTool tool(&host);
        EXPECT_EQ(tool.RestoreMarkups(host, document, false), 1);
        tool.AddMarkup(host, rect(1));
        EXPECT_EQ(tool.SaveMarkups(host, document, false),
                  cvt_to_utf16(dir.file("well 2009-03-07 14;05;09.xmk")));
    }
    // Session 2 restores that newer file; its close keeps the refused one too
    // and saves into the file it restored.
    who.time.tm_sec = 10;
    SetMarkupFileIdentityForTests(&who);
    const std::u16string dated = cvt_to_utf16(dir.file("well 2009-03-07 14;05;09.xmk"));
    {
        CMarkupTool tool(&host);
        EXPECT_EQ(tool.RestoreMarkups(host, document, false), 0);
        EXPECT_EQ(tool.markups.size(), 1u);
        tool.AddMarkup(host, rect(3));
        ui.texts.clear();
        EXPECT_EQ(tool.SaveMarkups(host, document, false), dated);
        EXPECT_EQ(read_bytes(dir.file("well.xmk")), nine);
        ASSERT_EQ(ui.texts.size(), 1u);
        EXPECT_NE(ui.texts[0].find(u"kept as it was"), std::u16string::npos) << cvt_to_utf8(ui.texts[0]);
    }
    // Session 3: the refused file is the newest and refused again; the user
    // restores another one through the dialog, then the close saves.
    set_mtime(dir.file("well.xmk"), std::time(nullptr) + 1000);
    who.time.tm_sec = 11;
    SetMarkupFileIdentityForTests(&who);
    {
        CMarkupTool tool(&host);
        EXPECT_EQ(tool.RestoreMarkups(host, document, false), 1);
        ui.open_answers.push_back({{dated}, 1});
        EXPECT_EQ(tool.RestoreMarkups(host, document, true), 0);
        EXPECT_EQ(tool.markups.size(), 2u);
        tool.AddMarkup(host, rect(1));
        EXPECT_EQ(tool.SaveMarkups(host, document, false), dated);
        EXPECT_EQ(read_bytes(dir.file("well.xmk")), nine);
        // The dialog proposes the name beside the kept file, not its own.
        ui.save_answers.clear();
        EXPECT_EQ(tool.SaveMarkups(host, document, true), u"");
        ASSERT_FALSE(ui.save_requests.empty());
        EXPECT_EQ(ui.save_requests.back().file_name, cvt_to_utf16(dir.file("well 2009-03-07 14;05;11")));
    }
    SetMarkupFileIdentityForTests(nullptr);
    ui_set_backend(nullptr);
}

// A valid older markup file beside a newer one the restore refused holds
// markups this session never showed: the automatic save keeps it whole and
// saves beside it, and the next open restores what was saved.
TEST(MarkupFiles, AValidOlderFileBesideARefusedNewerOneIsKept) {
    Bench b;
    std::string five = "<markups>\r\n";
    for (int i = 0; i < 5; ++i) five += "<Rect pos=\"1,2,3,4\" shape=\"1\"/>\r\n";
    five += "</markups>\r\n";
    write_bytes(b.file("well.xmk"), five);
    set_mtime(b.file("well.xmk"), 1000000000);
    write_bytes(b.file("well 2009-03-01 10;00;00.xmk"), "<markups><Rect pos=");
    set_mtime(b.file("well 2009-03-01 10;00;00.xmk"), 1100000000);
    std::u16string refused;
    MarkupFileMark own;
    b.editor.refused = &refused;
    b.editor.own = &own;
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 1);
    b.list.clear();
    b.list.push_back(rect(2));
    b.ui.texts.clear();
    const std::u16string saved = MarkupSaveMarkups(b.host, b.editor, b.doc(), false);
    EXPECT_EQ(saved, cvt_to_utf16(b.file("well 2009-03-07 14;05;09.xmk")));
    EXPECT_EQ(read_bytes(b.file("well.xmk")), five);
    ASSERT_EQ(b.ui.texts.size(), 1u);
    EXPECT_NE(b.ui.texts[0].find(cvt_to_utf16(b.file("well.xmk"))), std::u16string::npos);
    EXPECT_NE(b.ui.texts[0].find(saved), std::u16string::npos);
    // The next open restores the markups saved.
    MarkupFileMark next_own;
    b.editor.own = &next_own;
    b.list.clear();
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);
    ASSERT_EQ(b.list.size(), 1u);
    EXPECT_EQ(static_cast<CMarkupRectObj&>(*b.list[0]).shape, 2);
}

// Two sessions on one document, each drawing and closing: the second close
// finds a file it never read at the usual name and saves beside it, telling
// the user; each session's later saves go to its own file; nothing is lost.
TEST(MarkupFiles, TwoSessionsOnOneDocumentKeepEachOthersMarkups) {
    TestDir dir;
    fs::create_directory(dir.file("temp"));
    FakeMarkupHost host(200, 100, dir.file("temp"));
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    MarkupFileIdentity who = u1_at_2009();
    SetMarkupFileIdentityForTests(&who);
    const std::u16string document = cvt_to_utf16(dir.file("well.cgm"));
    const std::string usual = dir.file("well.xmk"), beside = dir.file("well 2009-03-07 14;05;09.xmk");
    auto shapes_in = [](const std::string& path) {
        std::string shapes;
        const std::string text = read_bytes(path);
        for (std::size_t at = text.find("shape=\""); at != std::string::npos;
             at = text.find("shape=\"", at + 1))
            shapes += text[at + 7];
        return shapes;
    };
    {
        CMarkupTool a(&host), b(&host);
        EXPECT_EQ(a.RestoreMarkups(host, document, false), 0);
        EXPECT_EQ(b.RestoreMarkups(host, document, false), 0);
        a.AddMarkup(host, rect(1));
        b.AddMarkup(host, rect(3));
        EXPECT_EQ(b.SaveMarkups(host, document, false), cvt_to_utf16(usual));
        ui.texts.clear();
        EXPECT_EQ(a.SaveMarkups(host, document, false), cvt_to_utf16(beside));
        EXPECT_EQ(shapes_in(usual), "3");
        EXPECT_EQ(shapes_in(beside), "1");
        ASSERT_EQ(ui.texts.size(), 1u);
        EXPECT_NE(ui.texts[0].find(u"another program"), std::u16string::npos) << cvt_to_utf8(ui.texts[0]);
        // Later saves of each go to its own file.
        a.AddMarkup(host, rect(2));
        b.AddMarkup(host, rect(0));
        EXPECT_EQ(a.SaveMarkups(host, document, false), cvt_to_utf16(beside));
        EXPECT_EQ(b.SaveMarkups(host, document, false), cvt_to_utf16(usual));
        EXPECT_EQ(shapes_in(usual), "30");
        EXPECT_EQ(shapes_in(beside), "12");
    }
    // A file replaced by another session after this one restored it is kept too.
    who.time.tm_sec = 30;
    SetMarkupFileIdentityForTests(&who);
    {
        CMarkupTool a(&host);
        ui.open_answers.push_back({{cvt_to_utf16(usual)}, 1});
        ASSERT_EQ(a.RestoreMarkups(host, document, true), 0);
        write_bytes(usual + ".new", "<markups>\r\n<Rect shape=\"4\"/>\r\n</markups>\r\n");
        fs::rename(usual + ".new", usual);
        a.AddMarkup(host, rect(1));
        EXPECT_EQ(a.SaveMarkups(host, document, false),
                  cvt_to_utf16(dir.file("well 2009-03-07 14;05;30.xmk")));
        EXPECT_EQ(shapes_in(usual), "4");
    }
    SetMarkupFileIdentityForTests(nullptr);
    ui_set_backend(nullptr);
}

// Each page keeps its own markup files: a page after the first adds
// " (page N)" to the names, which the first page's restore does not take.
// The save removes the work files killed saves left for any of the page's
// markup files, and no other.
TEST(MarkupFiles, EachPageKeepsItsOwnMarkupFilesAndTheirStaleWorkFilesGo) {
    const MarkupFileIdentity who = u1_at_2009();
    EXPECT_EQ(MarkupSaveName(u"/docs/well.cgm", u"", 3, who, 2),
              u"/docs/well (page 2)u1 2009-03-07 14;05;09");
    EXPECT_EQ(MarkupSaveName(u"/docs/well.cgm", u"", 0, who, 1), u"/docs/well");
    EXPECT_FALSE(IsMarkupFileOf(u"well (page 2).xmk", u"well", u"u1"));
    Bench b;
    b.editor.page = 2;
    // Work files killed saves left: those of the document's markup files go.
    const std::string stale[] = {".well (page 2).xmk.a1B2c3",
                                 ".well (page 2) 2009-03-01 10;00;00.xmk.Zz9Yy8"};
    const std::string kept[] = {".well.xmk.a1B2c3", ".wellbore (page 2).xmk.a1B2c3",
                                ".well (page 2).xmk.a-b2c3"};
    for (const std::string& f : stale) write_bytes(b.file(f), "half");
    for (const std::string& f : kept) write_bytes(b.file(f), "half");
    EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), false), cvt_to_utf16(b.file("well (page 2).xmk")));
    for (const std::string& f : stale) EXPECT_FALSE(fs::exists(b.file(f))) << f;
    for (const std::string& f : kept) EXPECT_TRUE(fs::exists(b.file(f))) << f;
    b.list.clear();
    b.editor.page = 1;
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);
    EXPECT_TRUE(b.list.empty());
    b.editor.page = 2;
    EXPECT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), false), 0);
    EXPECT_EQ(b.list.size(), 2u);
}

// A restore that leaves elements out (a picture whose "len" is one byte over
// its bits, a polyline with fewer vertices than its count, a picture that
// cannot be stored) says which, and the file counts as refused: the next
// automatic save keeps it and goes beside it.
TEST(MarkupFiles, ARestoreThatSkipsSaysWhatAndKeepsTheFile) {
    const std::string good = "<Rect pos=\"1,2,3,4\" shape=\"1\"/>\r\n";
    const struct {
        const char* what;
        std::string elements;
        bool store;  // the host can store pictures
        std::vector<const char16_t*> said;
    } cases[] = {
        {"damaged elements",
         good + "<Picture pos=\"1,1,5,5\" len=\"3\" bits=\"0102\"/>\r\n" +
             "<Poly pos=\"0,0,1,1\" npts=\"5\" pts=\"0,0,1,1,2,2,3,3\"/>\r\n" + good,
         true,
         {u"markup 2, Picture:", u"markup 3, Poly:"}},
        {"a picture that cannot be stored",
         good + "<Picture pos=\"1,1,5,5\" len=\"2\" bits=\"0102\"/>\r\n" + good,
         false,
         {u"markup 2, Picture: no temporary file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        FakeMarkupHost no_temporary_files(200, 100);
        std::u16string refused;
        b.editor.refused = &refused;
        const std::string file = "<markups>\r\n" + c.elements + "</markups>\r\n";
        write_bytes(b.file("well.xmk"), file);
        EXPECT_EQ(MarkupRestoreMarkups(c.store ? b.host : no_temporary_files, b.editor, b.doc(), false), 0);
        EXPECT_EQ(b.list.size(), 2u);
        ASSERT_FALSE(b.ui.texts.empty());
        const std::u16string& told = b.ui.texts.back();
        for (const char16_t* line : c.said)
            EXPECT_NE(told.find(line), std::u16string::npos) << cvt_to_utf8(told);
        b.list.push_back(rect(2));
        b.ui.texts.clear();
        EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), false),
                  cvt_to_utf16(b.file("well 2009-03-07 14;05;09.xmk")));
        EXPECT_EQ(read_bytes(b.file("well.xmk")), file);
        ASSERT_EQ(b.ui.texts.size(), 1u);
        EXPECT_NE(b.ui.texts[0].find(u"kept as it was"), std::u16string::npos);
    }
}

namespace {

std::string xml_of(const std::string& elements) {
    return "<markups>\r\n" + elements + "</markups>\r\n";
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// An archive of `n` polylines of `vertices` vertices each (sides of a quarter unit,
// or with `across` every side a diagonal of the 200 x 100 picture), or of one
// text of `text` characters.
std::string archive_of(int n, int vertices, std::size_t text = 0, bool across = false) {
    Bytes b;
    b.u16(static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
        if (text) {
            b.new_class("CMarkupMeasurementObj").base(0, 1, 0, 0, 1, 1).i32(0);
            b.raw(std::vector<std::uint8_t>(92, 0)).i32(12).i32(0).f32(0);
            b.u8(0xFF).u16(0xFFFE).u8(0xFF).u16(0xFFFF).u32(static_cast<std::uint32_t>(text));
            for (std::size_t k = 0; k < text; ++k) b.u16('a');
            b.u32(0);
            continue;
        }
        if (i == 0)
            b.new_class("CMarkupPolyObj");
        else
            b.u16(0x8001);
        b.base(0, 1, 0, 0, 1, 1).i32(vertices);
        for (int k = 0; k < vertices; ++k)
            if (across)
                b.f32(k % 2 ? 200.0f : 0.0f).f32(k % 2 ? 100.0f : 0.0f);
            else
                b.f32(k % 2 ? 0.25f : 0.0f).f32(1);
        b.u16(0);
    }
    return std::string(b.b.begin(), b.b.end());
}

}  // namespace

// Files that cost far more to read and draw than their bytes say are refused
// whole with the bound they pass (the markups on screen stay); files at the
// bounds are read. A list beyond a bound is not saved.
TEST(MarkupFiles, FilesBeyondTheBoundsAreRefused) {
    Bench b;
    const std::string long_text(kMarkupMaxTextLength + 1, 'x');
    const std::string text_at_bound(kMarkupMaxTextLength, 'x');
    const int outline_bound = static_cast<int>(kMarkupMaxOutlineDiagonals);
    const int area_bound = static_cast<int>(kMarkupMaxCoveredPictures);
    const std::string diagonal_line = "<Rect shape=\"1\" pos=\"0,0,200,100\"/>\r\n";
    const std::string filled_rect = "<Rect shape=\"3\" fill=\"1\" pos=\"0,0,200,100\"/>\r\n";
    const std::string filled_polygon =
        "<Poly shape=\"1\" fill=\"1\" npts=\"3\" pts=\"0,0,200,0,200,100\"/>\r\n";
    const std::string symbol = "<Symbol pos=\"0,0,200,100\"/>\r\n";
    const std::string big_text = "<Text fontpts=\"100\" str=\"" + std::string(100, 'x') + "\"/>\r\n";
    const std::string wide_wavy_line =
        "<Rect shape=\"1\" ltype=\"5\" lwidth=\"20\" pos=\"0,0,200,100\"/>\r\n";
    const std::string tall_measurement = "<Measurement height=\"100\" pos=\"0,0,1,0\"/>\r\n";
    const struct {
        const char* name;
        std::string bytes;
        const char16_t* reason;  // null: read
    } cases[] = {
        {"rects.xmk", xml_of(repeat("<Rect/>\r\n", kMarkupMaxCount + 1)), u"number of markups"},
        {"rects-max.xmk", xml_of(repeat("<Rect/>\r\n", kMarkupMaxCount)), nullptr},
        {"elements.xmk", xml_of(repeat("<Other/>", 3 * kMarkupMaxCount)), u"elements"},
        {"text.xmk", xml_of("<Text str=\"" + long_text + "\"/>\r\n"), u"length of a text"},
        {"texts.xmk", xml_of(repeat("<Text str=\"" + text_at_bound + "\"/>\r\n", 51)),
         u"characters of all texts"},
        {"link.xmk", xml_of("<Rect>\r\n<Hyperlink linkname=\"" + long_text + "\"/>\r\n</Rect>\r\n"),
         u"length of a text"},
        {"poly.xmk",
         xml_of("<Poly npts=\"10001\" pts=\"" + repeat("1,2,", kMarkupMaxVertices) + "1,2\"/>\r\n"),
         u"vertices of a figure"},
        {"polys.xmk",
         xml_of(repeat("<Poly npts=\"10000\" pts=\"" + repeat("1,2,", kMarkupMaxVertices - 1) + "1,2\"/>\r\n",
                       51)),
         u"vertices of all figures"},
        {"poly.mrk", archive_of(1, kMarkupMaxVertices + 1), u"vertices of a figure"},
        {"polys.mrk", archive_of(51, kMarkupMaxVertices), u"vertices of all figures"},
        {"polys-max.mrk", archive_of(50, kMarkupMaxVertices), nullptr},
        {"text.mrk", archive_of(1, 0, kMarkupMaxTextLength + 1), u"length of a text"},
        {"count.mrk", std::string("\xFF\xFF\x22\x4E\x00\x00", 6) + std::string(80000, '\0'),
         u"number of markups"},
        // What the markups draw, on the 200 x 100 picture: lines each a
        // diagonal, filled rectangles, polygons and symbols each over the whole picture.
        // The refusal gives the file's total, not the sum where the bound was passed.
        {"lines.xmk", xml_of(repeat(diagonal_line, outline_bound + 50)),
         u"outlines of all figures (2050.0 times the picture's diagonal)"},
        {"lines-max.xmk", xml_of(repeat(diagonal_line, outline_bound)), nullptr},
        {"sides.mrk", archive_of(1, outline_bound + 2, 0, true), u"outlines of all figures"},
        {"sides-max.mrk", archive_of(2, outline_bound / 2 + 1, 0, true), nullptr},
        {"fills.xmk", xml_of(repeat(filled_rect, area_bound + 1)), u"area all figures cover"},
        {"fills-max.xmk", xml_of(repeat(filled_rect, area_bound)), nullptr},
        {"polygons.xmk", xml_of(repeat(filled_polygon, area_bound + 1)), u"area all figures cover"},
        {"polygons-max.xmk", xml_of(repeat(filled_polygon, area_bound)), nullptr},
        {"symbols.xmk", xml_of(repeat(symbol, area_bound + 1)), u"area all figures cover"},
        {"symbols-max.xmk", xml_of(repeat(symbol, area_bound)), nullptr},
        // Texts cover a square cell as high as their size a character: 100
        // characters at 100 points (35.3 mm, 1 mm a unit) are 6.2 pictures.
        {"big-texts.xmk", xml_of(repeat(big_text, 17)), u"area all figures cover (105.8 times"},
        {"big-texts-max.xmk", xml_of(repeat(big_text, 16)), nullptr},
        // Lines cover their length times their pen, waves included: a wavy
        // diagonal at the widest pen (4 mm and a 3 mm band) covers 0.078
        // pictures, 1,990 of them 155.7 (within the outline bound).
        {"wavy-lines.xmk", xml_of(repeat(wide_wavy_line, 1990)), u"area all figures cover (155.7 times"},
        {"wavy-lines-max.xmk", xml_of(repeat(wide_wavy_line, 1200)), nullptr},
        // A measurement draws its dimension line and two lines out to it.
        {"measurements.xmk", xml_of(repeat(tall_measurement, 2300)),
         u"outlines of all figures (2067.5 times"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(b.file(c.name), c.bytes);
        b.list.clear();
        b.list.push_back(rect(3));
        b.ui.texts.clear();
        b.ui.open_answers.push_back({{cvt_to_utf16(b.file(c.name))}, 1});
        const int status = MarkupRestoreMarkups(b.host, b.editor, b.doc(), true);
        if (std::string(c.name).ends_with(".mrk")) {
            // The bytes read as a file is read: the same bounds.
            MarkupList bytes_read;
            std::string why;
            try {
                ReadMarkupBytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(),
                                bytes_read, &b.host, true);
            } catch (const MarkupLimitException& e) {
                why = e.what();
            }
            EXPECT_EQ(why.empty(), !c.reason) << why;
            if (c.reason) {
                EXPECT_NE(why.find(cvt_to_utf8(c.reason)), std::string::npos) << why;
            }
        }
        if (!c.reason) {
            EXPECT_EQ(status, 0) << (b.ui.texts.size() > 1 ? cvt_to_utf8(b.ui.texts[1]) : "");
            EXPECT_GT(b.list.size(), 1u);
            continue;
        }
        EXPECT_EQ(status, 1);
        ASSERT_EQ(b.list.size(), 1u);
        ASSERT_GE(b.ui.texts.size(), 2u);
        EXPECT_NE(b.ui.texts[1].find(c.reason), std::u16string::npos) << cvt_to_utf8(b.ui.texts[1]);
        // A sound file beyond a bound is not called corrupt: the message names the bound.
        const bool bound = std::u16string_view(c.reason) != u"elements";
        EXPECT_EQ(b.ui.texts[1].find(u"holds more than a markup file may hold") != std::u16string::npos,
                  bound)
            << cvt_to_utf8(b.ui.texts[1]);
        EXPECT_EQ(b.ui.texts[1].find(u"corrupt") == std::u16string::npos, bound)
            << cvt_to_utf8(b.ui.texts[1]);
    }
    // The save refuses a list the restore would refuse: too many markups, or
    // filled rectangles over the whole picture beyond the covered area.
    for (const bool fills : {false, true}) {
        SCOPED_TRACE(fills ? "fills" : "count");
        write_bytes(b.file("well.xmk"), "old");
        b.list.clear();
        const std::size_t n = fills ? area_bound + 1 : kMarkupMaxCount + 1;
        for (std::size_t i = 0; i < n; ++i) {
            b.list.push_back(rect(fills ? CMarkupRectObj::kRectangle : 1));
            if (!fills) continue;
            CMarkupObj& r = *b.list.back();
            r.x0 = 0, r.y0 = 0, r.x1 = 200, r.y1 = 100, r.fill_flags = 1;
        }
        b.ui.texts.clear();
        EXPECT_EQ(MarkupSaveMarkups(b.host, b.editor, b.doc(), false), u"");
        EXPECT_EQ(read_bytes(b.file("well.xmk")), "old");
        ASSERT_FALSE(b.ui.texts.empty());
        EXPECT_NE(b.ui.texts[0].find(fills ? u"area all figures cover" : u"number of markups"),
                  std::u16string::npos)
            << cvt_to_utf8(b.ui.texts[0]);
    }
}

// Pen widths read from a file are held to the editor's widest (20 fifths of
// a millimetre) in either form, and the restore says so; the file counts as
// not read as written (the automatic save keeps it and saves beside it).
TEST(MarkupFiles, WidePensAreHeldToTheEditorsRange) {
    Bench b;
    write_bytes(b.file("pens.xmk"), xml_of("<Rect shape=\"1\" lwidth=\"200\" pos=\"1,1,5,5\"/>\r\n"
                                           "<Rect shape=\"1\" lwidth=\"20\" pos=\"1,1,5,5\"/>\r\n"));
    b.ui.open_answers.push_back({{cvt_to_utf16(b.file("pens.xmk"))}, 1});
    ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
    ASSERT_EQ(b.list.size(), 2u);
    EXPECT_EQ(b.list[0]->line_width, kMarkupMaxLineWidth);
    EXPECT_EQ(b.list[1]->line_width, 20);
    ASSERT_FALSE(b.ui.texts.empty());
    const std::u16string& told = b.ui.texts.back();
    EXPECT_NE(told.find(u"markup 1, Rect: its pen width of 200 is held to 20"), std::u16string::npos)
        << cvt_to_utf8(told);
    EXPECT_EQ(told.find(u"markup 2"), std::u16string::npos) << cvt_to_utf8(told);
    // The archive form.
    b.list[1]->line_width = 200;
    const std::vector<std::uint8_t> bytes = WriteMarkupBytes(b.list, &b.host);
    MarkupList read;
    ReadMarkupBytes(bytes.data(), bytes.size(), read, &b.host, true);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1]->line_width, kMarkupMaxLineWidth);
}

// Saturated values from a file are held to their ranges: a line type, a
// symbol index and a font size at the int32 limit write a CGM without overflow.
TEST(MarkupFiles, SaturatedValuesAreClampedOnRead) {
    Bench b;
    write_bytes(b.file("sat.xmk"),
                xml_of("<Rect ltype=\"2147483647\" shape=\"1\" pos=\"1,1,5,5\"/>\r\n"
                       "<Symbol index=\"2147483647\" tiled=\"1\"/>\r\n"
                       "<Measurement fontpts=\"2147483647\"/>\r\n<Text fontpts=\"-2147483648\"/>\r\n"));
    b.ui.open_answers.push_back({{cvt_to_utf16(b.file("sat.xmk"))}, 1});
    ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
    ASSERT_EQ(b.list.size(), 4u);
    EXPECT_EQ(b.list[0]->line_type, 7);
    EXPECT_EQ(static_cast<CMarkupSymbolObj&>(*b.list[1]).index, 1 << 20);
    EXPECT_EQ(static_cast<CMarkupMeasurementObj&>(*b.list[2]).font_size, 1 << 20);
    EXPECT_EQ(static_cast<CMarkupTextObj&>(*b.list[3]).font_size, -(1 << 20));
    // The same values in the archive form.
    MarkupList list;
    list.push_back(rect(1));
    list.back()->line_type = 0x7FFFFFFF;
    std::vector<std::uint8_t> bytes = WriteMarkupBytes(list, &b.host);
    write_bytes(b.file("sat.mrk"), std::string(bytes.begin(), bytes.end()));
    b.ui.open_answers.push_back({{cvt_to_utf16(b.file("sat.mrk"))}, 1});
    ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
    ASSERT_EQ(b.list.size(), 1u);
    EXPECT_EQ(b.list[0]->line_type, 7);
}

// A polyline whose record carries a stale position is placed where its
// vertices are, so a click on it finds it.
TEST(MarkupFiles, APolylineReadIsWhereItsVerticesAre) {
    Bench b;
    Bytes a;
    a.u16(1).new_class("CMarkupPolyObj").base(0xFF, 5, 0, 0, 1, 1).i32(3);
    a.f32(40).f32(20).f32(60).f32(70).f32(90).f32(30).u16(0);
    write_bytes(b.file("stale.mrk"), std::string(a.b.begin(), a.b.end()));
    b.ui.open_answers.push_back({{cvt_to_utf16(b.file("stale.mrk"))}, 1});
    ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
    ASSERT_EQ(b.list.size(), 1u);
    const CMarkupObj& p = *b.list[0];
    EXPECT_FLOAT_EQ(std::min(p.x0, p.x1), 40);
    EXPECT_FLOAT_EQ(std::max(p.x0, p.x1), 90);
    EXPECT_FLOAT_EQ(std::min(p.y0, p.y1), 20);
    EXPECT_FLOAT_EQ(std::max(p.y0, p.y1), 70);
    EXPECT_TRUE(b.list[0]->HitTest(b.host, b.host.VdcToClient(60, 70)));
}

// The archive's 8-bit strings read the same under every locale: Windows-1252.
TEST(MarkupFiles, EightBitStringsReadTheSameUnderEveryLocale) {
    Bench b;
    Bytes t;
    t.u16(1).new_class("CMarkupMeasurementObj").base(0, 1, 0, 0, 1, 1).i32(0);
    t.raw(std::vector<std::uint8_t>(92, 0)).i32(12).i32(0).f32(0).u8(3).u8(0xC3).u8(0xA9).u8(0x80).u32(0);
    write_bytes(b.file("latin.mrk"), std::string(t.b.begin(), t.b.end()));
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        if (!std::setlocale(LC_ALL, locale)) continue;
        b.ui.open_answers.push_back({{cvt_to_utf16(b.file("latin.mrk"))}, 1});
        ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
        ASSERT_EQ(b.list.size(), 1u);
        EXPECT_EQ(static_cast<CMarkupMeasurementObj&>(*b.list[0]).label, u"\u00C3\u00A9\u20AC");
    }
    std::setlocale(LC_ALL, before.c_str());
}

// The editor owns the picture files it makes: a restore that replaces the
// list removes the old pictures' files, closing the editor removes the rest,
// and a new editor removes stale ones a session left behind.
TEST(MarkupFiles, TheEditorRemovesItsPictureFiles) {
    TestDir dir;
    const std::string temp = dir.file("temp") + "/";
    fs::create_directory(temp);
    FakeMarkupHost host(200, 100, temp);
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    write_bytes(dir.file("pic.emf"), "EMF bytes");
    MarkupList two;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<CMarkupPictureObj>();
        p->file_name = cvt_to_utf16(dir.file("pic.emf"));
        p->x1 = 10, p->y1 = 10;
        two.push_back(std::move(p));
    }
    const std::vector<std::uint8_t> bytes = WriteMarkupBytes(two, &host);
    write_bytes(dir.file("well.mrk"), std::string(bytes.begin(), bytes.end()));
    // A file a session left a month ago, and one of a session still open.
    write_bytes(temp + "Clp_1_1.emf", "old");
    set_mtime(temp + "Clp_1_1.emf", std::time(nullptr) - 30 * 24 * 3600);
    write_bytes(temp + "Clp_2_2.emf", "young");
    auto files = [&] { return std::distance(fs::directory_iterator(temp), {}); };
    {
        CMarkupTool tool(&host);
        EXPECT_FALSE(fs::exists(temp + "Clp_1_1.emf"));
        EXPECT_TRUE(fs::exists(temp + "Clp_2_2.emf"));
        for (int round = 0; round < 3; ++round) {
            ui.open_answers.push_back({{cvt_to_utf16(dir.file("well.mrk"))}, 1});
            ASSERT_EQ(tool.RestoreMarkups(host, cvt_to_utf16(dir.file("well.cgm")), true), 0);
            ASSERT_EQ(tool.markups.size(), 2u);
            EXPECT_EQ(files(), 3) << round;  // the young file and the two pictures shown
        }
    }
    EXPECT_EQ(files(), 1);
    ui_set_backend(nullptr);
}

// SaveXml and LoadXml (the automation's SaveMarkupsToFile) name the forms as
// the save and restore beside the document do: a ".mrk" is the archive form,
// which LoadXml and the restore both read back; any other name the XML form.
TEST(MarkupFiles, SaveXmlToAnMrkNameWritesTheArchiveForm) {
    Bench b;
    for (const char* name : {"copy.mrk", "copy.xmk"}) {
        SCOPED_TRACE(name);
        const std::u16string path = cvt_to_utf16(b.file(name));
        ASSERT_EQ(MarkupSaveXml(b.host, b.editor, path), 0);
        const std::string bytes = read_bytes(b.file(name));
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes[0] == '<', std::string(name).ends_with(".xmk")) << bytes.substr(0, 16);
        MarkupList read;
        std::int32_t modified = 0;
        MarkupFileEditor other;
        other.markups = &read;
        other.modified = &modified;
        ASSERT_EQ(MarkupLoadXml(b.host, other, path), 0);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(static_cast<CMarkupRectObj&>(*read[1]).shape, 3);
        b.ui.open_answers.push_back({{path}, 1});
        ASSERT_EQ(MarkupRestoreMarkups(b.host, b.editor, b.doc(), true), 0);
        EXPECT_EQ(b.list.size(), 2u);
    }
}

}  // namespace test_markup_files
