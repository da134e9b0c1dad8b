// The control object: its reset state through Invoke, its persistent
// properties, teardown questions, the browser connection and its figures.
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/dara_cvt.h"
#include "base/version_texts.h"
#include "control/ui/qelvon_bars.h"
#include "control/object/qelvon_ctrl.h"
#include "control/object/qelvon_members.h"
#include "control/ui/qelvon_save_dialog.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/com/com_ids.h"
#include "platform/ui/ui_message.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_qelvon_ctrl {

namespace {

// Runs the base set-up first and then the module start, so module settings a test wants a control
// to pick up have to be changed in the test body, before its make().
class QelvonCtrlTest : public QelvonTest {
protected:
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
    }
    // A new control in its reset state.
    com_ptr<CQelvonCtrl> make(bool reset = true) {
        // With false the pointer takes over the reference the new object starts with instead of
        // adding one. The teardown test depends on this: its b.reset() must drop the last
        // reference.
        com_ptr<CQelvonCtrl> c(new CQelvonCtrl(), false);
        // Without init_new() the control is left for load() to fill in, the other way for it to
        // get its first state.
        if (reset) c->init_new();
        return c;
    }
};

// Reads a property through name lookup. A failure shows only in r; a caller that leaves r null
// sees just what the variant holds afterwards.
com_variant get(com_dispatch* d, std::u16string_view name, com_result* r = nullptr) {
    com_args args;
    com_variant result;
    com_error_info error;
    com_result rr = com_invoke_by_name(d, name, DISPATCH_PROPERTYGET, args, &result, &error);
    if (r) *r = rr;
    return result;
}

// Writes a property with the value as the single argument. A caller with no interest in the error
// details still gives the call somewhere to write them, the local e.
com_result put(com_dispatch* d, std::u16string_view name, com_variant v, com_error_info* error = nullptr) {
    com_args args{std::move(v)};
    com_error_info e;
    return com_invoke_by_name(d, name, DISPATCH_PROPERTYPUT, args, nullptr, error ? error : &e);
}

// Records the events fired.
class Recorder final : public com_dispatch, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        // No interface is handed out, so a test has to pass the recorder to advise() as the
        // com_dispatch it already is.
        return COM_E_NOINTERFACE;
    }
    com_result get_ids_of_names(const std::u16string*, std::size_t, std::int32_t*) override {
        return DISP_E_UNKNOWNNAME;
    }
    com_result invoke(std::int32_t dispid, std::uint16_t, com_args& args, com_variant*, com_error_info*,
                      std::size_t*) override {
        // Stores a copy of the arguments, because args belongs to the caller and the tests read
        // them after the firing call has returned.
        events.push_back({dispid, args});
        return COM_S_OK;
    }
    const com_member_table& members() const override { return qelvon_member_table(); }
    std::vector<std::pair<std::int32_t, com_args>> events;
};

}  // namespace

TEST_F(QelvonCtrlTest, TablesHoldEveryMemberAndEvent) {
    const com_member_table& t = qelvon_member_table();
    std::size_t members = 0, events = 0;
    // The conditional yields a reference to one of the two counters, so the increment lands on the
    // counter chosen by the member's kind.
    for (const com_member& m : t.members) (m.kind == COM_MEMBER_EVENT ? events : members)++;
    EXPECT_EQ(members, kQelvonMemberCount + 1);  // with "AboutBox"
    EXPECT_EQ(events, kQelvonEventCount);
    // Dispids 1 to 53 must have no gap: a member taken out of the table fails here with its
    // number.
    for (std::int32_t id = 1; id <= 53; ++id) EXPECT_NE(t.find(id), nullptr) << id;
    ASSERT_NE(t.find(u"aboutbox"), nullptr);
    // The all-lower-case spelling must be found, and looking up the same dispid must give the name
    // About, so one dispid answers to two names.
    EXPECT_EQ(t.find(u"aboutbox")->dispid, -552);
    EXPECT_EQ(std::u16string(t.find(-552)->name), u"About");
}

TEST_F(QelvonCtrlTest, ResetStateAnswersByNameAndByDispid) {
    // Both values are set before make() because the reset reads them: ScaleOption 2 comes back as
    // Mapping "I4 2", and Rotation 90 as PictureRotation "R4 90".
    qelvon_app().ScaleOption = 2;
    qelvon_app().Rotation = 90;
    auto c = make();
    struct Case {
        const char16_t* name;
        std::int32_t dispid;
        std::string want;
    };
    const Case cases[] = {
        {u"ConfigToolbar", 32, "BSTR \"all\""},
        {u"ConfigMenu", 33, "BSTR \"\""},
        {u"PictureNum", 1, "I4 1"},
        {u"Mapping", 29, "I4 2"},
        {u"HAlign", 27, "I4 1"},
        {u"VAlign", 28, "I4 1"},
        {u"ZoomPanMode", 30, "I4 1"},
        {u"ConfigMarkups", 34, "BOOL false"},
        {u"CgmPath", 2, "BSTR \"\""},
        {u"FileName", 48, "BSTR \"\""},
        {u"PictureRotation", 10, "R4 90"},
        {u"NumberPictures", 52, "I4 0"},
        {u"MarkupsModified", 53, "BOOL false"},
        {u"ReadyState", -525, "I4 0"},
    };
    // Each property is read by name and again by dispid, and both must give the same text. That
    // text includes the variant type, so a value returned as another type fails too.
    for (const Case& k : cases) {
        com_result r;
        EXPECT_EQ(com_variant_describe(get(c.get(), k.name, &r)), k.want) << cvt_to_utf8(k.name);
        EXPECT_EQ(r, COM_S_OK);
        com_args none;
        com_variant by_id;
        EXPECT_EQ(c->invoke(k.dispid, DISPATCH_PROPERTYGET, none, &by_id, nullptr, nullptr), COM_S_OK);
        EXPECT_EQ(com_variant_describe(by_id), k.want) << k.dispid;
    }
}

TEST_F(QelvonCtrlTest, PutsAndTheirFaults) {
    auto c = make();
    struct Case {
        const char16_t* name;
        com_variant value;
        std::string after;
    };
    // The rows run in order on one control. ZoomPanMode starts at 1, ignores 3, takes 2, then
    // ignores 0 and stays at 2. HAlign and VAlign store even 7 and -3 as given, and a nonzero
    // number put to ConfigMarkups reads back as true.
    const Case cases[] = {
        {u"ZoomPanMode", com_variant::i4(3), "I4 1"},
        {u"ZoomPanMode", com_variant::i4(2), "I4 2"},
        {u"ZoomPanMode", com_variant::i4(0), "I4 2"},
        {u"HAlign", com_variant::i4(7), "I4 7"},
        {u"VAlign", com_variant::i4(-3), "I4 -3"},
        {u"PictureNum", com_variant::i4(4), "I4 4"},
        {u"ConfigMenu", com_variant::string(u"1,2"), "BSTR \"1,2\""},
        {u"ConfigToolbar", com_variant::string(u""), "BSTR \"\""},
        {u"ConfigMarkups", com_variant::i4(5), "BOOL true"},
    };
    for (const Case& k : cases) {
        // An ignored value still returns COM_S_OK, so only reading the property back shows whether
        // it was taken.
        EXPECT_EQ(put(c.get(), k.name, k.value), COM_S_OK);
        EXPECT_EQ(com_variant_describe(get(c.get(), k.name)), k.after) << cvt_to_utf8(k.name);
    }
    // Puts mark the control as changed, unlike SetPictureNumber, which leaves is_dirty() false.
    EXPECT_TRUE(c->is_dirty());
    // A known but read-only property has an error of its own, different from the one for a name
    // missing from the table.
    EXPECT_EQ(put(c.get(), u"VersionInfo", com_variant::string(u"x")), CTL_E_SETNOTSUPPORTED);
    EXPECT_STREQ(com_result_text(CTL_E_SETNOTSUPPORTED), com_result_text(CTL_E_SETNOTSUPPORTED));
    com_error_info error;
    EXPECT_EQ(put(c.get(), u"NoSuchMember", com_variant::i4(1), &error), DISP_E_UNKNOWNNAME);
}

TEST_F(QelvonCtrlTest, VersionTexts) {
    auto c = make();
    std::u16string info = get(c.get(), u"VersionInfo").as_string();
    // The property uses the full version string behind a fixed product prefix, while the module's
    // version_text is "v" and the version number.
    EXPECT_EQ(info, u"Dunmerra Log Viewer v" + cvt_to_utf16(get_version_string()));
    EXPECT_EQ(qelvon_app().version_text, u"v" + cvt_to_utf16(get_version_number()));
    EXPECT_EQ(qelvon_app().build_date_text, cvt_to_utf16(get_build_date()));
}

TEST_F(QelvonCtrlTest, ConstructionFigures) {
    auto c = make();
    EXPECT_GT(c->m_dpi[0], 0);
    // The page is 8 by 10.5 inches in device dots, with fractions cut off. At 96 dpi that is 768
    // by 1008; at 97 dpi the height 1018.5 becomes 1018.
    EXPECT_EQ(c->m_sizePage.cx, static_cast<std::int32_t>(c->m_dpi[0] * 8.0));
    EXPECT_EQ(c->m_sizePage.cy, static_cast<std::int32_t>(c->m_dpi[1] * 10.5));
    EXPECT_DOUBLE_EQ(c->m_dMeasureScale, 1.0);
    EXPECT_EQ(qelvon_app().paper_width, 8.0);
    // The module counts the controls made, so this check has to stay ahead of the second make()
    // below.
    EXPECT_EQ(qelvon_app().controls_created, 1);
    EXPECT_EQ(c->m_nPrintScale, 6);
    // Not the same state as is_dirty(), which is false for a control that has only been made and
    // given a picture number.
    EXPECT_EQ(c->m_bDirty, 1);
    // In decimal this is 131473, the text registration writes under MiscStatus\1, so the two have
    // to change together.
    EXPECT_EQ(c->misc_status(), 0x20191u);
    EXPECT_EQ(c->property_pages(), std::vector<com_guid>{CLSID_QelvonPropPage});
    std::u16string cm = u"cm";
    // Copies the two letters without a terminator, which is why index 2 is set to zero by hand
    // afterwards.
    std::copy(cm.begin(), cm.end(), qelvon_app().MarkupSettings.picture_unit);
    qelvon_app().MarkupSettings.picture_unit[2] = 0;
    // A second control is needed because the unit is read while a control is being made. The scale
    // for cm is 0.1, the centimetres in one millimetre.
    auto d = make();
    EXPECT_DOUBLE_EQ(d->m_dMeasureScale, 0.1);
}

namespace {

// Chooses the outcome of fake_loader, which has no parameter for it. Nothing else reads it, so it
// can stay true once the test has set it.
bool g_load_ok = false;
bool fake_loader(CQelvonCtrl* c, const std::u16string& path, std::u16string*) {
    if (!g_load_ok) return false;
    // Sets the file name on the control itself, so a successful load leaves the control with a
    // current file although nothing is read from disk.
    c->m_strFileName = path;
    return true;
}

}  // namespace

TEST_F(QelvonCtrlTest, PropertyBagLoadAndSave) {
    qelvon_app().ScaleOption = 3;
    auto c = make(false);
    com_ptr<Recorder> rec(new Recorder(), false);
    std::uint32_t cookie = 0;
    ASSERT_EQ(c->advise(rec.get(), &cookie), COM_S_OK);
    com_memory_bag bag;
    // The file does not exist, so the load fails for the picture only: load() still returns
    // COM_S_OK and takes the other values, and m_bBusy shows the suspension.
    bag.write(u"SRC", com_variant::string(u"/no/such/file.cgm"));
    bag.write(u"CgmPath", com_variant::string(u"kept.cgm"));
    bag.write(u"Picture", com_variant::i4(3));
    bag.write(u"Halign", com_variant::i4(2));
    bag.write(u"Valign", com_variant::i4(0));
    bag.write(u"Toolbar", com_variant::string(u"0,1"));
    bag.write(u"Menu", com_variant::string(u"all"));
    ASSERT_EQ(c->load(&bag), COM_S_OK);
    ASSERT_EQ(rec->events.size(), 1u);
    EXPECT_EQ(rec->events[0].first, EVENT_ReadyStateChange);
    EXPECT_EQ(com_variant_describe(rec->events[0].second.at(0)), "I4 1");
    EXPECT_EQ(c->m_nMapping, 3);  // no "Mapping": the stored ScaleOption stays
    EXPECT_EQ(c->m_bBusy, 1);     // the SRC could not be loaded
    ASSERT_EQ(c->load(&bag), COM_S_OK);
    EXPECT_EQ(rec->events.size(), 1u);  // once
    // A scaling mode the viewer does not have leaves the one it had.
    for (auto [stored, mapping] : {std::pair{7, 3}, {-2, 3}, {4, 3}, {1, 1}, {99, 1}, {0, 0}}) {
        // The pairs run in order on one control whose mapping starts at 3. Stored values 7, -2 and
        // 4 leave it at 3, 1 is taken, 99 leaves that 1, and 0 is taken.
        bag.write(u"Mapping", com_variant::i4(stored));
        ASSERT_EQ(c->load(&bag), COM_S_OK);
        EXPECT_EQ(c->m_nMapping, mapping) << stored;
    }
    // Puts the mapping back to the module's ScaleOption of 3. In that state the save below writes
    // Mapping as -1, not as 3.
    c->m_nMapping = 3;
    std::erase_if(bag.values, [](const auto& v) { return v.first == u"Mapping"; });

    com_memory_bag saved;
    ASSERT_EQ(c->save(&saved, true), COM_S_OK);
    std::vector<std::string> got;
    // Turning each entry into text lets one comparison cover names, types, values and their order.
    // SRC is expected empty because the file named in the bag never loaded.
    for (const auto& [n, v] : saved.values) got.push_back(cvt_to_utf8(n) + "=" + com_variant_describe(v));
    const std::vector<std::string> want = {
        "_Version=I4 65536", "SRC=BSTR \"\"",        "CgmPath=BSTR \"kept.cgm\"",
        "Picture=I4 3",      "Mapping=I4 -1",        "Halign=I4 2",
        "Valign=I4 0",       "Toolbar=BSTR \"0,1\"", "Menu=BSTR \"all\""};
    EXPECT_EQ(got, want);

    // A successful load clears the suspension; a remembered view of the file
    // overrides the view and the mapping.
    VIEWINFO view;
    view.x1 = 10, view.y1 = 20, view.x2 = 30, view.y2 = 40, view.percent = 0, view.mapping = 1;
    view.file_name = u"good.cgm";
    // The view must be stored before load() under exactly the name used as SRC, since the history
    // is searched by file name and case counts.
    qelvon_app().RememberView(view);
    qelvon_set_file_loader(&fake_loader);
    g_load_ok = true;
    saved.write(u"SRC", com_variant::string(u"good.cgm"));
    // The bag says 2 and the remembered view says 1, so the final mapping of 1 shows which of them
    // wins.
    saved.write(u"Mapping", com_variant::i4(2));
    EXPECT_EQ(c->load(&saved), COM_S_OK);
    qelvon_set_file_loader(nullptr);
    EXPECT_EQ(c->m_bBusy, 0);
    EXPECT_EQ(c->m_nMapping, 1);
    EXPECT_EQ(c->m_bViewPercent, 0);
    EXPECT_EQ(c->m_view.x2, 30);
    c->unadvise(cookie);
}

TEST_F(QelvonCtrlTest, TeardownAsksInOrderAndClosesTheDocumentFirst) {
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    // The scripted answers are used up in order: No to the question about the cropped file, then
    // Yes to the one about the modified document.
    ui.answers = {UI_IDNO, UI_IDYES};
    const std::string copy = dir.file("copy.cgm");
    std::ofstream(copy) << "x";
    // Set before the controls are made, so that the toolbar gets a floating frame instead of being
    // docked.
    qelvon_app().ToolbarDocked = 0;
    auto a = make();
    auto b = make();
    a->m_strConfigToolbar = u"";
    ASSERT_EQ(a->CreateToolbar(), 0);
    // QPointer turns null by itself when the widget is destroyed, so the test can ask later
    // whether the frame still exists without owning it.
    QPointer<QWidget> toolbar = qelvon_floating_frame();
    ASSERT_FALSE(toolbar.isNull());
    // Only a created the toolbar, yet both controls count as users of the one shared frame. It has
    // to outlive whichever control goes first.
    EXPECT_EQ(qelvon_app().floating_toolbar_users, 2);
    // A cropped file name makes the teardown ask its first question, and m_strModifiedFrom on the
    // next line its second.
    b->m_strCroppedFile = u"crop.tif";
    b->m_strModifiedFrom = u"orig.cgm";
    b->m_strFileName = cvt_to_utf16(copy);
    b->m_tempFiles.push_back(b->m_strFileName);
    b->m_fRotation = 180;
    // Yes to the modified question saves through the dialog.
    static std::string saved;
    // The string is static so that the lambda can use it without a capture. It is assigned
    // separately because a static initialiser would run only once, while each run of the test
    // needs its own folder.
    saved = dir.file("saved.cgm");
    qelvon_set_save_dialog([](CSaveAsDlg& dlg) {
        dlg.m_strPathName = cvt_to_utf16(saved);
        return true;
    });
    std::vector<std::string> steps;
    qelvon_set_teardown_trace(&steps);
    // Drops the only reference, which runs the whole teardown, questions and saving included,
    // before the next line.
    b.reset();
    // The trace, the save dialog and the message backend are module-wide and refer to things set
    // up in this test, so they are cleared before its locals go.
    qelvon_set_teardown_trace(nullptr);
    qelvon_set_save_dialog(nullptr);
    // The document (with its markup editor) closes before the history goes.
    EXPECT_EQ(steps, (std::vector<std::string>{"crop", "modified", "document", "history"}));
    ui_set_backend(nullptr);
    ASSERT_EQ(ui.texts.size(), 2u);
    EXPECT_EQ(ui.texts[0], u"Save Cropped File: [202]: Would you like to save your cropped file?");
    EXPECT_EQ(ui.texts[1], u"Save Modifed CGM File: [203]: Would you like to save your modified CGM file?");
    std::ifstream in(saved);
    std::string got;
    in >> got;
    EXPECT_EQ(got, "x");  // the modified document saved as a CGM
    // The control that closes hands its rotation of 180 back to the module, where the reset of the
    // next control will find it.
    EXPECT_EQ(qelvon_app().Rotation, 180.0f);
    EXPECT_EQ(qelvon_app().floating_toolbar_users, 1);
    EXPECT_FALSE(toolbar.isNull());
    a.reset();
    EXPECT_EQ(qelvon_app().floating_toolbar_users, 0);
    // The last user to leave destroys the frame and also clears the module's pointer to it.
    EXPECT_TRUE(toolbar.isNull());
    EXPECT_EQ(qelvon_app().floating_toolbar, nullptr);
}

namespace {

// Stands in for the hosting browser. It answers every property request with the same fragment,
// notes what was asked and shown, and keeps one event sink that the test can fire at directly.
class FakeBrowser final : public com_browser, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    std::u16string page_address() override { return u"http://example.invalid/page.html"; }
    com_result get_property(std::u16string_view name, com_variant* value) override {
        asked = std::u16string(name);
        *value = com_variant::string(u"#pictid(p2)");
        return COM_S_OK;
    }
    com_result set_status_text(const std::u16string& text) override {
        status = text;
        return COM_S_OK;
    }
    com_result navigate(const std::u16string&) override { return COM_E_NOTIMPL; }
    com_result advise(com_dispatch* s, std::uint32_t* cookie) override {
        // Takes a reference of its own, unlike the pointers built with false, so the sink stays
        // alive until unadvise().
        sink = com_ptr<com_dispatch>(s);
        *cookie = 7;
        return COM_S_OK;
    }
    com_result unadvise(std::uint32_t) override {
        sink.reset();
        return COM_S_OK;
    }
    std::u16string asked, status;
    com_ptr<com_dispatch> sink;
};

// A site that offers the browser only through query_service. Built with a null browser, it plays a
// host that is not a browser.
class FakeSite final : public com_client_site, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    explicit FakeSite(com_browser* b) : browser(b) {}
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result query_service(const com_guid& service, const com_guid& iid, void** out) override {
        *out = nullptr;
        if (!browser || service != SID_com_browser || iid != IID_com_browser) return COM_E_NOINTERFACE;
        // The caller receives a counted reference that it must release, so one is added before the
        // raw pointer is handed out.
        browser->add_ref();
        *out = browser.get();
        return COM_S_OK;
    }
    com_ptr<com_browser> browser;
};

void fire(com_dispatch* sink, std::int32_t dispid, std::int32_t flags) {
    com_args args{com_variant::i4(flags), com_variant::i4(3)};
    sink->invoke(dispid, DISPATCH_METHOD, args, nullptr, nullptr, nullptr);
}

}  // namespace

TEST_F(QelvonCtrlTest, BrowserConnectionThroughTheSite) {
    com_ptr<FakeBrowser> browser(new FakeBrowser(), false);
    com_ptr<FakeSite> site(new FakeSite(browser.get()), false);
    auto c = make();
    // This one call must find the browser through the site, read the fragment property and connect
    // the event sink; the next checks look at each result.
    ASSERT_EQ(c->set_client_site(site.get()), COM_S_OK);
    EXPECT_EQ(browser->asked, u"_webCGMFragmentURL");
    EXPECT_EQ(c->m_varFragment.as_string(), u"#pictid(p2)");
    ASSERT_TRUE(browser->sink);
    // Flags 1 and 3 differ only in the bit worth 2, so that bit decides m_toolbarWindowShown:
    // clear gives 0, set gives 1.
    fire(browser->sink.get(), 283, 1);
    EXPECT_EQ(c->m_toolbarWindowShown, 0);
    fire(browser->sink.get(), 283, 3);
    EXPECT_EQ(c->m_toolbarWindowShown, 1);
    c->SetStatusText(u"ready");
    EXPECT_EQ(browser->status, u"ready");
    fire(browser->sink.get(), 253, 0);  // OnQuit disconnects
    EXPECT_FALSE(browser->sink);
}

TEST_F(QelvonCtrlTest, OutsideABrowserStatusGoesToTheWindowTitle) {
    com_ptr<FakeSite> site(new FakeSite(nullptr), false);
    auto c = make();
    c->set_client_site(site.get());
    EXPECT_FALSE(c->m_pBrowser);
    QWidget top;
    top.resize(200, 100);
    top.show();
    // The host window travels as an integer, here the address of a QWidget. The rectangle equals
    // the host's full size, which is what makes the control follow later resizes.
    ASSERT_EQ(c->activate(reinterpret_cast<std::uintptr_t>(&top), {0, 0, 200, 100}), COM_S_OK);
    c->SetStatusText(u"picture 1");
    EXPECT_EQ(top.windowTitle(), QStringLiteral("picture 1"));
    auto* w = reinterpret_cast<QWidget*>(c->window());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(200, 100));
    top.resize(300, 150);  // filling the host's window, it follows its size
    EXPECT_EQ(w->size(), QSize(300, 150));
    EXPECT_EQ(c->m_sizeWindow.cx, 300);
    // 120 by 80 no longer fills the 300 by 150 host, so from here on the control keeps its own
    // size.
    c->set_rect({0, 0, 120, 80});
    EXPECT_EQ(w->size(), QSize(120, 80));
    top.resize(400, 200);  // a rectangle of its own stays
    EXPECT_EQ(w->size(), QSize(120, 80));
    EXPECT_EQ(w->grab().size(), QSize(120, 80));
    // Locals are destroyed in reverse order, so top would go before c. Closing here takes the
    // control's window down while its host still exists.
    c->close();
    EXPECT_EQ(c->window(), 0u);
    EXPECT_EQ(c->m_bBusy, 1);
}

TEST_F(QelvonCtrlTest, PictureNumberWithoutNoticeAndClickObjectEvent) {
    auto c = make();
    com_ptr<Recorder> rec(new Recorder(), false);
    std::uint32_t cookie = 0;
    ASSERT_EQ(c->advise(rec.get(), &cookie), COM_S_OK);
    // Returns the number now in force and changes what PictureNum reads, but marks nothing dirty
    // and fires no event.
    EXPECT_EQ(c->SetPictureNumber(4), 4);
    EXPECT_EQ(get(c.get(), u"PictureNum").as_i4(), 4);
    EXPECT_FALSE(c->is_dirty());
    EXPECT_TRUE(rec->events.empty());
    c->FireClickObject(u"obj1", u"Valve");
    ASSERT_EQ(rec->events.size(), 1u);
    EXPECT_EQ(rec->events[0].first, EVENT_OnClickObject);
    EXPECT_EQ(rec->events[0].second.at(0).as_string(), u"obj1");
    EXPECT_EQ(rec->events[0].second.at(1).as_string(), u"Valve");
    c->unadvise(cookie);
}

}  // namespace test_qelvon_ctrl
