#include "platform/com/com_dispatch.h"

#include "platform/com/com_ids.h"

namespace {

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

bool same_without_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

const com_member* com_member_table::find(std::int32_t dispid) const {
    for (const auto& m : members)
        if (m.dispid == dispid && m.kind != COM_MEMBER_EVENT) return &m;
    return nullptr;
}

const com_member* com_member_table::find(std::u16string_view name) const {
    for (const auto& m : members)
        if (m.kind != COM_MEMBER_EVENT && same_without_case(m.name, name)) return &m;
    return nullptr;
}

com_result com_dispatch_impl::get_ids_of_names(const std::u16string* names, std::size_t count,
                                               std::int32_t* ids) {
    if (!names || !ids) return COM_E_POINTER;
    com_result r = COM_S_OK;
    for (std::size_t i = 0; i < count; ++i) {
        const com_member* m = members().find(names[i]);
        ids[i] = m ? m->dispid : -1;
        if (!m) r = DISP_E_UNKNOWNNAME;
    }
    return r;
}

com_result com_dispatch_impl::invoke(std::int32_t dispid, std::uint16_t flags, com_args& args,
                                     com_variant* result, com_error_info* error, std::size_t* arg_error) {
    const com_member* m = members().find(dispid);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    bool put = false;
    if (m->kind == COM_MEMBER_PROPERTY) {
        if (flags & DISPATCH_PROPERTYPUT) {
            if (m->read_only) return CTL_E_SETNOTSUPPORTED;
            put = true;
        } else if (!(flags & DISPATCH_PROPERTYGET)) {
            return DISP_E_MEMBERNOTFOUND;
        }
    } else if (!(flags & DISPATCH_METHOD)) {
        return DISP_E_MEMBERNOTFOUND;
    }
    const std::size_t expected = m->params.size() + (put ? 1 : 0);
    if (args.size() != expected) return DISP_E_BADPARAMCOUNT;
    com_args converted(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::uint16_t want = i < m->params.size() ? m->params[i] : m->type;
        if (want & VT_BYREF) {
            if (args[i].type() != (VT_BYREF | VT_VARIANT) || !args[i].out_target()) {
                if (arg_error) *arg_error = i;
                return DISP_E_TYPEMISMATCH;
            }
            converted[i] = args[i];
            continue;
        }
        com_result r = com_variant_convert(args[i], want, &converted[i]);
        if (com_failed(r)) {
            if (arg_error) *arg_error = i;
            return r;
        }
    }
    com_variant answer;
    com_error_info raised;
    com_result r = call_member(*m, put, converted, &answer, &raised);
    if (com_failed(r)) {
        if (!raised.description.empty() || raised.status != COM_S_OK) {
            if (raised.status == COM_S_OK) raised.status = r;
            if (error) *error = std::move(raised);
            return DISP_E_EXCEPTION;
        }
        return r;
    }
    if (result && !put) {
        if (m->type != VT_EMPTY && m->type != VT_VARIANT && answer.type() != m->type) {
            com_variant typed;
            if (!com_failed(com_variant_convert(answer, m->type, &typed))) answer = std::move(typed);
        }
        *result = std::move(answer);
    }
    return r;
}

com_connections::~com_connections() {
    clear();
}

com_result com_connections::advise(com_dispatch* sink, std::uint32_t* cookie) {
    if (!sink || !cookie) return COM_E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *cookie = next_++;
    sinks_.push_back({*cookie, com_ptr<com_dispatch>(sink)});
    return COM_S_OK;
}

com_result com_connections::unadvise(std::uint32_t cookie) {
    com_ptr<com_dispatch> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->cookie == cookie) {
            dropped = std::move(it->sink);
            sinks_.erase(it);
            return COM_S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

void com_connections::fire(std::int32_t dispid, com_args args) {
    std::vector<entry> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = sinks_;
    }
    for (auto& e : snapshot) {
        bool connected = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& s : sinks_) connected = connected || s.cookie == e.cookie;
        }
        if (!connected) continue;
        com_args copy = args;
        com_variant ignored;
        com_error_info error;
        e.sink->invoke(dispid, DISPATCH_METHOD, copy, &ignored, &error, nullptr);
    }
}

std::size_t com_connections::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sinks_.size();
}

void com_connections::clear() {
    std::vector<entry> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(sinks_);
}

com_result com_invoke_by_name(com_dispatch* object, std::u16string_view name, std::uint16_t flags,
                              com_args& args, com_variant* result, com_error_info* error) {
    if (!object) return COM_E_POINTER;
    std::u16string n(name);
    std::int32_t id = -1;
    com_result r = object->get_ids_of_names(&n, 1, &id);
    if (com_failed(r)) return r;
    return object->invoke(id, flags, args, result, error, nullptr);
}
