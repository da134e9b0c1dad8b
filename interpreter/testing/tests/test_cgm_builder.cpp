#include <gtest/gtest.h>

#include "interpreter/testing/cgm_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CgmBuilder, ShortAndLongFormsWithPadding) {
    // BEGIN METAFILE "ab": header 0x0023, length byte, two characters, pad.
    EXPECT_EQ(CgmBuilder().begin_metafile("ab").bytes(), (Bytes{0x00, 0x23, 0x02, 'a', 'b', 0x00}));
    EXPECT_EQ(CgmBuilder().end_metafile().bytes(), (Bytes{0x00, 0x40}));
    // LINE WIDTH 2.5 as a fixed point real: class 5 id 3, four bytes.
    EXPECT_EQ(CgmBuilder::encode(5, 3, CgmParams().fixed32(2.5).data()),
              (Bytes{0x50, 0x64, 0x00, 0x02, 0x80, 0x00}));
    // 33 bytes take the long form, cut into partitions of 16 bytes; one pad byte.
    Bytes params(33, 0xAB);
    Bytes out = CgmBuilder::encode(4, 1, params, 16);
    ASSERT_EQ(out.size(), 2u + 3 * 2 + 33 + 1);
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(out[1], 0x3F);
    EXPECT_EQ(out[2], 0x80);  // more partitions, 16 bytes
    EXPECT_EQ(out[3], 16);
    EXPECT_EQ(out[20], 0x80);
    EXPECT_EQ(out[38], 0x00);  // last partition, 1 byte
    EXPECT_EQ(out[39], 1);
    EXPECT_EQ(out.back(), 0);
}

TEST(CgmBuilder, ParameterWidths) {
    EXPECT_EQ(CgmParams().i16(-2).u32(0x01020304).data(), (Bytes{0xFF, 0xFE, 1, 2, 3, 4}));
    EXPECT_EQ(CgmParams().float32(1.0).data(), (Bytes{0x3F, 0x80, 0, 0}));
    EXPECT_EQ(CgmParams().fixed32(-1.5).data(), (Bytes{0xFF, 0xFE, 0x80, 0x00}));
    EXPECT_EQ(CgmParams().str(std::string(300, 'x')).data().size(), 3u + 300);
}

}  // namespace
