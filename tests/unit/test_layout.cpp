// The checked size arithmetic of the file layout at the edges of 32 bits,
// the item table's lookup, and grid_position beyond the 32-bit range.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "v5d_layout.h"
#include "v5d_private.h"

using namespace v5d_internal;

namespace {

constexpr std::int64_t kMax = INT32_MAX;

TEST(Layout, OffsetFitsExactly32BitsFromZero) {
    EXPECT_TRUE(offset_fits(0));
    EXPECT_TRUE(offset_fits(kMax));
    EXPECT_FALSE(offset_fits(kMax + 1));
    EXPECT_FALSE(offset_fits(-1));
}

TEST(Layout, ProductBoundCountsMagnitudesAndZeroAsOne) {
    struct Case {
        std::int64_t a, b, c, d, limit, want;
    };
    const Case cases[] = {
        {46340, 46340, 1, 1, kMax, 46340LL * 46340},  // 2147395600
        {46341, 46341, 1, 1, kMax, -1},               // 2147488281
        {-46341, 46341, 1, 1, kMax, -1},              // the magnitude counts
        {0, kMax, 1, 1, kMax, kMax},                  // a 0 counts as 1
        {0, kMax, 2, 1, kMax, -1},
        {2, 0, 0, 0, kMax, 2},
        {kMax, kMax, kMax, kMax, kMax, -1},  // no 64-bit overflow on the way
        {INT32_MIN, 1, 1, 1, kMax, -1},
        {kMax - 3, 1, 1, 1, kMax - 3, kMax - 3},  // a lower limit, as for comp5d codes
        {kMax - 2, 1, 1, 1, kMax - 3, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " x " << c.b << " x " << c.c << " x " << c.d);
        EXPECT_EQ(product_bound(c.a, c.b, c.c, c.d, c.limit), c.want);
    }
}

// Nr x Nc x Nl x mode codes and 8 bytes per level, together within 32 bits.
TEST(Layout, GridRecordFitsWithItsScalesAndBiases) {
    // 100 levels of 2 x 10737418 codes: 2147483600 + 800 > 2^31 - 1.
    EXPECT_FALSE(grid_record_fits(2, 10737418, 100, 1));
    // 2147483600 codes + 8 x 5 bytes of scales and biases = 2147483640: fits.
    EXPECT_TRUE(grid_record_fits(429496720, 1, 5, 1));
    EXPECT_EQ(grid_record_bytes(429496720, 1, 5, 1), 2147483640);
    EXPECT_FALSE(grid_record_fits(429496722, 1, 5, 1));  // 2147483610 + 40
    EXPECT_TRUE(grid_record_fits(400, 400, 100, 4));
    EXPECT_EQ(grid_record_bytes(400, 400, 100, 4), 64000800);
    // Negative counts are judged by their magnitude; a 0 level count as 1.
    EXPECT_FALSE(grid_record_fits(-46341, 46341, 1, 1));
    EXPECT_TRUE(grid_record_fits(-3, 4, 0, 1));
}

TEST(Layout, GridAreaCountsAtLeastOneStep) {
    EXPECT_EQ(grid_area_end(100, 50, 0), 150);
    EXPECT_EQ(grid_area_end(100, 50, 1), 150);
    EXPECT_EQ(grid_area_end(100, 50, 400), 20100);
    EXPECT_TRUE(offset_fits(grid_area_end(kMax - 10, 10, 1)));
    EXPECT_FALSE(offset_fits(grid_area_end(kMax - 10, 11, 0)));
}

TEST(Layout, RecordGridAreaFitsEveryOffsetAndPartialSum) {
    v5dstruct v;
    std::memset(&v, 0, sizeof v);
    v.FirstGridPos = 11096;
    v.NumVars = 2;
    v.NumTimes = 3;
    v.GridSize[0] = 1000;
    v.GridSize[1] = 24;
    v.SumGridSizes = 1024;
    EXPECT_TRUE(record_grid_area_fits(&v));
    v.NumTimes = static_cast<int>((kMax - 11096) / 1024);
    EXPECT_TRUE(record_grid_area_fits(&v));
    v.NumTimes++;
    EXPECT_FALSE(record_grid_area_fits(&v));
    v.NumTimes = 1;
    v.GridSize[0] = -1000;  // a magnitude, whatever the sign
    v.GridSize[1] = static_cast<int>(kMax - 11096 - 999);
    EXPECT_FALSE(record_grid_area_fits(&v));
    v.GridSize[1]--;
    EXPECT_TRUE(record_grid_area_fits(&v));
    v.SumGridSizes = INT32_MIN;  // a larger step than the sizes give
    EXPECT_FALSE(record_grid_area_fits(&v));
    v.SumGridSizes = 0;
    v.FirstGridPos = -1;
    EXPECT_FALSE(record_grid_area_fits(&v));
    v.FirstGridPos = 0;
    v.NumVars = MAXVARS + 1;
    EXPECT_FALSE(record_grid_area_fits(&v));
}

TEST(Layout, GridPositionOutside32BitsIsMinusOne) {
    v5dstruct v;
    std::memset(&v, 0, sizeof v);
    v.FirstGridPos = 11096;
    v.NumVars = 2;
    v.GridSize[0] = 1040;
    v.GridSize[1] = 624;
    v.SumGridSizes = 1664;
    EXPECT_EQ(grid_position(&v, 2, 1), 11096 + 3328 + 1040);
    v.SumGridSizes = 1 << 30;
    EXPECT_EQ(grid_position(&v, 1, 0), 11096 + (1 << 30));
    EXPECT_EQ(grid_position(&v, 2, 0), -1);
    v.SumGridSizes = -(1 << 30);
    EXPECT_EQ(grid_position(&v, 1, 0), -1);
}

TEST(Layout, ItemTableFindsEveryKnownTagOnce) {
    int found = 0;
    for (const HeaderItem &item : kHeaderItems) {
        const HeaderItem *got = find_header_item(item.tag);
        ASSERT_NE(got, nullptr) << item.tag;
        EXPECT_EQ(got->field, item.field) << item.tag;
        EXPECT_EQ(got->payload, item.payload) << item.tag;
        found++;
    }
    EXPECT_EQ(found, 23);
    for (int tag : {int{TAG_END}, int{TAG_OLD_PROJ_FIRST}, int{TAG_OLD_PROJ_LAST}, 1009, 0, -1})
        EXPECT_EQ(find_header_item(tag), nullptr) << tag;
    // Bytes of a new file's header: the items, the end item and the reserve.
    EXPECT_EQ(kItemBytesOnce + kItemHeadBytes + kHeaderReserve, 10946);
}

}  // namespace
