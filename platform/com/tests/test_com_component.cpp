/*
 * Drives a real component library through the loader, the registration records and the dispatch
 * interface. The fixture registers the library before each test and unloads the libraries
 * afterwards, so each test starts from a registered class and creates its own objects. Members are
 * called by name through call, or by id directly on the object, and answers are compared as
 * variants or as their descriptions. Sink stands at the receiving end of events and writes them to
 * a log shared between sinks, which makes the order of delivery visible.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <vector>

#include "platform/com/com_dispatch.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_loader.h"
#include "platform/com/com_registration.h"
#include "platform/com/tests/test_component.h"
#include "platform/registry/reg_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace {

class ComComponent : public ::testing::Test {
protected:
    TestDir dir;
    // Declared after dir because it uses its path, and destroyed before it. The variable is set
    // before SetUp registers anything, and the list test relies on a store that holds no other
    // class.
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
    void SetUp() override {
        std::string error;
        ASSERT_EQ(com_register_library(COM_TEST_COMPONENT, false, &error), COM_S_OK) << error;
    }
    // Objects made in a test body are released by the time this runs; one still held would point
    // into an unloaded library.
    void TearDown() override { com_unload_libraries(); }

    com_ptr<com_dispatch> create() {
        com_ptr<com_dispatch> object;
        std::string error;
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. Tests
        // must check the pointer themselves before using it.
        EXPECT_EQ(com_create_instance(kTestProgId, IID_com_dispatch, object.put(), &error), COM_S_OK)
            << error;
        return object;
    }
};

// A sink that records what it is told; it may unadvise a cookie when called.
class Sink final : public com_dispatch, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid& iid, void** out) override {
        if (iid == IID_com_unknown || iid == IID_com_dispatch) {
            *out = static_cast<com_dispatch*>(this);
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    // A sink is told of events by their ids, so it has no names to offer.
    com_result get_ids_of_names(const std::u16string*, std::size_t, std::int32_t*) override {
        return DISP_E_UNKNOWNNAME;
    }
    com_result invoke(std::int32_t dispid, std::uint16_t, com_args& args, com_variant*, com_error_info*,
                      std::size_t*) override {
        // Event 1 with the number 5, sent to the sink named first, gives the line "first:1 I4 5".
        std::string line = name + ":" + std::to_string(dispid);
        for (auto& a : args) line += " " + com_variant_describe(a);
        log->push_back(line);
        // The line is logged before the sink is removed, so the event that triggers the removal
        // still shows. Clearing the cookie keeps a later event from removing it again.
        if (source && drop_cookie) {
            source->unadvise(drop_cookie);
            drop_cookie = 0;
        }
        return COM_S_OK;
    }
    const com_member_table& members() const override {
        // Static because the caller receives a reference that must stay valid after the call.
        static const com_member_table empty{u"Sink", {}};
        return empty;
    }
    std::string name;
    // The log and the source are borrowed: both must live as long as events can reach the sink.
    std::vector<std::string>* log = nullptr;
    com_event_source* source = nullptr;
    std::uint32_t drop_cookie = 0;
};

com_result call(com_dispatch* o, std::u16string_view name, std::uint16_t flags, com_args args,
                com_variant* result = nullptr, com_error_info* error = nullptr) {
    com_variant ignored;
    com_error_info e;
    return com_invoke_by_name(o, name, flags, args, result ? result : &ignored, error ? error : &e);
}

}  // namespace

TEST_F(ComComponent, RegistrationRecordsAndList) {
    com_guid clsid;
    ASSERT_EQ(com_clsid_from_progid(kTestProgId, &clsid), COM_S_OK);
    EXPECT_EQ(clsid, CLSID_TestComponent);
    std::string library;
    ASSERT_EQ(com_library_of_class(clsid, &library), COM_S_OK);
    EXPECT_EQ(library.front(), '/');
    std::vector<com_registered_class> classes;
    ASSERT_EQ(com_list_classes(&classes), COM_S_OK);
    // Exactly one, since the fixture's library is the only one registered here.
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].progid, kTestProgId);
    EXPECT_EQ(classes[0].type_name, u"Lumbrel Test Component");
    RegKey key;
    EXPECT_EQ(
        key.open(REG_ROOT_CLASSES, u"TypeLib\\" + com_guid_to_string(LIBID_TestComponent) + u"\\1.0", false),
        REG_OK);
    std::string error;
    // The same entry with true runs the library's own unregistration, which must take back what
    // SetUp wrote.
    ASSERT_EQ(com_register_library(COM_TEST_COMPONENT, true, &error), COM_S_OK) << error;
    EXPECT_EQ(com_clsid_from_progid(kTestProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, u"CLSID\\" + com_guid_to_string(CLSID_TestComponent)));
    // The whole id key must be gone and not only its version, because 1.0 was the last version
    // under it.
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CLASSES, u"TypeLib\\" + com_guid_to_string(LIBID_TestComponent)));
}

TEST_F(ComComponent, PropertiesOfEachKindByNameAndId) {
    auto o = create();
    ASSERT_TRUE(o);
    // The names are spelled in mixed case on purpose: Number is also looked up as number further
    // down, so matching must ignore case.
    struct Case {
        const char16_t* name;
        com_variant value;
        std::uint16_t type;
    };
    const Case cases[] = {
        {u"Number", com_variant::i4(-123456), VT_I4},
        {u"small", com_variant::i2(-7), VT_I2},
        {u"SINGLE", com_variant::r4(0.5f), VT_R4},
        {u"Ratio", com_variant::r8(3.25), VT_R8},
        {u"Flag", com_variant::boolean(true), VT_BOOL},
        {u"Label", com_variant::string(u"h\u00e9 \U0001D11E"), VT_BSTR},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(call(o.get(), c.name, DISPATCH_PROPERTYPUT, {c.value}), COM_S_OK);
        com_variant got;
        ASSERT_EQ(call(o.get(), c.name, DISPATCH_PROPERTYGET, {}, &got), COM_S_OK);
        EXPECT_EQ(got.type(), c.type);
        // Comparing descriptions checks type and value at once, as com_variant has no equality
        // operator.
        EXPECT_EQ(com_variant_describe(got), com_variant_describe(c.value));
    }
    // By DISPID, with a value converted to the property's type.
    std::u16string name = u"number";
    std::int32_t id = 0;
    ASSERT_EQ(o->get_ids_of_names(&name, 1, &id), COM_S_OK);
    com_args args{com_variant::r8(41.5)};
    com_variant result;
    com_error_info error;
    ASSERT_EQ(o->invoke(id, DISPATCH_PROPERTYPUT, args, &result, &error, nullptr), COM_S_OK);
    // The list still holds the value from the put, and a plain get takes no arguments.
    args.clear();
    ASSERT_EQ(o->invoke(id, DISPATCH_PROPERTYGET, args, &result, &error, nullptr), COM_S_OK);
    // 41.5 lies halfway between 41 and 42, and rounding half to even picks 42.
    EXPECT_EQ(result.as_i4(), 42);
    // Indexed property.
    ASSERT_EQ(call(o.get(), u"Item", DISPATCH_PROPERTYPUT, {com_variant::i4(2), com_variant::i4(99)}),
              COM_S_OK);
    // The put passed the index 2 first and the new value 99 last; the get passes the index alone.
    ASSERT_EQ(call(o.get(), u"Item", DISPATCH_PROPERTYGET, {com_variant::i4(2)}, &result), COM_S_OK);
    EXPECT_EQ(result.as_i4(), 99);
    // An object.
    ASSERT_EQ(call(o.get(), u"Child", DISPATCH_PROPERTYGET, {}, &result), COM_S_OK);
    ASSERT_EQ(result.type(), VT_DISPATCH);
    // The child is used while result still holds its reference; as_object does not add one.
    EXPECT_EQ(call(result.as_object(), u"Add", DISPATCH_METHOD, {com_variant::i4(1), com_variant::i4(2)}),
              COM_S_OK);
}

TEST_F(ComComponent, MethodsOutValuesAndErrors) {
    auto o = create();
    ASSERT_TRUE(o);
    com_variant result;
    ASSERT_EQ(call(o.get(), u"Add", DISPATCH_METHOD, {com_variant::i4(2), com_variant::r8(3.0)}, &result),
              COM_S_OK);
    // as_i4 reads the integer field, which stays 0 in an R8 variant, so this also shows that the
    // sum came back as an integer type.
    EXPECT_EQ(result.as_i4(), 5);
    com_variant whole;
    ASSERT_EQ(
        call(o.get(), u"Split", DISPATCH_METHOD, {com_variant::r8(7.25), com_variant::out(&whole)}, &result),
        COM_S_OK);
    EXPECT_EQ(whole.type(), VT_I4);
    // 7.25 splits into 7, written through the out value, and 0.25 as the result; both are exact in
    // binary.
    EXPECT_EQ(whole.as_i4(), 7);
    EXPECT_DOUBLE_EQ(result.as_r8(), 0.25);
    // An ordinary I4 cannot take the place of an out value, as there would be nowhere to write.
    EXPECT_EQ(call(o.get(), u"Split", DISPATCH_METHOD, {com_variant::r8(7.25), com_variant::i4(0)}),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call(o.get(), u"Add", DISPATCH_METHOD, {com_variant::i4(2)}), DISP_E_BADPARAMCOUNT);
    // Strings are not parsed as numbers, even when they look like one.
    EXPECT_EQ(call(o.get(), u"Add", DISPATCH_METHOD, {com_variant::i4(2), com_variant::string(u"3")}),
              DISP_E_TYPEMISMATCH);
    // 1e10 is finite but beyond 2147483647, the largest I4.
    EXPECT_EQ(call(o.get(), u"Number", DISPATCH_PROPERTYPUT, {com_variant::r8(1e10)}), DISP_E_OVERFLOW);
    EXPECT_EQ(call(o.get(), u"Version", DISPATCH_PROPERTYPUT, {com_variant::string(u"2")}),
              CTL_E_SETNOTSUPPORTED);
    EXPECT_EQ(call(o.get(), u"Nothing", DISPATCH_METHOD, {}), DISP_E_UNKNOWNNAME);
    com_args none;
    com_error_info error;
    EXPECT_EQ(o->invoke(999, DISPATCH_METHOD, none, &result, &error, nullptr), DISP_E_MEMBERNOTFOUND);
    // Add exists, but only as a method, so asking for a property put fails like an unknown id.
    EXPECT_EQ(call(o.get(), u"Add", DISPATCH_PROPERTYPUT, {com_variant::i4(1)}), DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(call(o.get(), u"Fail", DISPATCH_METHOD, {}, &result, &error), DISP_E_EXCEPTION);
    // The call itself answers only DISP_E_EXCEPTION; the member's own status and text travel in
    // the error record.
    EXPECT_EQ(error.status, kTestFailStatus);
    EXPECT_EQ(error.description, kTestFailText);
    ASSERT_EQ(call(o.get(), u"Item", DISPATCH_PROPERTYGET, {com_variant::i4(9)}, &result, &error),
              DISP_E_EXCEPTION);
    // An index out of range is raised by the member, so the overflow code is found here and not in
    // the return value.
    EXPECT_EQ(error.status, DISP_E_OVERFLOW);
}

TEST_F(ComComponent, MemberTableCanBeListed) {
    auto o = create();
    ASSERT_TRUE(o);
    const auto& t = o->members();
    EXPECT_EQ(std::u16string(t.interface_name), u"DTestComponent");
    int events = 0;
    // The comparison adds one for each event in the table.
    for (const auto& m : t.members) events += m.kind == COM_MEMBER_EVENT;
    EXPECT_EQ(events, 2);
    // Stops the test on null, because the next line reads through the pointer.
    ASSERT_NE(t.find(u"VERSION"), nullptr);
    EXPECT_TRUE(t.find(u"VERSION")->read_only);
}

TEST_F(ComComponent, EventsReachTwoSinksInAdviseOrder) {
    auto o = create();
    ASSERT_TRUE(o);
    com_ptr<com_event_source> source;
    ASSERT_EQ(o->query_interface(IID_com_event_source, source.put()), COM_S_OK);
    std::vector<std::string> log;
    com_ptr<Sink> first(new Sink, false), second(new Sink, false);
    first->name = "first";
    second->name = "second";
    first->log = second->log = &log;
    std::uint32_t c1 = 0, c2 = 0;
    ASSERT_EQ(source->advise(first.get(), &c1), COM_S_OK);
    ASSERT_EQ(source->advise(second.get(), &c2), COM_S_OK);
    // The cookie is all that tells unadvise which sink to drop, so two sinks must not share one.
    EXPECT_NE(c1, c2);
    ASSERT_EQ(call(o.get(), u"Fire", DISPATCH_METHOD, {com_variant::i4(5)}), COM_S_OK);
    // One Fire raises two events, and each reaches both sinks before the next begins.
    EXPECT_EQ(log, (std::vector<std::string>{"first:1 I4 5", "second:1 I4 5", "first:2 BSTR \"fired\"",
                                             "second:2 BSTR \"fired\""}));
    // The first sink unadvises the second while the event is fired.
    log.clear();
    first->source = source.get();
    // The removal happens while event 1 is being delivered, before the second sink's turn, so the
    // second sink must hear neither event.
    first->drop_cookie = c2;
    ASSERT_EQ(call(o.get(), u"Fire", DISPATCH_METHOD, {com_variant::i4(6)}), COM_S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"first:1 I4 6", "first:2 BSTR \"fired\""}));
    // The cookie was used up inside the callback, so a further unadvise finds no connection.
    EXPECT_EQ(source->unadvise(c2), CONNECT_E_NOCONNECTION);
    // A sink that unadvises itself.
    log.clear();
    first->drop_cookie = c1;
    ASSERT_EQ(call(o.get(), u"Fire", DISPATCH_METHOD, {com_variant::i4(7)}), COM_S_OK);
    // The sink hears event 1, removes itself and misses event 2; the second sink was already gone.
    EXPECT_EQ(log, (std::vector<std::string>{"first:1 I4 7"}));
}

TEST_F(ComComponent, LoaderFailuresSayWhy) {
    com_ptr<com_dispatch> o;
    std::string error;
    EXPECT_EQ(com_create_instance(u"No.Such.Thing", IID_com_dispatch, o.put(), &error), CO_E_CLASSSTRING);
    EXPECT_NE(error.find("not a registered ProgID"), std::string::npos) << error;

    // A class whose library is missing.
    const com_guid missing = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
    com_class_record r = {missing, u"Lumbrel.Missing", u"Missing", u"Apartment", 0, -1, nullptr, nullptr,
                          false};
    // Registering checks only that the path is absolute, not that the file exists, so the failure
    // appears when an object is created.
    ASSERT_EQ(com_register_class(r, dir.file("nowhere/libmissing.so")), COM_S_OK);
    EXPECT_EQ(com_create_instance(u"Lumbrel.Missing", IID_com_dispatch, o.put(), &error), CO_E_DLLNOTFOUND);
    EXPECT_NE(error.find("cannot be loaded"), std::string::npos) << error;

    // A library without the entry points.
    const com_guid bare = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 6}};
    com_class_record b = {bare, u"Lumbrel.Bare", u"Bare", u"Apartment", 0, -1, nullptr, nullptr, false};
    // Writing the records does not load the library, so the lack of entry points also comes out
    // only at creation.
    ASSERT_EQ(com_register_class(b, COM_TEST_NOEXPORTS), COM_S_OK);
    EXPECT_EQ(com_create_instance(u"Lumbrel.Bare", IID_com_dispatch, o.put(), &error), CO_E_ERRORINDLL);
    EXPECT_NE(error.find("lacks the component entry points"), std::string::npos) << error;

    // A recorded relative path is never loaded.
    EXPECT_EQ(com_register_class(b, "libbare.so"), COM_E_INVALIDARG);
    // The loader refuses a relative path as well, but reports it as a library that was not found.
    EXPECT_EQ(com_register_library("relative/lib.so", false, &error), CO_E_DLLNOTFOUND);

    // A class the library does not make.
    const com_guid other = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 7}};
    com_class_record c = {other, u"Lumbrel.Other", u"Other", u"Apartment", 0, -1, nullptr, nullptr, false};
    // The path leads to the working component under an id it does not know, so loading succeeds
    // and the refusal comes from the library itself.
    ASSERT_EQ(com_register_class(c, COM_TEST_COMPONENT), COM_S_OK);
    EXPECT_EQ(com_create_instance(u"Lumbrel.Other", IID_com_dispatch, o.put(), &error),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_NE(error.find("no class object"), std::string::npos) << error;
}

TEST_F(ComComponent, UnusedLibraryIsUnloaded) {
    {
        auto o = create();
        ASSERT_TRUE(o);
        com_free_unused_libraries();  // still in use: stays
        com_variant r;
        // Calls into the library after the sweep; had it been unloaded, this code would no longer
        // be mapped.
        EXPECT_EQ(call(o.get(), u"Add", DISPATCH_METHOD, {com_variant::i4(1), com_variant::i4(1)}, &r),
                  COM_S_OK);
    }
    // The block's end released the object, so now the library may go.
    com_free_unused_libraries();
    // Creating again must work from the recorded path, whether or not the library has to be loaded
    // anew.
    auto again = create();
    EXPECT_TRUE(again);
}

TEST_F(ComComponent, ComponentsMessageBoxIsAQtBox) {
    // Qt picks its platform when the application object is built, so this comes first; offscreen
    // needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "platform_com_tests";
    char* argv[] = {name, nullptr};
    // QApplication keeps using argc and argv, so they are declared before it and outlive it.
    QApplication app(argc, argv);
    QString seen;
    QTimer timer;
    // Ask does not return until the box is answered, so the answer has to come from a timer that
    // runs in the box's own event loop.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                // The text is read before the click, because the click closes the box.
                seen = box->text();
                box->button(QMessageBox::No)->click();
            }
    });
    // Started before Ask, since nothing after that call runs while the box is open.
    timer.start(10);
    {
        auto o = create();
        ASSERT_TRUE(o);
        com_variant result;
        ASSERT_EQ(call(o.get(), u"Ask", DISPATCH_METHOD, {com_variant::string(u"Keep?")}, &result), COM_S_OK);
        EXPECT_EQ(result.as_i4(), 7);  // No
    }
    EXPECT_EQ(seen, "Keep?");
    // TearDown would unload too late, as app is destroyed at the end of this body. The object was
    // already released with the block above.
    com_unload_libraries();  // before the application goes
}
