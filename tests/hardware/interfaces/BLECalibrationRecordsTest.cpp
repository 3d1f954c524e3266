/*
 * Checks the byte format of calibration records in both directions: building and parsing the block
 * of user records, and decoding factory records into numbers. Expected blocks are put together by
 * hand from type bytes, ids and floats, so that a mistake shared by builder and parser cannot hide
 * in a round trip. Damaged and oversized input is covered too, with what must be left untouched
 * when a call fails.
 */
#include "hardware/interfaces/ble/BLECalibrationRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using BLECalibration::UserRecord;

// Writes each float as four bytes, low byte first. Shifting the bit pattern makes this independent
// of the host's byte order: 1.0f is 3f800000 and becomes 00 00 80 3f.
Bytes CalFloats(std::initializer_list<float> values)
{
    Bytes out;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return out;
}

UserRecord CalTwoPoint(uint8_t id, float r1, float a1, float r2, float a2)
{
    UserRecord r;
    r.type = BLECalibration::kTwoPoint;
    r.measurementId = id;
    r.raw1 = r1;
    r.actual1 = a1;
    r.raw2 = r2;
    r.actual2 = a2;
    return r;
}

TEST(BLECalibrationRecords, UserBlockBytesAndRoundTrip)
{
    UserRecord input;
    input.type = BLECalibration::kInputId;
    input.measurementId = 4;
    input.inputId = 7;
    UserRecord offset;
    offset.type = BLECalibration::kZeroOffset;
    offset.measurementId = 4;
    offset.offset = 0.5f;
    BLECalibration::UserBlockBuilder builder;
    ASSERT_TRUE(builder.AddMeasurement({input, CalTwoPoint(4, 1, 10, 2, 20), offset}));

    // Each record starts with its type and measurement id: 3 is the input id, 1 the two points, 2
    // the offset. The sizes are 3, 2 + 16 and 2 + 4 bytes, 27 in all.
    Bytes expected{3, 4, 7, 1, 4};
    const Bytes points = CalFloats({1, 10, 2, 20});
    expected.insert(expected.end(), points.begin(), points.end());
    expected.insert(expected.end(), {2, 4});
    const Bytes half = CalFloats({0.5f});
    expected.insert(expected.end(), half.begin(), half.end());
    EXPECT_EQ(builder.Bytes(), expected);
    EXPECT_EQ(builder.Bytes().size(), 27u);

    std::vector<UserRecord> back;
    ASSERT_EQ(BLECalibration::ParseUserBlock(expected.data(), 27, back), BLECalibration::ParseResult::Ok);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].inputId, 7);
    EXPECT_FLOAT_EQ(back[1].actual2, 20.0f);
    EXPECT_FLOAT_EQ(back[2].offset, 0.5f);
}

TEST(BLECalibrationRecords, BlockNeverPassesItsLimit)
{
    // Thirteen two-point measurements take 234 bytes; the fourteenth is left out whole.
    BLECalibration::UserBlockBuilder builder;
    for (uint8_t id = 0; id < 13; ++id)
        ASSERT_TRUE(builder.AddMeasurement({CalTwoPoint(id, 1, 2, 3, 4)}));
    // One record takes 18 bytes, so this one would bring the block to 252. A refused measurement
    // must not leave a part of itself behind.
    EXPECT_FALSE(builder.AddMeasurement({CalTwoPoint(13, 1, 2, 3, 4)}));
    EXPECT_EQ(builder.Bytes().size(), 234u);
}

TEST(BLECalibrationRecords, DamagedBlocksKeepTheRecordsBeforeTheFault)
{
    const struct
    {
        Bytes bytes;
        BLECalibration::ParseResult result;
        size_t kept;
        // Byte position where the failing record starts. In the first two cases the whole record
        // 3, 1, 7 comes before it, hence 3.
        int failedAt;
    } cases[] = {
        {{3, 1, 7, 2, 1, 0, 0}, BLECalibration::ParseResult::Truncated, 1, 3}, // offset record cut short
        {{3, 1, 7, 9, 1}, BLECalibration::ParseResult::UnknownType, 1, 3},
        {{1, 1, 0, 0}, BLECalibration::ParseResult::Truncated, 0, 0},
        {{}, BLECalibration::ParseResult::Ok, 0, -1},
    };
    for (const auto& c : cases) {
        std::vector<UserRecord> records;
        int failedAt = -1;
        EXPECT_EQ(BLECalibration::ParseUserBlock(c.bytes.data(), static_cast<int>(c.bytes.size()), records,
                                                 &failedAt),
                  c.result);
        EXPECT_EQ(records.size(), c.kept);
        if (c.result != BLECalibration::ParseResult::Ok)
            EXPECT_EQ(failedAt, c.failedAt);
    }
}

TEST(BLECalibrationRecords, FactoryRecordsDecode)
{
    std::vector<double> values;
    const Bytes good = CalFloats({0, 0, 1000, 1, 1, 5, 2, 9});
    ASSERT_TRUE(BLECalibration::DecodeFactoryPoints(good.data(), 32, values));
    EXPECT_EQ(values, (std::vector<double>{0, 0, 1000, 1, 1, 5, 2, 9}));

    // Equal raws fail the whole record and nothing is appended.
    const Bytes bad = CalFloats({0, 1, 5, 6, 1, 5, 1, 9});
    float group[4] = {};
    std::vector<double> none;
    EXPECT_FALSE(BLECalibration::DecodeFactoryPoints(bad.data(), 32, none, group));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(group[0], 1.0f);
    EXPECT_EQ(group[3], 9.0f);

    // Signed 32-bit numbers, low byte first, in units of 1/65536: 00018000 is 98304 and gives 1.5,
    // ffff0000 is -65536 and gives -1.
    const Bytes fixed{0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(BLECalibration::DecodeFixedPoint(fixed.data(), 8), (std::vector<double>{1.5, -1.0}));
}

TEST(BLECalibrationRecords, VoltageRangeFollowsTheSlope)
{
    // The last four values decide: a rise of 1 over 1000 is the slope 0.001, and 2 over 1000 is
    // 0.002. Equal raws, as in the third case, must not be divided by and give the same range as
    // the steeper slope.
    EXPECT_EQ(BLECalibration::VoltageRangeKey({0, 0, 0, 0, 0, 0, 1000, 1}), "pm30v");
    EXPECT_EQ(BLECalibration::VoltageRangeKey({0, 0, 0, 0, 0, 0, 1000, 2}), "pm15v");
    EXPECT_EQ(BLECalibration::VoltageRangeKey({0, 0, 0, 0, 5, 0, 5, 1}), "pm15v");
    EXPECT_EQ(BLECalibration::VoltageRangeKey({1, 2}), "");
}

} // namespace
