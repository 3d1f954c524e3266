/*
 * Checks the token that names a data source, a data set, a source type and a unit, and the forms
 * in which it travels. Tokens are turned into a byte array or MIME data and read back, and each
 * result is compared field by field, because the token's own equality leaves some fields out.
 * Input that is too short must give an empty token or leave the existing one alone.
 */
#include "core/constants/CoreConstants.h"
#include "core/ids/ZDataToken.h"

#include <QDomDocument>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// Every byte of the two ids differs, so a swapped field or wrong byte order shows up in the hex
// comparisons.
const QUuid kSource(0x01020304, 0x0506, 0x0708, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10);
const QUuid kSet(0x11121314, 0x1516, 0x1718, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20);

// Compares the four fields of the byte form; the point index has to be checked separately.
void ExpectToken(const ZDataToken& t, const QUuid& source, const QUuid& set, uint32_t type, UnitType unit)
{
    EXPECT_EQ(t.GetDataSourceID(), source);
    EXPECT_EQ(t.GetDataSetID(), set);
    EXPECT_EQ(t.GetDataSourceType(), type);
    EXPECT_EQ(t.GetUnitType(), unit);
}

TEST(DataToken, EmptyToken)
{
    const ZDataToken& empty = GetEmptyDataToken();
    ExpectToken(empty, QUuid(), QUuid(), 0, -1);
    EXPECT_EQ(empty.GetPointIndex(), -1);
    // The unit -1 has to survive the trip through four unsigned-looking bytes.
    ExpectToken(ZDataToken(empty.ToByteArray()), QUuid(), QUuid(), 0, -1);
    ExpectToken(ZDataToken(QByteArray()), QUuid(), QUuid(), 0, -1);
}

TEST(DataToken, ByteForm)
{
    // The type has its top bit set, to catch a signed conversion on the way.
    ZDataToken token(kSource, kSet, 0x80000001u, 7936);
    token.SetPointIndex(12);
    const QByteArray bytes = token.ToByteArray();
    // The parts checked below add up to 4 + 16 + 16 + 4 = 40 bytes.
    ASSERT_EQ(bytes.size(), ZDataToken::kByteArraySize);
    // Big-endian: type, the two ids field by field, then the unit.
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("80000001"));
    EXPECT_EQ(bytes.mid(4, 16), QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"));
    EXPECT_EQ(bytes.mid(20, 16), QByteArray::fromHex("1112131415161718191a1b1c1d1e1f20"));
    // 7936 is 0x1F00.
    EXPECT_EQ(bytes.right(4), QByteArray::fromHex("00001f00"));

    const ZDataToken back(bytes);
    ExpectToken(back, kSource, kSet, 0x80000001u, 7936);
    EXPECT_EQ(back.GetPointIndex(), -1) << "the point index is not in the byte form";

    // A short array is not half read.
    ExpectToken(ZDataToken(bytes.left(30)), QUuid(), QUuid(), 0, -1);
}

TEST(DataToken, EqualityIgnoresTypeAndPointIndex)
{
    ZDataToken a(kSource, kSet, 1000, 256);
    ZDataToken b(kSource, kSet, 1007, 256);
    b.SetPointIndex(4);
    // Equal although the types are 1000 and 1007 and only one has a point index; unit and set id
    // do count, as the last two checks show.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_NE(a, ZDataToken(kSource, kSet, 1000, 7936));
    EXPECT_NE(a, ZDataToken(kSource, QUuid(), 1000, 256));
}

TEST(DataToken, SetUnitTypeOnlyWithinConvertibleUnits)
{
    ZDataToken t(kSource, kSet, 1000, 256);
    EXPECT_TRUE(t.SetUnitType(7936));
    EXPECT_EQ(t.GetUnitType(), 7936);
    EXPECT_TRUE(t.SetUnitType(7936));
    EXPECT_TRUE(t.SetUnitType(256));
    // A refused unit returns false and leaves the current one, 256, in place.
    EXPECT_FALSE(t.SetUnitType(1280));
    EXPECT_EQ(t.GetUnitType(), 256);
}

TEST(DataToken, MimeForm)
{
    QMimeData mime;
    const ZDataToken token(kSource, kSet, 1001, 1281);
    token.WriteToMimeData(mime, QStringLiteral("ZDataToken"));
    ZDataToken read;
    // The data is stored under the format name given when writing, so another name finds nothing
    // and the token stays empty.
    EXPECT_FALSE(read.ReadFromMimeData(mime, QStringLiteral("ZDataTokenInd")));
    ExpectToken(read, QUuid(), QUuid(), 0, -1);
    EXPECT_TRUE(read.ReadFromMimeData(mime, QStringLiteral("ZDataToken")));
    ExpectToken(read, kSource, kSet, 1001, 1281);

    // Broken drag data leaves the token as it was.
    mime.setData(QStringLiteral("ZDataTokenInd"), QByteArray::fromHex("000003e9000000"));
    // Seven bytes hold a whole type, 1001, but only part of the next field. The token was filled
    // just before, so a reset on failure would be noticed.
    EXPECT_FALSE(read.ReadFromMimeData(mime, QStringLiteral("ZDataTokenInd")));
    ExpectToken(read, kSource, kSet, 1001, 1281);
}

} // namespace
