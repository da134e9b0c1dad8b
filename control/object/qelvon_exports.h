// What the library's entry points do, callable without loading the library.
#pragma once

#include <string>

#include "platform/com/com_base.h"

inline constexpr const char16_t* kQelvonProgId = u"Tavrin Viewer Control for Dunmerra";
inline constexpr const char16_t* kQelvonTypeName = u"Tavrin Viewer Control for Dunmerra";
inline constexpr const char16_t* kQelvonPageProgId = u"Tavrin CGM Viewer Control.PropPage";
inline constexpr const char16_t* kQelvonPageTypeName = u"Tavrin CGM Viewer Property Page";
inline constexpr std::uint32_t kQelvonMiscStatus = 0x20191;

// Registers the member table, both classes and (by the host-path rule) the
// component categories for the library at `library`; an empty path shows
// "Unable to register Qelvon" and answers SELFREG_E_CLASS.
com_result qelvon_register(const std::string& library);
// Removes the member table, both classes and the control's ProgID; the
// categories stay.
com_result qelvon_unregister();
// Both factories; until the control object is built they refuse every
// object with CLASS_E_CLASSNOTAVAILABLE.
com_result qelvon_get_class_object(const com_guid* clsid, const com_guid* iid, void** out);
