// The ids and names of the test component (tests/test_component.cpp).
#pragma once

#include "platform/com/com_base.h"

// {C75890AF-59B9-42B0-A616-1A8838D76FA8}
inline constexpr com_guid CLSID_TestComponent = {
    0xC75890AF, 0x59B9, 0x42B0, {0xA6, 0x16, 0x1A, 0x88, 0x38, 0xD7, 0x6F, 0xA8}};
// {CBA92A88-8DCC-47CE-A66F-AFB544151986}
inline constexpr com_guid LIBID_TestComponent = {
    0xCBA92A88, 0x8DCC, 0x47CE, {0xA6, 0x6F, 0xAF, 0xB5, 0x44, 0x15, 0x19, 0x86}};
inline constexpr const char16_t* kTestProgId = u"Lumbrel.TestComponent";
// The status and description that the member "Fail" raises.
inline constexpr com_result kTestFailStatus = static_cast<com_result>(0x800A03E9u);
inline constexpr const char16_t* kTestFailText = u"The test component was asked to fail";
