// A small component registered and created as the viewer control is: a
// property of each variant kind, an indexed property, a read-only one, an
// object, methods with an out value and a raised error, and events.
#include <cmath>

#include "platform/com/com_dispatch.h"
#include "platform/com/com_registration.h"
#include "platform/com/com_server.h"
#include "platform/com/tests/test_component.h"
#include "platform/ui/ui_message.h"

namespace {

enum : std::int32_t {
    kNumber = 1,
    kSmall,
    kSingle,
    kRatio,
    kFlag,
    kLabel,
    kVersion,
    kItem,
    kChild,
    kAdd = 20,
    kSplit,
    kFail,
    kFire,
    kAsk,
    kPing = 1,
    kSaid = 2,
};

const com_member_table& table() {
    static const com_member_table t{
        u"DTestComponent",
        {
            {u"Number", kNumber, COM_MEMBER_PROPERTY, VT_I4, {}},
            {u"Small", kSmall, COM_MEMBER_PROPERTY, VT_I2, {}},
            {u"Single", kSingle, COM_MEMBER_PROPERTY, VT_R4, {}},
            {u"Ratio", kRatio, COM_MEMBER_PROPERTY, VT_R8, {}},
            {u"Flag", kFlag, COM_MEMBER_PROPERTY, VT_BOOL, {}},
            {u"Label", kLabel, COM_MEMBER_PROPERTY, VT_BSTR, {}},
            {u"Version", kVersion, COM_MEMBER_PROPERTY, VT_BSTR, {}, true},
            {u"Item", kItem, COM_MEMBER_PROPERTY, VT_I4, {VT_I2}},
            {u"Child", kChild, COM_MEMBER_PROPERTY, VT_DISPATCH, {}, true},
            {u"Add", kAdd, COM_MEMBER_METHOD, VT_I4, {VT_I4, VT_I4}},
            {u"Split", kSplit, COM_MEMBER_METHOD, VT_R8, {VT_R8, VT_BYREF | VT_I4}},
            {u"Fail", kFail, COM_MEMBER_METHOD, VT_EMPTY, {}},
            {u"Fire", kFire, COM_MEMBER_METHOD, VT_EMPTY, {VT_I4}},
            {u"Ask", kAsk, COM_MEMBER_METHOD, VT_I4, {VT_BSTR}},
            {u"Ping", kPing, COM_MEMBER_EVENT, VT_EMPTY, {VT_I4}},
            {u"Said", kSaid, COM_MEMBER_EVENT, VT_EMPTY, {VT_BSTR}},
        }};
    return t;
}

class TestObject final : public com_dispatch_impl, public com_event_source, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid& iid, void** out) override {
        if (!out) return COM_E_POINTER;
        if (iid == IID_com_unknown || iid == IID_com_dispatch) {
            *out = static_cast<com_dispatch*>(this);
        } else if (iid == IID_com_event_source) {
            *out = static_cast<com_event_source*>(this);
        } else {
            *out = nullptr;
            return COM_E_NOINTERFACE;
        }
        add_ref();
        return COM_S_OK;
    }
    const com_member_table& members() const override { return table(); }
    com_result advise(com_dispatch* sink, std::uint32_t* cookie) override {
        return sinks_.advise(sink, cookie);
    }
    com_result unadvise(std::uint32_t cookie) override { return sinks_.unadvise(cookie); }

protected:
    com_result call_member(const com_member& m, bool put, com_args& args, com_variant* result,
                           com_error_info* error) override {
        com_variant* slot = nullptr;
        switch (m.dispid) {
            case kNumber:
                slot = &number_;
                break;
            case kSmall:
                slot = &small_;
                break;
            case kSingle:
                slot = &single_;
                break;
            case kRatio:
                slot = &ratio_;
                break;
            case kFlag:
                slot = &flag_;
                break;
            case kLabel:
                slot = &label_;
                break;
            case kVersion:
                *result = com_variant::string(u"1.0");
                return COM_S_OK;
            case kItem: {
                int i = args[0].as_i2();
                if (i < 0 || i >= 4) {
                    error->status = DISP_E_OVERFLOW;
                    error->description = u"Item index out of range";
                    return DISP_E_OVERFLOW;
                }
                if (put)
                    items_[i] = args[1].as_i4();
                else
                    *result = com_variant::i4(items_[i]);
                return COM_S_OK;
            }
            case kChild: {
                auto* child = new TestObject;
                *result = com_variant::object(child);
                child->release();
                return COM_S_OK;
            }
            case kAdd:
                *result = com_variant::i4(args[0].as_i4() + args[1].as_i4());
                return COM_S_OK;
            case kSplit: {
                double whole = std::trunc(args[0].as_r8());
                *args[1].out_target() = com_variant::i4(static_cast<std::int32_t>(whole));
                *result = com_variant::r8(args[0].as_r8() - whole);
                return COM_S_OK;
            }
            case kFail:
                error->status = kTestFailStatus;
                error->source = u"Lumbrel.TestComponent";
                error->description = kTestFailText;
                return kTestFailStatus;
            case kAsk:
                *result = com_variant::i4(ui_message_box(args[0].as_string(), u"Test", UI_MB_YESNO));
                return COM_S_OK;
            case kFire:
                sinks_.fire(kPing, {args[0]});
                sinks_.fire(kSaid, {com_variant::string(u"fired")});
                return COM_S_OK;
        }
        if (!slot) return DISP_E_MEMBERNOTFOUND;
        if (put)
            *slot = args[0];
        else
            *result = *slot;
        return COM_S_OK;
    }

private:
    com_variant number_ = com_variant::i4(0), small_ = com_variant::i2(0), single_ = com_variant::r4(0),
                ratio_ = com_variant::r8(0), flag_ = com_variant::boolean(false),
                label_ = com_variant::string(u"");
    std::int32_t items_[4] = {};
    com_connections sinks_;
};

com_unknown* create_object() {
    return static_cast<com_dispatch*>(new TestObject);
}

const com_class_record kRecord = {CLSID_TestComponent,  kTestProgId, u"Lumbrel Test Component",
                                  u"Apartment",         0,           -1,
                                  &LIBID_TestComponent, u"1.0",      false};

}  // namespace

COM_EXPORT com_result DllRegisterServer() {
    std::string path = com_module_path(reinterpret_cast<const void*>(&create_object));
    if (path.empty()) return SELFREG_E_CLASS;
    if (com_failed(com_register_member_table(LIBID_TestComponent, u"1.0", u"TestComponentLib", path)))
        return SELFREG_E_TYPELIB;
    return com_failed(com_register_class(kRecord, path)) ? SELFREG_E_CLASS : COM_S_OK;
}

COM_EXPORT com_result DllUnregisterServer() {
    if (com_failed(com_unregister_member_table(LIBID_TestComponent, u"1.0"))) return SELFREG_E_TYPELIB;
    return com_failed(com_unregister_class(CLSID_TestComponent, kTestProgId)) ? SELFREG_E_CLASS : COM_S_OK;
}

COM_EXPORT com_result DllGetClassObject(const com_guid* clsid, const com_guid* iid, void** out) {
    if (!clsid || !iid || !out) return COM_E_POINTER;
    *out = nullptr;
    if (!(*clsid == CLSID_TestComponent)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new com_simple_factory(&create_object);
    com_result r = factory->query_interface(*iid, out);
    factory->release();
    return r;
}

COM_EXPORT com_result DllCanUnloadNow() {
    return com_module_count() == 0 ? COM_S_OK : COM_S_FALSE;
}
