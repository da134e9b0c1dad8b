#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/com_base.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_variant.h"

TEST(ComGuid, StringRoundTrip) {
    std::u16string text = com_guid_to_string(CLSID_Qelvon);
    EXPECT_EQ(text, u"{269E316E-4877-4C67-8DBE-DDEBE380F3E3}");
    com_guid back;
    ASSERT_TRUE(com_guid_from_string(u"{269e316e-4877-4c67-8dbe-ddebe380f3e3}", &back));
    EXPECT_EQ(back, CLSID_Qelvon);
    EXPECT_FALSE(com_guid_from_string(u"{269E316E-4877-4C67-8DBE-DDEBE380F3E}", &back));
    EXPECT_FALSE(com_guid_from_string(u"269E316E-4877-4C67-8DBE-DDEBE380F3E3XX", &back));
    EXPECT_FALSE(com_guid_from_string(u"{269E316E+4877-4C67-8DBE-DDEBE380F3E3}", &back));
}

TEST(ComVariant, NumericConversions) {
    struct Case {
        com_variant from;
        std::uint16_t to;
        com_result status;
        double value;
    };
    const Case cases[] = {
        {com_variant::r8(2.5), VT_I4, COM_S_OK, 2},
        {com_variant::r8(3.5), VT_I4, COM_S_OK, 4},
        {com_variant::r8(-2.5), VT_I2, COM_S_OK, -2},
        {com_variant::r8(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {com_variant::r8(3e9), VT_I4, DISP_E_OVERFLOW, 0},
        {com_variant::r8(NAN), VT_I4, DISP_E_OVERFLOW, 0},
        {com_variant::i4(70000), VT_I2, DISP_E_OVERFLOW, 0},
        {com_variant::i4(-5), VT_BOOL, COM_S_OK, -1},
        {com_variant::i4(0), VT_BOOL, COM_S_OK, 0},
        {com_variant::boolean(true), VT_I4, COM_S_OK, -1},
        {com_variant::boolean(true), VT_R8, COM_S_OK, -1},
        {com_variant::i2(7), VT_R4, COM_S_OK, 7},
        {com_variant(), VT_I4, COM_S_OK, 0},
        {com_variant::r4(1.25f), VT_R8, COM_S_OK, 1.25},
        {com_variant::r8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
        {com_variant::string(u"12"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {com_variant::i4(12), VT_BSTR, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        com_variant out;
        EXPECT_EQ(com_variant_convert(c.from, c.to, &out), c.status) << com_variant_describe(c.from);
        if (c.status == COM_S_OK) {
            EXPECT_EQ(out.type(), c.to);
            double got = c.to == VT_BOOL                    ? (out.as_bool() ? -1 : 0)
                         : (c.to == VT_R4 || c.to == VT_R8) ? out.as_r8()
                                                            : out.as_i4();
            EXPECT_EQ(got, c.value) << com_variant_describe(c.from);
        }
    }
}

TEST(ComVariant, StatusTexts) {
    EXPECT_STREQ(com_result_text(DISP_E_BADPARAMCOUNT), "wrong number of arguments");
    EXPECT_STREQ(com_result_text(CTL_E_SETNOTSUPPORTED), "the property is read-only");
    EXPECT_STREQ(com_result_text(static_cast<com_result>(0x80001234u)), "failure");
}
