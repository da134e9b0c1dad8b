// The automation interface called by name, the events it and the mouse and
// keys fire (a recording sink), temporary names, and a link followed into a
// second metafile through the host's document opener.
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/dara_cvt.h"
#include "control/object/qelvon_config_list.h"
#include "control/object/qelvon_ctrl.h"
#include "control/object/qelvon_members.h"
#include "control/view/qelvon_view_rules.h"
#include "control/testing/qelvon_test_env.h"
#include "interpreter/testing/cgm_builder.h"
#include "platform/registry/reg_printer.h"
#include "platform/registry/reg_store.h"
#include "platform/ui/ui_message.h"

namespace {

// Records each event as "Name(arg,arg)".
class Recorder final : public com_dispatch, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        // No other interface is offered; the control has to work through the com_dispatch pointer
        // given to advise.
        return COM_E_NOINTERFACE;
    }
    com_result get_ids_of_names(const std::u16string*, std::size_t, std::int32_t*) override {
        return DISP_E_UNKNOWNNAME;
    }
    com_result invoke(std::int32_t dispid, std::uint16_t, com_args& args, com_variant*, com_error_info*,
                      std::size_t*) override {
        // Draw events depend on when the window repaints, so recording them would put
        // unpredictable entries into the exact lists the tests compare.
        if (dispid == EVENT_OnBeginDraw || dispid == EVENT_OnEndDraw) return COM_S_OK;
        std::string text;
        // The event arrives as a number only; its name is looked up in the member table. An id the
        // table lacks would be recorded with an empty name, as "(...)".
        for (const com_member& m : qelvon_member_table().members)
            if (m.kind == COM_MEMBER_EVENT && m.dispid == dispid) text = cvt_to_utf8(m.name);
        text += "(";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i) text += ",";
            // Strings are written without quotes and any other type is read as a 32-bit integer,
            // which gives texts such as "OnPreScroll(0,-40)" or "OnUserPage(top)".
            text += args[i].type() == VT_BSTR ? cvt_to_utf8(args[i].as_string())
                                              : std::to_string(args[i].as_i4());
        }
        events.push_back(text + ")");
        return COM_S_OK;
    }
    const com_member_table& members() const override { return qelvon_member_table(); }
    std::vector<std::string> events;
};

// A site that offers the host's document opener and keeps what it is given.
class OpenerSite final : public com_client_site, public com_document_opener, private com_refcount {
public:
    std::uint32_t add_ref() override { return add_ref_impl(); }
    std::uint32_t release() override { return release_impl(); }
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    // Both the service and the interface id must match. The pointer handed out carries its own
    // reference, which the caller has to release.
    com_result query_service(const com_guid& service, const com_guid& iid, void** out) override {
        if (service == SID_com_document_opener && iid == IID_com_document_opener) {
            *out = static_cast<com_document_opener*>(this);
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    // Only notes the address and loads nothing; a test that wants the document opened puts
    // FileName itself, as the host would.
    com_result open_document(const std::u16string& address) override {
        opened.push_back(address);
        return COM_S_OK;
    }
    std::vector<std::u16string> opened;
};

// A metafile of pictures drawn with a line each; picture `object_in` (from
// 1) holds the object "obj" whose rectangle covers the picture, with `link` as its link
// and a view context (1000, 2000)-(5000, 8000).
std::vector<std::uint8_t> metafile(int pictures, int object_in, const std::string& link) {
    // Elements are written strictly in file order. The object's attributes stand between its
    // opening element and element 22, and the line is drawn before element 23 closes the object,
    // so the line belongs to it. With `object_in` 0 no picture gets an object.
    CgmBuilder b;
    b.begin_metafile("m");
    for (int n = 1; n <= pictures; ++n) {
        b.begin_picture("p" + std::to_string(n));
        b.begin_picture_body();
        if (n == object_in) {
            b.element(0, 21, CgmParams().str("obj").str("grobject").i16(1));
            auto attr = [&](const std::string& type, const CgmParams& record) {
                // The record goes in behind a length of one byte, so it must stay below 256 bytes;
                // a very long link would not fit. The "viewcontext" record, for example, is six
                // 16-bit numbers, 12 bytes.
                b.element(9, 1,
                          CgmParams()
                              .str(type)
                              .u8(static_cast<unsigned>(record.data().size()))
                              .bytes(record.data()));
            };
            // The corners 0,0 and 32767,32767 span the full positive 16-bit range, so a click in
            // the middle of the window hits the object.
            attr("region",
                 CgmParams().i16(6).i16(1).i16(1).i16(16).i16(4).i16(0).i16(0).i16(32767).i16(32767));
            attr("viewcontext", CgmParams().i16(16).i16(4).i16(1000).i16(2000).i16(5000).i16(8000));
            attr("name", CgmParams().i16(14).i16(1).str("Object"));
            // An empty link leaves the attribute out altogether instead of writing an empty
            // address.
            if (!link.empty()) attr("linkuri", CgmParams().i16(13).i16(2).str(link).str("Next"));
            b.element(0, 22);
        }
        // Drawn in each picture, with or without an object, so that no picture is blank and pixel
        // comparisons have something to see.
        b.element(4, 1, CgmParams().i16(100).i16(100).i16(30000).i16(30000));
        if (n == object_in) b.element(0, 23);
        b.end_picture();
    }
    b.end_metafile();
    return b.bytes();
}

// Fixture with a new control, not yet shown, and a Recorder attached to its events. Tests that
// need a window call show() first; the others work on the control's fields and members directly.
// Members are called by name through call, get and put, and take() hands over the events recorded
// so far.
class QelvonAutomationTest : public QelvonTest {
protected:
    void SetUp() override {
        // The base environment and the module are started before the control is constructed.
        QelvonTest::SetUp();
        qelvon_module_start();
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        rec = com_ptr<Recorder>(new Recorder(), false);
        // The cookie identifies this connection and is what TearDown needs to end it.
        c->advise(rec.get(), &cookie);
    }
    void TearDown() override {
        // The order matters: the sink is detached first, so nothing fired during teardown is
        // recorded, then the control is released, and only then is the window it was activated in
        // destroyed.
        c->unadvise(cookie);
        c->m_strModifiedFrom.clear();  // no question at teardown
        c.reset();
        top.reset();
        QelvonTest::TearDown();
    }
    // Activated in a window of w x h.
    void show(int w, int h) {
        // The control is activated with the raw widget pointer while the window is still hidden.
        // processEvents then lets the pending show and paint events run, so that a test starts
        // with a settled window. `top` must outlive the control's use of it.
        top = std::make_unique<QWidget>();
        top->resize(w, h);
        c->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, w, h});
        top->show();
        QApplication::processEvents();
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.file(name);
        // The stream is a temporary and closes at the end of the statement, so the bytes are on
        // disk before the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // With flags 0 the member may be either a method or a property read. A null `result` is
    // replaced by a local variant, so callers that ignore the answer can leave it out. last_error
    // is overwritten by each call, including successful ones, so check it right after the call of
    // interest.
    com_result call(const char16_t* name, com_args args, com_variant* result = nullptr,
                    std::uint16_t flags = 0) {
        com_error_info e;
        com_variant r;
        if (!flags) flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        const com_result status = com_invoke_by_name(c.get(), name, flags, args, result ? result : &r, &e);
        last_error = e;
        return status;
    }
    // Returns type and value as one text, such as "I4 0" or "BSTR \"obj\"", so a comparison also
    // catches a wrong type. The status is dropped; use call where a failure must be seen.
    std::string get(const char16_t* name, com_args args = {}) {
        com_variant v;
        call(name, std::move(args), &v, DISPATCH_PROPERTYGET);
        return com_variant_describe(v);
    }
    // The new value goes behind the index arguments: putting 5 into Option at index 6 sends the
    // list (6, 5).
    com_result put(const char16_t* name, com_variant v, com_args index = {}) {
        index.push_back(std::move(v));
        return call(name, std::move(index), nullptr, DISPATCH_PROPERTYPUT);
    }
    // Events recorded since the last call, cleared.
    std::vector<std::string> take() { return std::exchange(rec->events, {}); }

    com_ptr<CQelvonCtrl> c;
    com_ptr<Recorder> rec;
    std::uint32_t cookie = 0;
    std::unique_ptr<QWidget> top;
    com_error_info last_error;
};

}  // namespace

// The cases run on one control and build on each other: each expected text is the view left by the
// cases before it, changed by the current text. Reordering them changes the answers.
TEST_F(QelvonAutomationTest, ViewportTextBothWays) {
    // This extent runs from the larger to the smaller value on both axes, and the view is kept in
    // the same direction. That is why "  1.5 2 3" on top of 10 20 5 8 gives x values 3 and 1.5:
    // the first and third numbers are swapped to put the larger in front, while y keeps 20 and 8
    // because its second number is missing.
    c->m_extent = {100, 50, 0, 0};
    struct Case {
        std::u16string text;
        const char* after;
    };
    const Case cases[] = {
        {u"10 20 5 8 x", "BSTR \"10.000000 20.000000 5.000000 8.000000 \""},
        {u"10 20 5 8 %", "BSTR \"10.000000 20.000000 5.000000 8.000000 %\""},
        {u"10 20 5 8 percent", "BSTR \"10.000000 20.000000 5.000000 8.000000 \""},
        // Parts the text lacks are left as they were: three numbers set x only.
        {u"  1.5 2 3", "BSTR \"3.000000 20.000000 1.500000 8.000000 \""},
        {u"junk", "BSTR \"3.000000 20.000000 1.500000 8.000000 \""},
        {u"10 nan 5 8 x", "BSTR \"3.000000 20.000000 1.500000 8.000000 \""},
        {u"1e39 2 3 4 x", "BSTR \"3.000000 20.000000 1.500000 8.000000 \""},
        // A long word is read safely; only its first character counts.
        {u"0 0 1 1 %" + std::u16string(5000, u'x'), "BSTR \"1.000000 1.000000 0.000000 0.000000 %\""},
    };
    for (const Case& k : cases) {
        const std::u16string text = k.text;
        // Text that cannot be read still answers COM_S_OK; it just leaves the view alone. "1e39"
        // is such a case, as it lies beyond the range of a float.
        ASSERT_EQ(put(u"Viewport", com_variant::string(text)), COM_S_OK);
        EXPECT_EQ(get(u"Viewport"), k.after) << cvt_to_utf8(text).substr(0, 20);
    }
    // Against an extent that runs the other way, x1 takes the smaller.
    c->m_extent = {0, 50, 100, 0};
    put(u"Viewport", com_variant::string(u"10 20 5 8 x"));
    // Only the x direction of the extent was turned, so x becomes 5 to 10 while y still runs from
    // 20 down to 8.
    EXPECT_EQ(get(u"Viewport"), "BSTR \"5.000000 20.000000 10.000000 8.000000 \"");
    EXPECT_TRUE(c->is_dirty());
}

// Goes through members whose answers come from option tables, the registry and the shared
// application object. Settings live in that object and not in the control, so the test writes on
// one side and checks on the other.
TEST_F(QelvonAutomationTest, MembersAnswerAndRefuseAsTheTablesSay) {
    CQelvonApp& app = qelvon_app();
    // Option words: index 6 reads 0, 13 is not in the table.
    EXPECT_EQ(put(u"Option", com_variant::i4(5), {com_variant::i4(6)}), COM_S_OK);
    EXPECT_EQ(get(u"Option", {com_variant::i4(6)}), "I4 0");
    // The put did arrive, although reading the same index answers 0.
    EXPECT_EQ(app.option6_word, 5);
    // An index outside the table is no error either.
    EXPECT_EQ(get(u"Option", {com_variant::i4(13)}), "I4 0");
    put(u"Option", com_variant::i4(1), {com_variant::i4(5)});
    EXPECT_EQ(app.ShowHotspots, 1);
    EXPECT_EQ(get(u"Option", {com_variant::i4(0)}), "I4 2");
    // The per-printer print scale through its map, read under the control's
    // settings key whatever base key the process had (none, or another).
    app.DefaultPrinterName = u"\\\\srv\\plotter";
    // A backslash separates levels in a registry path, so the printer name is stored with commas
    // in their place: "\\srv\plotter" becomes ",,srv,plotter", a single subkey.
    const std::u16string printer_key = app.registry_key() + u"\\,,srv,plotter";
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, printer_key, true), REG_OK);
    // One base key for each stored value below; `i` moves through both lists together, so they
    // must keep the same length.
    const char16_t* base[] = {u"", u"Software\\Elsewhere", u"", u""};
    int i = 0;
    // The stored number and the answer differ: 2 answers 6, 6 answers 8 and 7 answers 0, while 3
    // comes back as 3.
    for (auto [stored, answer] : {std::pair{2u, "I4 6"}, {7u, "I4 0"}, {6u, "I4 8"}, {3u, "I4 3"}}) {
        ASSERT_EQ(key.set_dword(u"PrintScale", stored), REG_OK);
        reg_set_base_key(base[i++]);
        EXPECT_EQ(get(u"PrintScale"), answer) << stored;
    }
    // A missing value answers 0 and is stored as 0.
    app.DefaultPrinterName = u"other";
    EXPECT_EQ(get(u"PrintScale"), "I4 0");
    // Starts at 9 so that the 0 checked below can only have come from the registry.
    std::uint32_t stored = 9;
    // Opened without asking for creation: the key is there because the read of PrintScale above
    // made it.
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, app.registry_key() + u"\\other", false), REG_OK);
    EXPECT_EQ(key.query_dword(u"PrintScale", &stored), REG_OK);
    EXPECT_EQ(stored, 0u);
    // ZoomPanMode takes 1 and 2 only; ToolbarMode has three values.
    put(u"ZoomPanMode", com_variant::i4(3));
    EXPECT_EQ(get(u"ZoomPanMode"), "I4 1");
    // ToolbarMode combines two settings: hidden is 0, shown but not docked is 1, shown and docked
    // is 2.
    app.Toolbar = 1, app.ToolbarDocked = 0;
    EXPECT_EQ(get(u"ToolbarMode"), "I4 1");
    app.ToolbarDocked = 1;
    EXPECT_EQ(get(u"ToolbarMode"), "I4 2");
    call(u"ShowHideToolbar", {});
    EXPECT_EQ(get(u"ToolbarMode"), "I4 0");
    // Markup defaults go into the shared record unchanged.
    put(u"LineColor", com_variant::i4(0x123456));
    EXPECT_EQ(app.MarkupSettings.line_color, 0x123456u);
    // 1193046 is 0x123456 in decimal.
    EXPECT_EQ(get(u"LineColor"), "I4 1193046");
    // Read-only members refuse a put; the stand-ins answer their nothing.
    EXPECT_EQ(put(u"ZoomFactor", com_variant::r4(2)), CTL_E_SETNOTSUPPORTED);
    com_variant r;
    EXPECT_EQ(call(u"CopyTo", {com_variant::i4(99)}, &r), COM_S_OK);  // the clipboard: no answer
    EXPECT_EQ(com_variant_describe(r), "BSTR \"\"");
    {
        // The Measurement Settings dialog, cancelled.
        ui_scripted_backend ui;
        // Nothing is scripted, so the dialog comes back as cancelled. The backend is a local
        // object, and the pointer to it must be cleared before the block ends.
        ui_set_backend(&ui);
        EXPECT_EQ(call(u"Dialogs", {com_variant::i4(31)}, &r), COM_S_OK);
        ui_set_backend(nullptr);
    }
    EXPECT_EQ(com_variant_describe(r), "BOOL false");
    // A number without a dialog answers true, unlike the cancelled dialog above.
    EXPECT_EQ(call(u"Dialogs", {com_variant::i4(99)}, &r), COM_S_OK);
    EXPECT_EQ(com_variant_describe(r), "BOOL true");
    EXPECT_EQ(get(u"NumberMarkups"), "I4 0");
    // No objects: an empty id is no error.
    EXPECT_EQ(get(u"ObjectNameById", {com_variant::string(u"")}), "BSTR \"\"");
    EXPECT_EQ(get(u"ObjectId", {com_variant::i4(3)}), "BSTR \"\"");
    EXPECT_EQ(get(u"PictureSize"), "BSTR \"0.000000 0.000000\"");
}

// Covers two separate operations: ResetDefaults, which restores values but keeps the settings key,
// and the deletion of one printer's subkey.
TEST_F(QelvonAutomationTest, ResetDefaultsRestoresAndDeletesThePrinterSubkey) {
    CQelvonApp& app = qelvon_app();
    app.SaveSettings();  // the settings key exists
    // Both values are set away from their defaults, 2 and 0, so that the reset is visible.
    app.ColorConv = 0;
    app.ShowHotspots = 1;
    call(u"ResetDefaults", {});
    EXPECT_EQ(app.ColorConv, 2);
    EXPECT_EQ(app.ShowHotspots, 0);
    RegKey key;
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, app.registry_key(), false), REG_OK);
    // The printer's subkey goes (its name with ',' for '\'); others stay.
    reg_set_base_key(app.registry_key().c_str());
    // Two printers are stored so that the test can tell the deletion of one subkey from the
    // deletion of them all.
    for (const char16_t* p : {u"\\\\srv\\plotter", u"other"})
        reg_set_dword(REG_ROOT_CURRENT_USER, reg_printer_subkey(p).c_str(), u"PrintScale", 3);
    qelvon_delete_printer_settings(u"\\\\srv\\plotter");
    EXPECT_NE(key.open(REG_ROOT_CURRENT_USER, app.registry_key() + u"\\,,srv,plotter", false), REG_OK);
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, app.registry_key() + u"\\other", false), REG_OK);
    // With an empty name there is no subkey left to point at, and the path would end at the
    // settings key itself. That key must survive.
    qelvon_delete_printer_settings(u"");
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, app.registry_key(), false), REG_OK);
}

// The fitted view is applied first because "up" and "down" are relative to the current zoom; the
// numbers are percentages and replace it.
TEST_F(QelvonAutomationTest, ZoomByWordsAndPercentages) {
    show(400, 300);
    c->m_extent = {100, 100, 0, 0};
    c->ComputeFitView();
    ASSERT_TRUE(c->ApplyView(true, nullptr));
    const double fitted = c->m_dZoom;
    struct Case {
        const char16_t* text;
        double zoom;
    };
    // Each case starts from the zoom the one before it left: "up" doubles the fitted zoom, "down"
    // halves it back, and 150 sets 1.5. 20000 and 0 are outside the accepted range and end at 1.0.
    // "Up" is not one of the words, otherwise it would double the zoom to 2.0. A trailing percent
    // sign is accepted.
    const Case cases[] = {{u"up", fitted * 2}, {u"down", fitted}, {u"150", 1.5}, {u"20000", 1.0},
                          {u"0", 1.0},         {u"Up", 1.0},      {u"250%", 2.5}};
    for (const Case& k : cases) {
        call(u"Zoom", {com_variant::string(k.text)});
        EXPECT_NEAR(c->m_dZoom, k.zoom, 1e-9) << cvt_to_utf8(k.text);
    }
    EXPECT_TRUE(take().empty());  // Zoom fires nothing
}

// File name and counts are set directly on the control instead of loading the file, so each
// refusal can be tested by itself. The answer is the number of the deleted picture, or 0 when
// nothing was deleted.
TEST_F(QelvonAutomationTest, DeletePictureAnswersWhatWasDeleted) {
    const std::string one = write("one.cgm", metafile(1, 0, ""));
    const std::string three = write("three.cgm", metafile(3, 0, ""));
    c->m_strFileName = cvt_to_utf16(one);
    c->m_nPictures = 1;
    com_variant r;
    // The last remaining picture of a file cannot be deleted.
    call(u"DeletePicture", {com_variant::i4(1)}, &r);
    EXPECT_EQ(com_variant_describe(r), "I4 0");
    c->m_strFileName = cvt_to_utf16(three);
    c->m_nPictures = 3;
    // Pictures count from 1, so with three of them 0, -1 and 4 all lie outside the range.
    for (int n : {0, -1, 4}) {
        call(u"DeletePicture", {com_variant::i4(n)}, &r);
        EXPECT_EQ(com_variant_describe(r), "I4 0") << n;
    }
    EXPECT_EQ(c->m_strFileName, cvt_to_utf16(three));
    c->m_nPicture = 2;
    call(u"DeletePicture", {com_variant::i4(2)}, &r);
    EXPECT_EQ(com_variant_describe(r), "I4 2");
    // The current picture was the deleted one, and the picture before it becomes current.
    EXPECT_EQ(c->m_nPicture, 1);
    // After a deletion the control works on a temporary copy: m_strFileName names the copy and
    // m_strModifiedFrom remembers the original. TearDown clears the latter for this reason.
    EXPECT_EQ(c->m_strModifiedFrom, cvt_to_utf16(three));
    ASSERT_NE(c->m_strFileName, cvt_to_utf16(three));
    EXPECT_EQ(c->m_tempFiles.size(), 1u);
    // The copy holds the other two pictures; the original is untouched.
    EXPECT_LT(std::filesystem::file_size(cvt_to_utf8(c->m_strFileName)), std::filesystem::file_size(three));
    // The file holds fewer pictures than the count says: nothing deleted.
    c->m_nPictures = 3;
    // Picture 3 is within the count just set, so the refusal comes from the copy, which holds only
    // two pictures.
    call(u"DeletePicture", {com_variant::i4(3)}, &r);
    EXPECT_EQ(com_variant_describe(r), "I4 0");
}

// Checks the names by looking at the files, since MakeTempFileName creates each file before
// returning its name.
TEST_F(QelvonAutomationTest, TemporaryNamesAreTakenExclusively) {
    const std::u16string a = c->MakeTempFileName(u"Clp", u"emf");
    const std::u16string b = c->MakeTempFileName(u"Clp", u"emf");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::filesystem::exists(cvt_to_utf8(a)));
    // Owner read and write only, matching the mode 0600 given at creation.
    EXPECT_EQ(std::filesystem::status(cvt_to_utf8(a)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string name = std::filesystem::path(cvt_to_utf8(a)).filename();
    EXPECT_EQ(name.rfind("Clp_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".emf");
    // A name another process took: the next counter is used.
    const std::string taken = cvt_to_utf8(b);
    // Predicts the next name. For a name ending in "_8.emf" the cut is at the last underscore,
    // std::stoi reads 8 and stops at the dot, and the planted file ends in "_9.emf".
    const std::size_t cut = taken.rfind('_');
    const int next = std::stoi(taken.substr(cut + 1)) + 1;
    const std::string clash = taken.substr(0, cut + 1) + std::to_string(next) + ".emf";
    std::ofstream(clash) << "theirs";
    const std::u16string d = c->MakeTempFileName(u"Clp", u"emf");
    EXPECT_NE(cvt_to_utf8(d), clash);
    std::ifstream in(clash);
    std::string content;
    in >> content;
    // The other file keeps its content, because an exclusive open fails on an existing file
    // without truncating it.
    EXPECT_EQ(content, "theirs");
}

// Compares complete event lists, so both an extra event and a wrong order fail. take() is called
// between steps to keep each list to a single action.
TEST_F(QelvonAutomationTest, ScrollEventsComeInTheirOrder) {
    show(400, 300);
    // The drawing is twenty times as high as wide, so the view overflows the window downwards and
    // the vertical bar appears, which the assertion below confirms.
    c->m_extent = {100, 2000, 0, 0};
    c->m_nMapping = 1;
    c->ComputeFitView();
    ASSERT_TRUE(c->ApplyView(true, nullptr));
    ASSERT_EQ(c->m_bVScroll, 1);
    take();
    // ScrollTo: the pre-scroll event, no user scroll; the old maximum back.
    com_variant r;
    call(u"ScrollTo", {com_variant::i4(1), com_variant::i4(40)}, &r);
    EXPECT_EQ(r.as_i4(), c->m_vScrollInfo.max);
    // The event carries the movement of the contents, not the position: going from 0 to 40 moves
    // them up by 40, hence -40.
    EXPECT_EQ(take(), (std::vector<std::string>{"OnPreScroll(0,-40)"}));
    EXPECT_EQ(get(u"ScrollPos", {com_variant::i4(1)}), "I4 40");
    // Positions far outside the range scroll without overflow.
    for (std::int32_t pos : {INT32_MIN, INT32_MAX, 0, INT32_MAX, 40}) {
        call(u"ScrollTo", {com_variant::i4(0), com_variant::i4(pos)});
        call(u"ScrollTo", {com_variant::i4(1), com_variant::i4(pos)});
    }
    take();
    // A page down of the bar: pre-scroll, then the user scroll.
    c->OnVScroll(3, 0);
    // The first event gives the movement, minus one page, and the second the position reached, 40
    // plus one page.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "OnPreScroll(0,-" + std::to_string(c->m_vScrollInfo.page) + ")",
                          "OnUserScroll(1," + std::to_string(40 + c->m_vScrollInfo.page) + ")"}));
    // To the top: the page event of the edge and the user scroll.
    c->OnVScroll(6, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"OnUserPage(top)", "OnUserScroll(1,0)"}));
    // Paging at a limit fires nothing.
    call(u"Page", {com_variant::string(u"up")});
    EXPECT_TRUE(take().empty());
    call(u"Page", {com_variant::string(u"down")});
    EXPECT_EQ(take(), (std::vector<std::string>{"OnUserPage(down)"}));
    call(u"Page", {com_variant::string(u"Down")});  // words are exact
    EXPECT_TRUE(take().empty());
}

// Runs whole gestures and checks the full list of events for each, then does the same for single
// keys. Mouse mode 1 zooms and mode 2 pans.
TEST_F(QelvonAutomationTest, MouseAndKeySequences) {
    show(400, 300);
    const std::string a = write("a.cgm", metafile(1, 1, ""));
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(a))), COM_S_OK);
    c->PaintWindow({0, 0, 400, 300});
    ASSERT_EQ(c->NumberObjects(), 1);
    EXPECT_EQ(get(u"ObjectId", {com_variant::i4(0)}), "BSTR \"obj\"");
    EXPECT_EQ(get(u"ObjectNameById", {com_variant::string(u"obj")}), "BSTR \"Object\"");
    EXPECT_EQ(put(u"ObjectNameById", com_variant::string(u"x"), {com_variant::string(u"obj")}),
              CTL_E_SETNOTSUPPORTED);
    // With an object loaded an empty id is an error, unlike in the control without objects, where
    // the same read answers an empty string. The details arrive through last_error.
    EXPECT_EQ(call(u"ObjectNameById", {com_variant::string(u"")}, nullptr, DISPATCH_PROPERTYGET),
              DISP_E_EXCEPTION);
    EXPECT_EQ(last_error.status, COM_E_FAIL);
    take();
    // The middle of the 400 x 300 window, inside the object's rectangle.
    const QelvonPoint centre{200, 150};
    struct Case {
        const char* name;
        int mode;
        std::vector<QelvonPoint> path;  // press, moves, release
        std::vector<std::string> events;
    };
    // The second case returns to its starting point, which shows that any move in between cancels
    // the click, not the distance at the end. The third is released only 4 and 1 pixels from the
    // press, too little for a zoom, so it counts as a click. The fourth covers 100 pixels each way
    // and zooms.
    const Case cases[] = {
        {"pan click over a hotspot",
         2,
         {centre, centre},
         {"OnLButtonDown(200,150)", "OnUserPan()", "OnClickObject(obj,Object)", "OnLButtonUp(200,150)"}},
        {"any movement suppresses the click",
         2,
         {centre, {205, 150}, centre},
         {"OnLButtonDown(200,150)", "OnMouseMove(205,150)", "OnUserPan()", "OnLButtonUp(200,150)"}},
        {"a small zoom drag still clicks",
         1,
         {centre, {205, 152}, {204, 151}},
         {"OnLButtonDown(200,150)", "OnMouseMove(205,152)", "OnClickObject(obj,Object)",
          "OnLButtonUp(204,151)"}},
        {"a zoom drag zooms",
         1,
         {centre, {300, 250}},
         {"OnLButtonDown(200,150)", "OnUserZoom(rect)", "OnLButtonUp(300,250)"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->m_nMouseMode = k.mode;
        // The object under the pointer is established by moving, painting and moving again before
        // the press, since an earlier case may have changed the view. The hover events this causes
        // are dropped by take().
        c->OnMouseMove(false, k.path.front());  // the pointer arrives over the object
        c->PaintWindow({0, 0, 400, 300});
        c->OnMouseMove(false, k.path.front());
        take();
        c->OnLButtonDown(k.path.front());
        // The first point is the press and the last the release, so a path of two points has no
        // moves.
        for (std::size_t i = 1; i + 1 < k.path.size(); ++i) c->OnMouseMove(true, k.path[i]);
        c->OnLButtonUp(k.path.back());
        EXPECT_EQ(take(), k.events);
    }
    // Hover reports the object and no plain move.
    c->PaintWindow({0, 0, 400, 300});
    c->OnMouseMove(false, centre);
    EXPECT_EQ(take(), (std::vector<std::string>{"OnMouseOverObject(obj,Object)"}));

    // Keys: Shift switches silently, Escape and Home report, Left pages
    // without a report, Up with one.
    c->m_nMouseMode = 1;
    // Key 16 toggles between the two mouse modes, and neither press adds an entry to the list
    // checked below.
    c->OnKeyUp(16, 0xC02A, false);
    EXPECT_EQ(c->m_nMouseMode, 2);
    c->OnKeyUp(16, 0xC02A, false);
    EXPECT_EQ(c->m_nMouseMode, 1);
    c->m_nMouseMode = 2;
    c->OnKeyUp(27, 0xC001, false);
    EXPECT_EQ(c->m_nMouseMode, 1);
    // Set directly, although the file has one picture, so that the jump back to picture 1 can be
    // seen.
    c->m_nPicture = 3;
    c->OnKeyUp(36, 0xC147, false);
    EXPECT_EQ(c->m_nPicture, 1);
    // The second number is the flags word read as signed 16 bits: 0xC001 is 49153, and 49153 -
    // 65536 gives -16383.
    EXPECT_EQ(take(), (std::vector<std::string>{"OnKeyUp(27,-16383)", "OnKeyUp(36,-16057)"}));
    c->m_dZoom *= 4;  // zoomed in: room to page in every direction
    ASSERT_TRUE(c->ApplyView(false, nullptr));
    take();
    c->OnKeyUp(37, 0xC14B, false);
    EXPECT_EQ(take(), (std::vector<std::string>{"OnUserPage(left)"}));
    c->OnKeyUp(38, 0xC148, true);
    EXPECT_EQ(take(), (std::vector<std::string>{"OnUserPage(top)", "OnKeyUp(38,-16056)"}));
}

// Plays both sides: the control asks the site to open the link's target, then the test acts as
// host and puts that address into FileName. The object to show travels inside the control between
// the two steps.
TEST_F(QelvonAutomationTest, FollowedLinkOpensTheSecondMetafileOnTheObject) {
    com_ptr<OpenerSite> site(new OpenerSite(), false);
    // Set before the click, because the control gets the document opener from its site.
    c->set_client_site(site.get());
    show(400, 300);
    const std::string b = write("b.cgm", metafile(1, 1, ""));
    // The link names its target relative to the folder of a.cgm, where write also placed b.cgm.
    const std::string a = write("a.cgm", metafile(1, 1, "b.cgm#id(obj,view_context)"));
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(a))), COM_S_OK);
    c->PaintWindow({0, 0, 400, 300});
    c->OnMouseMove(false, {200, 150});
    c->OnLButtonDown({200, 150});
    c->OnLButtonUp({200, 150});
    ASSERT_EQ(site->opened.size(), 1u);
    // The host receives the full path without the fragment; the control keeps
    // "id(obj,view_context)" for the next file.
    EXPECT_EQ(site->opened[0], cvt_to_utf16(b));
    // The host opens it; the link's fragment puts the view on the object.
    ASSERT_EQ(put(u"FileName", com_variant::string(site->opened[0])), COM_S_OK);
    EXPECT_EQ(c->m_bViewPercent, 0);
    // The object's view context runs from (1000, 2000) to (5000, 8000). Its first corner ends up
    // in x2 and y2 and its second in x1 and y1.
    EXPECT_NEAR(c->m_view.x2, 1000, 1);
    EXPECT_NEAR(c->m_view.y2, 2000, 1);
    EXPECT_NEAR(c->m_view.x1, 5000, 1);
    EXPECT_NEAR(c->m_view.y1, 8000, 1);
    // `site` is destroyed at the end of this test, before TearDown releases the control, so the
    // control must let go of it here.
    c->set_client_site(nullptr);
}

TEST(QelvonConfigList, PositionsOfTheUnchangedListInRemovalOrder) {
    struct Case {
        const char16_t* text;
        bool none;
        std::vector<std::int32_t> removals;
    };
    // Each number is lowered by the count of numbers before it: "2,5" gives 2 and 5 - 1 = 4, and
    // "5,2" gives 5 and 2 - 1 = 1. Blanks before a number are skipped, a part without a number
    // counts as 0, and a number too large for 32 bits stops at 2147483647. Empty text removes
    // nothing, yet it is not the same as "all", which sets `none`.
    const Case cases[] = {
        {u"all", true, {}},
        {u"", false, {}},
        {u"All", false, {0}},  // not "all": no number, counts as 0
        {u"2,5", false, {2, 4}},
        {u"5,2", false, {5, 1}},
        {u" 1, 3", false, {1, 2}},
        {u"x,4", false, {0, 3}},
        {u"99999999999999", false, {2147483647}},
    };
    for (const Case& k : cases) {
        const QelvonConfigList list = qelvon_parse_config_list(k.text);
        EXPECT_EQ(list.none, k.none) << cvt_to_utf8(k.text);
        EXPECT_EQ(list.removals, k.removals) << cvt_to_utf8(k.text);
    }
}

// Drawing the same band twice with XOR restores the pixels beneath it, so the control can move the
// band without repainting the picture. The test compares whole pixel buffers from before, during
// and after the drag.
TEST_F(QelvonAutomationTest, ZoomBandIsDrawnAndErasedWithXor) {
    show(400, 300);
    const std::string a = write("a.cgm", metafile(1, 0, ""));
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(a))), COM_S_OK);
    gdi_dc* dc = c->PaintWindow({0, 0, 400, 300});
    ASSERT_NE(dc, nullptr);
    auto pixels = [&] {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* p = gdi_dc_pixels(dc, &w, &h, &stride);
        // The stride counts pixels, not bytes, so stride times height is the number of elements.
        return std::vector<std::uint32_t>(p, p + static_cast<std::size_t>(stride) * h);
    };
    const std::vector<std::uint32_t> before = pixels();
    c->m_nMouseMode = 1;
    c->OnLButtonDown({100, 100});
    c->OnMouseMove(true, {150, 140});
    EXPECT_NE(pixels(), before);
    // The second band is smaller than the first, so the first has to be erased before the new one
    // is drawn.
    c->OnMouseMove(true, {105, 104});
    EXPECT_NE(pixels(), before);
    const double zoom = c->m_dZoom;
    // The release is 6 and 3 pixels from the press. The zoom must stay exactly as it was, and any
    // remains of either band would make the buffers differ.
    c->OnLButtonUp({106, 103});  // under 10 pixels: no zoom, the band goes
    EXPECT_EQ(c->m_dZoom, zoom);
    EXPECT_TRUE(pixels() == before);
}

// Takes the window's pixels before and after each scroll and checks that whatever stayed in view
// was shifted by exactly the requested distance.
TEST_F(QelvonAutomationTest, ScrollingMovesTheWindowsPixels) {
    show(400, 300);
    const std::string a = write("a.cgm", metafile(1, 0, ""));
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(a))), COM_S_OK);
    gdi_dc* dc = c->PaintWindow({0, 0, 400, 300});
    ASSERT_NE(dc, nullptr);
    // The window's pixels (a scroll may hand the window another context).
    auto pixels = [&] {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* p = gdi_dc_pixels(c->m_dcWindow.get(), &w, &h, &stride);
        return std::vector<std::uint32_t>(p, p + static_cast<std::size_t>(stride) * h);
    };
    int w = 0, h = 0, stride = 0;
    gdi_dc_pixels(dc, &w, &h, &stride);
    // Covers both signs, a purely vertical step and a shift of 500, which is wider than the
    // window. In that last case no pixel has a source within it, so only the call itself is
    // exercised.
    for (auto [dx, dy] : {std::pair{10, 20}, {-7, 3}, {0, -40}, {500, 0}}) {
        const std::vector<std::uint32_t> before = pixels();
        c->ScrollContents(dx, dy);
        const std::vector<std::uint32_t> after = pixels();
        // Every seventh row and column is enough of a sample and keeps the loop short.
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 7) {
                // The pixel now at (x, y) came from (x - dx, y - dy): after a scroll by 10, 20,
                // the one at (14, 21) was at (4, 1).
                const int sx = x - dx, sy = y - dy;
                // Strips uncovered by the scroll have no earlier pixel to compare with.
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                ASSERT_EQ(after[static_cast<std::size_t>(y) * stride + x],
                          before[static_cast<std::size_t>(sy) * stride + sx])
                    << dx << "," << dy << " at " << x << "," << y;
            }
    }
}
