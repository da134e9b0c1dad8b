#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/version_texts.h"

TEST(VersionTexts, NumberAndStringInTheirForms) {
    EXPECT_STREQ(get_version_number(), "10.0.1");
    EXPECT_STREQ(get_version_string(), "10.0.1 build 10463");
}

TEST(VersionTexts, TwoCallsGiveTheSameText) {
    std::string first = get_version_string();
    EXPECT_EQ(std::string(get_version_string()), first);
    EXPECT_EQ(std::string(get_version_number()), std::string(get_version_number()));
}

TEST(VersionTexts, BuildDateHasTheCompilersForm) {
    std::string date = get_build_date();
    ASSERT_EQ(date.size(), 11u);
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool month = false;
    for (const char* m : months) month = month || date.compare(0, 3, m) == 0;
    EXPECT_TRUE(month) << date;
    EXPECT_EQ(date[3], ' ');
    EXPECT_TRUE(date[4] == ' ' || std::isdigit(static_cast<unsigned char>(date[4]))) << date;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[5])));
    EXPECT_EQ(date[6], ' ');
    for (int i = 7; i < 11; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[i])));
}
