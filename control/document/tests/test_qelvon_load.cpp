// Document loading: fragments, the first-bytes test, the parameter file and
// the scan, downloads from a loopback server and file:// addresses, and the
// put that opens a document.
#include <sys/stat.h>

#include <QKeyEvent>
#include <QWidget>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/dara_cvt.h"
#include "control/object/qelvon_ctrl.h"
#include "control/document/qelvon_download.h"
#include "control/document/qelvon_load.h"
#include "control/object/qelvon_members.h"
#include "control/document/qelvon_structures.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/com/com_control.h"
#include "platform/registry/reg_store.h"
#include "platform/ui/ui_message.h"
#include "tests/support/http_server.h"

namespace {

// A small clear-text metafile: one picture named "one" of the given extent.
std::string small_cgm(const std::string& extent = "0 0 200 100", const std::string& more = "") {
    // The `more` text goes in after the element list and before the first picture, where metafile
    // descriptor elements such as a font list belong. `extent` is pasted as the two corners of
    // VDCEXT, so "0 0 200 100" makes the picture 200 wide and 100 high. The line drawn stays the
    // same whatever the extent.
    return "BEGMF 'small';\nMFVERSION 1;\nMFDESC 'a small plan';\nMFELEMLIST 'DRAWINGPLUS';\n" + more +
           "BEGPIC 'one';\nVDCEXT " + extent + ";\nBEGPICBODY;\nLINE 0 0 200 100;\nENDPIC;\nENDMF;\n";
}

class QelvonLoadTest : public QelvonTest {
protected:
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
    }
    // Gives a fresh control that has been through init_new but has no document and no window. A
    // test that needs the control's window must activate it itself.
    com_ptr<CQelvonCtrl> make() {
        com_ptr<CQelvonCtrl> c(new CQelvonCtrl(), false);
        c->init_new();
        return c;
    }
    // Makes missing parent folders, so a name may hold a subfolder. Writing a name again replaces
    // the old bytes, which the parameter file test relies on. Binary mode keeps NUL bytes and line
    // ends as given, and the unnamed stream closes at the end of its statement, so the file is
    // complete before its path is returned.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Sets FileName by name through the dispatch interface, as a script in a host would, so a
    // failed load comes back as a COM result with `error` filled and not as LoadFile's own number
    // and text.
    com_result put_file(CQelvonCtrl* c, const std::u16string& name, com_error_info* error) {
        com_args args{com_variant::string(name)};
        return com_invoke_by_name(c, u"FileName", DISPATCH_PROPERTYPUT, args, nullptr, error);
    }
    // Files left in the control's temporary folder.
    std::size_t temp_files() {
        // Counts the entries directly in the folder, whatever their kind. With the error code
        // given, a folder that cannot be opened yields an empty walk and a count of 0 instead of
        // an exception.
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(cvt_to_utf8(GetTempDirectory()), ec)) {
            (void)e;
            ++n;
        }
        return n;
    }
};

}  // namespace

// Each row gives the fragment, then the picture part (kind 0 none, 1 id, 2 sequence number, with
// its two values), then the object part (kind, id, behaviour bit). Behaviour is 2 when the
// fragment names none, even where there is no object at all.
TEST(QelvonFragment, ParsesPicturesObjectsAndBehaviours) {
    struct Case {
        const char16_t* fragment;
        std::int32_t pkind;
        const char16_t* pvalue;
        const char16_t* pvalue2;
        std::int32_t okind;
        const char16_t* oid;
        std::int32_t behaviour;
    };
    // "Sheet1.Valve4" has no keyword, so the dot splits it into picture "sheet1" and object
    // "valve4", both lower-cased. Where several behaviour words follow an id the last one wins:
    // "highlight, view_context" gives 1. A keyword needs its bracket, so "identity" is a plain
    // object id, while a missing closing bracket is forgiven. Picture numbers stay unchecked text
    // here, so "x" is kept. Blanks before a picture id go, but those after it stay.
    const Case cases[] = {
        {u"Sheet1.Valve4", 1, u"sheet1", u"", 3, u"valve4", 2},
        {u"pictseqno(3)", 2, u"3", u"", 0, u"", 2},
        {u"pictid(p2,_self)", 1, u"p2", u"_self", 0, u"", 2},
        {u"Name(Motor 1, highlight_all)", 0, u"", u"", 4, u"motor 1", 4},
        {u"pictseqno(0)", 2, u"0", u"", 0, u"", 2},
        {u"pictseqno(x)", 2, u"x", u"", 0, u"", 2},
        {u"id(abc", 0, u"", u"", 3, u"abc", 2},
        {u"id(DETI_B,view_context)", 0, u"", u"", 3, u"deti_b", 1},
        {u"id(a,view_context,highlight_all,highlight)", 0, u"", u"", 3, u"a", 2},
        {u"id(a, highlight, view_context)", 0, u"", u"", 3, u"a", 1},
        {u"pictid(p2).id(obj,view_context)", 1, u"p2", u"", 3, u"obj", 1},
        {u"pictid( p2 , _blank ).name(x)", 1, u"p2 ", u" _blank ", 4, u"x", 2},
        {u"plain", 0, u"", u"", 3, u"plain", 2},
        {u"identity", 0, u"", u"", 3, u"identity", 2},
        {u"", 0, u"", u"", 0, u"", 2},
        // Empty picture parts.
        {u".hot001", 1, u"", u"", 3, u"hot001", 2},
        {u"pictid().id(o2,view_context)", 1, u"", u"", 3, u"o2", 1},
        {u"pictid(,_blank)", 1, u"", u"_blank", 0, u"", 2},
        {u"pictseqno()", 2, u"", u"", 0, u"", 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(cvt_to_utf8(k.fragment));
        PictureSelector p;
        ObjectSelector o;
        // The stale kind and id must be overwritten even by an empty fragment; otherwise the
        // selector of an earlier document would carry over into the next.
        p.kind = 9;
        o.id = u"stale";
        ParseFragment(k.fragment, &p, &o);
        EXPECT_EQ(p.kind, k.pkind);
        EXPECT_EQ(p.value, k.pvalue);
        EXPECT_EQ(p.value2, k.pvalue2);
        EXPECT_EQ(o.kind, k.okind);
        EXPECT_EQ(o.id, k.oid);
        EXPECT_EQ(o.behaviour, k.behaviour);
    }
}

// Covers the step after parsing: a picture selector becomes the number and name handed to the
// drawing run. A usable id gives number 0 and the name; the other cases give a number and an empty
// name.
TEST(QelvonFragment, PicturePartsGiveTheRunItsPicture) {
    struct Case {
        std::int32_t kind;
        const char16_t* value;
        std::int32_t number;  // with 5 as the current picture
        const char16_t* name;
    };
    // With 5 as the current picture, "3" gives 3, "-2" is raised to 1 and "99999999999" is held at
    // INT32_MAX instead of wrapping. Text that is no number gives 0. An empty value keeps 5 for
    // both kinds of selector, and kind none ignores a value left in the selector.
    const Case cases[] = {
        {QELVON_PICTSEL_NONE, u"", 5, u""},      {QELVON_PICTSEL_ID, u"p2", 0, u"p2"},
        {QELVON_PICTSEL_ID, u"", 5, u""},        {QELVON_PICTSEL_SEQNO, u"3", 3, u""},
        {QELVON_PICTSEL_SEQNO, u"", 5, u""},     {QELVON_PICTSEL_SEQNO, u"-2", 1, u""},
        {QELVON_PICTSEL_SEQNO, u"x", 0, u""},    {QELVON_PICTSEL_SEQNO, u"99999999999", INT32_MAX, u""},
        {QELVON_PICTSEL_NONE, u"stale", 5, u""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(cvt_to_utf8(k.value));
        PictureSelector p;
        p.kind = k.kind;
        p.value = k.value;
        // Starts with a text of its own so that the rows expecting an empty name prove that the
        // call clears it.
        std::u16string name = u"old";
        EXPECT_EQ(qelvon_selected_picture(p, 5, &name), k.number);
        EXPECT_EQ(name, k.name);
    }
}

TEST_F(QelvonLoadTest, FirstBytesDecideAndFewBytesLeaveItToTheExtension) {
    ui_scripted_backend ui;  // no box may wait for an answer
    ui_set_backend(&ui);
    // The length is passed because both literals hold a NUL. Without it the strings would end at
    // "II*" and "MM", fewer than the four bytes the test of the first bytes needs, and the
    // extension would decide instead.
    const std::string tiff_ii("II*\0rest", 8), tiff_mm("MM\0*rest", 8);
    struct Case {
        const char* name;
        std::string bytes;
        // 1 for TIFF, 0 for anything else, -1 when the bytes cannot tell.
        int by_bytes;
        int tiff;  // the kind LoadFile settles on
    };
    // The first three rows pair contents with extensions so that the bytes must win: "b.cgm" is a
    // TIFF and "c.tif" is not. The others have under four bytes, so the bytes answer -1 and the
    // name settles it: "II*" counts as TIFF in "f.tif" but as CGM in "g.cgm".
    const Case cases[] = {
        {"a.tif", tiff_ii, 1, 1}, {"b.cgm", tiff_mm, 1, 1}, {"c.tif", small_cgm(), 0, 0},
        {"d.TIFF", "", -1, 1},    {"e.cgm", "", -1, 0},     {"f.tif", "II*", -1, 1},
        {"g.cgm", "II*", -1, 0},
    };
    auto c = make();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = write(k.name, k.bytes);
        EXPECT_EQ(qelvon_first_bytes_kind(cvt_to_utf16(path)), k.by_bytes);
        // A TIFF opened before must not leak its kind into the next file.
        c->m_bTiff = !k.tiff;
        std::u16string error;
        const int r = c->LoadFile(cvt_to_utf16(path), &error);
        EXPECT_EQ(c->m_bTiff, k.tiff);
        if (k.tiff) {
            // These files hold at most the start of a TIFF header, so failing is expected. The
            // error text is what shows that the load took the TIFF way.
            EXPECT_EQ(r, 1);
            EXPECT_EQ(error, u"Unable to open Tiff file");
        } else {
            // A file taken for a CGM loads only if it has real contents: the empty one and the
            // three-byte one fail with 1, the small metafile gives 0.
            EXPECT_EQ(r, k.bytes.empty() || k.bytes.size() < 4 ? 1 : 0) << cvt_to_utf8(error);
        }
    }
    // A file that does not open: the extension decides.
    EXPECT_EQ(qelvon_first_bytes_kind(cvt_to_utf16(dir.file("none.tif"))), -1);
    // The extension test looks at the name alone, so none of these files has to exist.
    EXPECT_EQ(qelvon_extension_kind(u"x/none.tif"), 1);
    EXPECT_EQ(qelvon_extension_kind(u"x/none.TIFF"), 1);
    EXPECT_EQ(qelvon_extension_kind(u"x/notif"), 1);  // no '.': the last three characters
    EXPECT_EQ(qelvon_extension_kind(u"x/none.cgm"), 0);
    ui_set_backend(nullptr);
}

// CheckCgmFile works on m_strFileName, looks beside it for a parameter file and combines that with
// the scan. The files written along the way stay in the folder, so the order of the steps matters:
// each later file has to win over those before it.
TEST_F(QelvonLoadTest, ParameterFileWindowsAndScan) {
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    auto c = make();
    const std::string cgm = write("plan.cgm", small_cgm("0 0 200 100"));
    std::u16string error;
    // Filled in the order right, top, left, bottom, which differs from the left, bottom, right,
    // top of the metafile's VDCEXT and of the parameter file's window.
    double e[4];
    std::int32_t metric = 0;
    double scale = 0;
    c->m_strFileName = cvt_to_utf16(cgm);

    // No parameter file: the scan's extent.
    ASSERT_EQ(c->CheckCgmFile(e, &metric, &scale, &error), 0);
    EXPECT_EQ(e[0], 200);
    EXPECT_EQ(e[1], 100);
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(c->m_pszDescription, u"a small plan");

    // ".cgp" when there is no ".cgmp": an absolute window.
    write("plan.cgp", "window = (10, 20, 110, 70, v)\nviewport = (0, 0, 4, 2, i)\n");
    // The window (10, 20, 110, 70) comes back as right 110, top 70, left 10, bottom 20. Its width
    // is 100 units and the viewport is 4 inches wide, so the scale is 4 * 25.4 / 100 = 1.016
    // millimetres a unit.
    ASSERT_EQ(c->CheckCgmFile(e, &metric, &scale, &error), 0);
    EXPECT_EQ(e[0], 110);
    EXPECT_EQ(e[1], 70);
    EXPECT_EQ(e[2], 10);
    EXPECT_EQ(e[3], 20);
    EXPECT_EQ(metric, 1);
    EXPECT_NEAR(scale, 4 * 25.4 / 100, 1e-9);

    // ".cgmp" before ".cgp": a relative window; a viewport of no width keeps
    // the scan's scale.
    double scan_scale = 0;
    // "plan.cgp" is still there, so the result shows which file is taken first. The fractions
    // apply to the scanned extent of 200 by 100: left 0.25 * 200 = 50, right 0.75 * 200 = 150, top
    // 0.5 * 100 = 50.
    write("plan.cgmp", "window = (0.25, 0, 0.75, 0.5, p)\n");
    ASSERT_EQ(c->CheckCgmFile(e, &metric, &scan_scale, &error), 0);
    EXPECT_EQ(e[0], 150);
    EXPECT_EQ(e[1], 50);
    EXPECT_EQ(e[2], 50);
    EXPECT_EQ(e[3], 0);
    EXPECT_TRUE(std::isfinite(scan_scale));
    EXPECT_GT(scan_scale, 0);
    // None of the readable parameter files may have raised a message; the next step counts on the
    // list being empty.
    EXPECT_TRUE(ui.texts.empty());

    // An unreadable parameter file: message 217, loading goes on.
    write("plan.cgmp", "[cgm]\n[cgm]\n");
    ASSERT_EQ(c->CheckCgmFile(e, &metric, &scale, &error), 0);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0], u"Info: [217]: Error reading CGMp file - continuing");
    EXPECT_EQ(e[0], 200);
    ui_set_backend(nullptr);

    // A scan failure: message 218 with the code and the path.
    const std::string bad = write("bad.cgm", "Hello, world\n");
    c->m_strFileName = cvt_to_utf16(bad);
    // Unlike the unreadable parameter file, a failed scan ends the load: the call answers 1 and
    // hands its message back through `error`.
    EXPECT_EQ(c->CheckCgmFile(e, &metric, &scale, &error), 1);
    EXPECT_EQ(error, u"[218]: Invalid CGM file, error=3\n" + cvt_to_utf16(bad));

    // A FONT LIST of 300 names keeps 256.
    std::string fonts = "FONTLIST ";
    // Builds 'F0', 'F1' up to 'F299', with a comma before each but the first. The list keeps the
    // first 256, so index 255 must hold "F255" and the later names are dropped.
    for (int i = 0; i < 300; ++i) fonts += (i ? ", 'F" : "'F") + std::to_string(i) + "'";
    fonts += ";\n";
    c->m_strFileName = cvt_to_utf16(write("fonts.cgm", small_cgm("0 0 200 100", fonts)));
    ASSERT_EQ(c->CheckCgmFile(e, &metric, &scale, &error), 0);
    ASSERT_EQ(c->m_apszFontNames.size(), 256u);
    EXPECT_EQ(c->m_apszFontNames[255], u"F255");
}

// Schemes are matched without regard to case, and a name without a web scheme is no web address. A
// file address is decoded and loses its fragment, and its host must be empty or "localhost". An
// encoded NUL is refused, since it would end the path early wherever it is read as a C string.
TEST_F(QelvonLoadTest, AddressesAndExtensions) {
    EXPECT_TRUE(qelvon_is_web_address(u"HTTP://x/a.cgm"));
    EXPECT_TRUE(qelvon_is_web_address(u"https://x/"));
    EXPECT_FALSE(qelvon_is_web_address(u"ftp://x/a.cgm"));
    EXPECT_FALSE(qelvon_is_web_address(u"missing.cgm"));
    std::u16string path;
    EXPECT_TRUE(qelvon_file_address_path(u"file:///tmp/a%20b.cgm", &path));
    EXPECT_EQ(path, u"/tmp/a b.cgm");
    EXPECT_TRUE(qelvon_file_address_path(u"file://localhost/x.cgm#id(a)", &path));
    EXPECT_EQ(path, u"/x.cgm");
    EXPECT_FALSE(qelvon_file_address_path(u"file://otherhost/x.cgm", &path));
    EXPECT_FALSE(qelvon_file_address_path(u"file:///a%00b", &path));
    EXPECT_EQ(qelvon_address_extension("http://h/dir/Plan.CGM?x=1"), "cgm");
    EXPECT_EQ(qelvon_address_extension("http://h.example/"), "");
    EXPECT_EQ(qelvon_address_extension("http://h.example"), "");
    EXPECT_EQ(qelvon_address_extension("http://h/a.b/c"), "");
    EXPECT_EQ(qelvon_address_extension("http://h/a.t;f"), "");
}

TEST_F(QelvonLoadTest, DownloadsFromALoopbackServer) {
    const std::string cgm = small_cgm();
    // Declares 5000 bytes but ends the connection after the small metafile, so the transfer comes
    // up short although the bytes received would make a whole document.
    TestHttpServer::Route cut{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + cgm,
                              false};
    // Sends five of the 5000 bytes and keeps the connection open, so nothing but a limit on the
    // client's side can end it.
    TestHttpServer::Route stall{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nBEGMF", true};
    TestHttpServer server({{"/plan.cgm", TestHttpServer::ok_response(cgm)},
                           {"/gone.cgm", TestHttpServer::status_response(404, "Not Found")},
                           {"/moved.cgm", TestHttpServer::redirect("/plan.cgm")},
                           {"/ftp.cgm", TestHttpServer::redirect("ftp://127.0.0.1/plan.cgm")},
                           {"/cut.cgm", cut},
                           {"/stall.cgm", stall}});
    ASSERT_TRUE(server.ok());
    QelvonDownloadLimits limits;
    // Small enough that the stalled route is given up after about a second. The limits are handed
    // over for the whole module, so the last line of the test has to take them away again.
    limits.connect_timeout_ms = 2000;
    limits.low_speed_bytes = 1;
    limits.low_speed_seconds = 1;
    qelvon_set_download_limits(&limits);

    auto c = make();
    struct Case {
        const char* path;
        bool opens;
    };
    const Case cases[] = {{"/plan.cgm", true}, {"/gone.cgm", false}, {"/moved.cgm", true},
                          {"/ftp.cgm", false}, {"/cut.cgm", false},  {"/stall.cgm", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        const std::u16string url = cvt_to_utf16(server.url(k.path));
        com_error_info error;
        const com_result r = put_file(c.get(), url, &error);
        if (k.opens) {
            EXPECT_EQ(r, COM_S_OK) << cvt_to_utf8(error.description);
            EXPECT_EQ(c->m_bBusy, 0);
            // After a successful put the control owns exactly one temporary file and that file is
            // its document. The extension from the address is kept, and the mode 0600 leaves the
            // download readable to its owner alone.
            ASSERT_EQ(c->m_tempFiles.size(), 1u);
            EXPECT_EQ(c->m_strFileName, c->m_tempFiles[0]);
            const std::string file = cvt_to_utf8(c->m_strFileName);
            EXPECT_EQ(std::filesystem::path(file).extension(), ".cgm");
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(c->m_extent.x1, 200);
            EXPECT_EQ(temp_files(), 1u);
            c->CloseDocument();  // the download goes with the document
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            EXPECT_EQ(r, DISP_E_EXCEPTION);
            EXPECT_EQ(error.status, static_cast<com_result>(0x800A0034));
            EXPECT_EQ(error.description, u"[275]: Unable to download:\n\n" + url);
            // The flag stays 1 after a failed load and is 0 once a document is open.
            EXPECT_EQ(c->m_bBusy, 1);
            EXPECT_TRUE(c->m_tempFiles.empty());
        }
        // Holds after both branches, so each case starts with an empty folder and the count of 1
        // above belongs to its own download.
        EXPECT_EQ(temp_files(), 0u);
    }
    // The refused redirect never reached the other scheme; only the
    // requests the test made were served.
    const std::vector<std::string> want = {"/plan.cgm", "/gone.cgm", "/moved.cgm", "/plan.cgm",
                                           "/ftp.cgm",  "/cut.cgm",  "/stall.cgm"};
    // Six cases make seven requests: the followed redirect adds the second "/plan.cgm". No failed
    // download is tried again.
    EXPECT_EQ(server.requests(), want);
    qelvon_set_download_limits(nullptr);
}

// The smaller of the asked size and the free space wins. Negative free space means unknown and
// leaves the asked size alone, while a negative asked size becomes 0.
TEST(QelvonDownload, TheCapIsTheAskedSizeNeverMoreThanTheFreeSpace) {
    EXPECT_EQ(qelvon_download_cap(2000, 5000), 2000);
    EXPECT_EQ(qelvon_download_cap(2000, 1500), 1500);
    EXPECT_EQ(qelvon_download_cap(2000, -1), 2000);  // free space unknown
    EXPECT_EQ(qelvon_download_cap(-5, 100), 0);
}

// Endless, dripping and stalled servers, with the limits of the settings made
// small: each download ends in bounded time and leaves nothing behind.
TEST_F(QelvonLoadTest, DownloadsEndAtTheSizeAndTimeLimitsOrAtEscape) {
    {
        // The limits go in through the registry, the way a user's settings arrive, and take effect
        // at the LoadSettings call after this block.
        RegKey key;
        ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, qelvon_app().registry_key(), true), REG_OK);
        ASSERT_EQ(key.set_dword(u"DownloadMaxSize", 256), REG_OK);  // kilobytes
        ASSERT_EQ(key.set_dword(u"DownloadTimeLimit", 1), REG_OK);  // seconds
    }
    qelvon_app().LoadSettings();
    EXPECT_EQ(qelvon_app().DownloadMaxSize, 256);
    EXPECT_EQ(qelvon_app().DownloadTimeLimit, 1);
    // 300 KB, or 307200 bytes, against the cap of 256 KB, or 262144. The server declares this
    // length.
    const std::string big(300 * 1024, 'x');
    TestHttpServer server({{"/endless.cgm", TestHttpServer::endless_response()},
                           {"/declared.cgm", TestHttpServer::ok_response(big)},
                           {"/drip.cgm", TestHttpServer::drip_response(5)},
                           {"/stall.cgm", {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nBEGMF", true}},
                           {"/plan.cgm", TestHttpServer::ok_response(small_cgm())}});
    ASSERT_TRUE(server.ok());
    // The low-speed abort (a minute by default) is kept out of the way.
    QelvonDownloadLimits limits;
    // With a minute allowed for slow transfers, what can end the cases below in time is the size
    // cap, the one-second time limit or Esc.
    limits.low_speed_seconds = 60;
    qelvon_set_download_limits(&limits);

    auto c = make();
    QWidget top;
    top.resize(100, 100);
    top.show();
    // Gives the control a window of its own, which the Esc case needs: the key counts when it is
    // delivered there.
    ASSERT_EQ(c->activate(reinterpret_cast<std::uintptr_t>(&top), {0, 0, 100, 100}), COM_S_OK);
    struct Case {
        const char* path;
        bool escape;     // Esc typed in the control's window before the transfer
        double at_most;  // seconds
    };
    // The time limit is one second, and 5 leaves room for a slow machine. The Esc row allows just
    // 0.9 seconds, less than the time limit, so it passes only if the key ended the transfer.
    const Case cases[] = {{"/endless.cgm", false, 5},
                          {"/declared.cgm", false, 5},
                          {"/drip.cgm", false, 5},
                          {"/stall.cgm", false, 5},
                          {"/stall.cgm", true, 0.9}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.path) + (k.escape ? " with Esc" : ""));
        if (k.escape) {
            // The control watches its window for Esc from its first test on;
            // nothing is dispatched during the transfer, so the key is sent.
            qelvon_escape_probe(c.get());
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(reinterpret_cast<QWidget*>(c->window()), &esc);
        }
        const std::u16string url = cvt_to_utf16(server.url(k.path));
        com_error_info error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(put_file(c.get(), url, &error), DISP_E_EXCEPTION);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, k.at_most);
        // The caller gets the same message for a size limit, a time limit and Esc as for a missing
        // page.
        EXPECT_EQ(error.description, u"[275]: Unable to download:\n\n" + url);
        EXPECT_TRUE(c->m_tempFiles.empty());
        EXPECT_EQ(temp_files(), 0u);
    }
    // The limits leave an ordinary document alone.
    com_error_info error;
    // Comes right after the Esc case, so it also shows that the earlier key press was used up and
    // does not cancel the next download.
    EXPECT_EQ(put_file(c.get(), cvt_to_utf16(server.url("/plan.cgm")), &error), COM_S_OK)
        << cvt_to_utf8(error.description);
    EXPECT_EQ(temp_files(), 1u);
    c->CloseDocument();
    EXPECT_EQ(temp_files(), 0u);
    qelvon_set_download_limits(nullptr);
}

// A download under way has no name in the folder, so a killed one leaves
// nothing; a named partial file that one left where the folder takes no
// unnamed file goes at a later download once it is a day old.
TEST_F(QelvonLoadTest, DownloadsLeaveNothingWhenKilled) {
    const std::string folder = dir.file("downloads/");
    std::filesystem::create_directories(folder);
    // The two partial files have the same form of name and differ in age: one is set back 48
    // hours, past the limit of a day, the other is new and may belong to a download still running.
    const std::string stale = folder + "download-abc123.cgm.part",
                      fresh = folder + "download-def456.cgm.part";
    std::ofstream(stale) << "part";
    std::ofstream(fresh) << "part";
    std::filesystem::last_write_time(stale,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    TestHttpServer server({{"/stall.cgm", {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nBEGMF", true}}});
    ASSERT_TRUE(server.ok());
    // While the transfer waits, the folder shows no file of it.
    QelvonDownloadRequest request;
    // A backstop: should the cancel question not be asked often enough, the stalled transfer still
    // ends after three seconds and the reason below differs.
    request.time_limit_ms = 3000;
    // A count the folder cannot reach here, so a final value of 1 proves that the callback got as
    // far as looking.
    std::size_t seen = 99;
    int asked = 0;
    // Asked repeatedly during the transfer. The first two answers let it go on, and the third
    // counts the regular files in the folder while the download is still under way, then cancels
    // it.
    request.cancelled = [&] {
        if (++asked < 3) return false;
        seen = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) seen += e.is_regular_file();
        return true;
    };
    std::string path, reason;
    EXPECT_FALSE(qelvon_download(server.url("/stall.cgm"), folder, request, &path, &reason));
    EXPECT_EQ(reason, "cancelled");
    // One file means two things at once: the stale partial file was already gone while the
    // transfer waited, and the running download showed no name.
    EXPECT_EQ(seen, 1u);  // the fresh partial file of another download only
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(QelvonLoadTest, LocalNamesFileAddressesAndFailures) {
    auto c = make();
    const std::string good = write("with space/plan one.cgm", small_cgm());
    com_error_info error;

    // A name that is neither a file nor a web address fails at once.
    EXPECT_EQ(put_file(c.get(), u"missing.cgm", &error), DISP_E_EXCEPTION);
    EXPECT_EQ(error.status, static_cast<com_result>(0x800A0034));
    EXPECT_EQ(error.description, u"[275]: Unable to download:\n\nmissing.cgm");
    EXPECT_EQ(c->m_bBusy, 1);

    // A file:// address with escapes.
    std::string address = "file://";
    for (char ch : good) address += ch == ' ' ? std::string("%20") : std::string(1, ch);
    EXPECT_EQ(put_file(c.get(), cvt_to_utf16(address), &error), COM_S_OK);
    EXPECT_EQ(c->m_strFileName, cvt_to_utf16(good));
    EXPECT_EQ(c->m_bBusy, 0);
    EXPECT_TRUE(c->is_dirty());
    // Closing a document deletes the files in this list, so a local file must not get into it or
    // the user's own drawing would be removed.
    EXPECT_TRUE(c->m_tempFiles.empty());

    // The description and font names go with the document; the path stays.
    EXPECT_FALSE(c->m_pszDescription.empty());
    c->CloseDocument();
    EXPECT_TRUE(c->m_pszDescription.empty());
    EXPECT_EQ(c->m_strFileName, cvt_to_utf16(good));

    // An empty name opens the document's path again.
    std::u16string text;
    EXPECT_EQ(c->LoadFile(u"", &text), 0);

    // A followed link's fragment reaches the selectors, once.
    qelvon_app().g_strPendingLink = cvt_to_utf16(good) + u"#pictseqno(2)";
    // The file holds one picture, yet asking for the second does not fail the load: the fragment
    // is stored in the selector as text. The pending link is emptied by this load, so a later one
    // cannot pick it up again.
    EXPECT_EQ(c->LoadFile(cvt_to_utf16(good), &text), 0);
    EXPECT_EQ(c->m_pictureSel.kind, QELVON_PICTSEL_SEQNO);
    EXPECT_EQ(c->m_pictureSel.value, u"2");
    EXPECT_TRUE(qelvon_app().g_strPendingLink.empty());

    // Outside a browser a '#' stays part of the name.
    EXPECT_EQ(c->LoadFile(cvt_to_utf16(good) + u"#id(x)", &text), 1);
}

namespace {

// A hosting browser at a page of the loopback server that hands over a
// fragment property.
class PageBrowser final : public com_browser, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    explicit PageBrowser(std::u16string page) : page_(std::move(page)) {}
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    std::u16string page_address() override { return page_; }
    // Answers the same fragment whichever property is asked for, so each load in this browser gets
    // "#pictid(p2)" as well as what its name carries.
    com_result get_property(std::u16string_view, com_variant* value) override {
        *value = com_variant::string(u"#pictid(p2)");
        return COM_S_OK;
    }
    com_result set_status_text(const std::u16string&) override { return COM_S_OK; }
    com_result navigate(const std::u16string&) override { return COM_E_NOTIMPL; }
    com_result advise(com_dispatch*, std::uint32_t* cookie) override {
        *cookie = 1;
        return COM_S_OK;
    }
    com_result unadvise(std::uint32_t) override { return COM_S_OK; }

private:
    std::u16string page_;
};

// The way from the control to the browser: the control asks its client site for the browser
// service, and this site answers with the object it was built with.
class BrowserSite final : public com_client_site, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    explicit BrowserSite(com_browser* b) : browser_(b) {}
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result query_service(const com_guid& service, const com_guid& iid, void** out) override {
        *out = nullptr;
        if (service != SID_com_browser || iid != IID_com_browser) return COM_E_NOINTERFACE;
        // By COM's rule the caller receives a reference of its own and releases it later; without
        // this call that release would take away the one the site holds.
        browser_->add_ref();
        *out = browser_.get();
        return COM_S_OK;
    }

private:
    com_ptr<com_browser> browser_;
};

}  // namespace

TEST_F(QelvonLoadTest, InABrowserNamesJoinThePageAndTheFragmentIsCut) {
    const std::string cgm = small_cgm();
    TestHttpServer server({{"/dir/plan.cgm", TestHttpServer::ok_response(cgm)}});
    ASSERT_TRUE(server.ok());
    com_ptr<PageBrowser> browser(new PageBrowser(cvt_to_utf16(server.url("/dir/page.html"))), false);
    com_ptr<BrowserSite> site(new BrowserSite(browser.get()), false);
    auto c = make();
    // The site has to be set before the load, since the load asks it for the browser and the page
    // address.
    ASSERT_EQ(c->set_client_site(site.get()), COM_S_OK);
    std::u16string error;
    // A relative name goes behind the page's folder; the '#' part is the
    // fragment, and the browser's fragment property follows it.
    ASSERT_EQ(c->LoadFile(u"about:blankplan.cgm#id(a)", &error), 0) << cvt_to_utf8(error);
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/dir/plan.cgm"});
    EXPECT_EQ(c->m_szPageUrl, cvt_to_utf16(server.url("/dir/page.html")));
    // The name's own fragment holds just an object, so this picture can come from nowhere but the
    // browser's property.
    EXPECT_EQ(c->m_pictureSel.kind, QELVON_PICTSEL_ID);
    EXPECT_EQ(c->m_pictureSel.value, u"p2");
    // A path of this system is taken as it stands.
    const std::string local = write("local.cgm", cgm);
    ASSERT_EQ(c->LoadFile(cvt_to_utf16(local) + u"#id(b)", &error), 0) << cvt_to_utf8(error);
    EXPECT_EQ(c->m_strFileName, cvt_to_utf16(local));
    // Still the single request from before: the local path was not joined to the page's address or
    // fetched.
    EXPECT_EQ(server.requests().size(), 1u);
    c->CloseDocument();
}
