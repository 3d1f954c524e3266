// Calibration texts typed in from the sheets of dissolved-oxygen caps and ozone sensors.
#include "hardware/sensors/KorvoSensorModels.h"

#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace KorvoSensorModels;

namespace {

// 21 cap bytes: 16 coefficient bytes, the big-endian serial word and the check byte.
QByteArray CapBytes(uint32_t month, uint32_t year, uint32_t serial, int checkError = 0)
{
    QByteArray bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.append(static_cast<char>(0x11 * (i + 1)));
    }
    // Month takes the top 4 bits, year the next 8 and serial the low 20: month 12, year 25, serial
    // 123456 gives 0xC191E240. The fields are wider than the legal values, so month 13, year 100
    // and serial 1000000 still fit and reach the range checks.
    const uint32_t word = month << 28 | (year & 0xFF) << 20 | (serial & 0xFFFFF);
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.append(static_cast<char>((word >> shift) & 0xFF));
    }
    uint8_t sum = 0;
    for (const char c : bytes) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    // The check byte brings the sum of all 21 bytes to 0 modulo 256. A checkError of 1 makes the
    // sum 1, which spoils the checksum and leaves the serial valid.
    bytes.append(static_cast<char>(static_cast<uint8_t>(-sum + checkError)));
    return bytes;
}

QByteArray Hex(const QByteArray& bytes)
{
    return bytes.toHex().toUpper();
}

} // namespace

TEST(SensorModelDataTest, CrcIsTheModbusCrc)
{
    // 0x4B37 is the published check value of this CRC for these nine digits. Empty input returns
    // the start value untouched.
    EXPECT_EQ(Crc16Modbus(QByteArray("123456789")), 0x4B37);
    EXPECT_EQ(Crc16Modbus(QByteArray()), 0xFFFF);
}

TEST(SensorModelDataTest, WiredCapTextsGiveTheRecordOrTheirError)
{
    const QByteArray good = CapBytes(12, 25, 123456);
    QByteArray badHex = Hex(good);
    badHex[7] = 'G';
    // These 44 characters have the wrong length as well as a bad digit. Expecting -3 here and -4
    // for 44 good digits fixes the order: digits are judged before the length.
    QByteArray longWithJunk = Hex(good) + "0g";
    struct Case
    {
        const char* name;
        QByteArray text;
        int32_t error;
        // Two year digits, a month letter and six serial digits. The letters skip I, so month 9 is
        // J and month 12 is M. Failing cases leave this null because it is read only when the
        // error is 0.
        const char* serial;
    } cases[] = {
        {"42 digits", Hex(good), 0, "25M123456"},
        {"lower-case digits", good.toHex(), 0, "25M123456"},
        {"43 bytes with a terminator", Hex(good) + "\n", 0, "25M123456"},
        {"21 raw bytes", good, 0, "25M123456"},
        {"month 9 is J", CapBytes(9, 3, 42), 0, "03J000042"},
        {"largest serial", CapBytes(1, 0, 999999), 0, "00A999999"},
        {"non-hex among 42", badHex, -3, nullptr},
        {"non-hex among 43", badHex + "\n", -3, nullptr},
        {"non-hex in a longer text", longWithJunk, -3, nullptr},
        {"odd digit count", Hex(good) + "00A", -4, nullptr},
        {"22 bytes of digits", Hex(good) + "00", -4, nullptr},
        {"20 raw bytes", good.left(20), -4, nullptr},
        {"empty", QByteArray(), -4, nullptr},
        {"checksum", CapBytes(12, 25, 1, 1), -5, nullptr},
        {"month 13", CapBytes(13, 25, 1), -6, nullptr},
        {"year 100", CapBytes(1, 100, 1), -6, nullptr},
        {"serial wider than six digits", CapBytes(1, 25, 1000000), -6, nullptr},
        {"largest 20-bit serial", CapBytes(1, 25, 0xFFFFF), -6, nullptr},
    };
    for (const Case& c : cases) {
        // The preset content shows that a failed build leaves the caller's record as it was.
        QByteArray record("kept");
        EXPECT_EQ(BuildWiredCapRecord(c.text, record), c.error) << c.name;
        if (c.error == 0) {
            // 16 coefficient bytes plus 9 serial characters. A wrong size ends the test here.
            ASSERT_EQ(record.size(), 25) << c.name;
            EXPECT_EQ(record.left(16), CapBytes(1, 1, 1).left(16)) << c.name;
            EXPECT_EQ(record.mid(16), QByteArray(c.serial)) << c.name;
        } else {
            EXPECT_EQ(record, QByteArray("kept")) << c.name;
        }
    }
}

TEST(SensorModelDataTest, WiredCapFailuresAreLogged)
{
    QByteArray record;
    LogCapture log;
    EXPECT_EQ(BuildWiredCapRecord(QByteArray(42, 'z'), record), -3);
    // Although 'a' is a hex digit, a 20-byte text counts as 20 raw bytes, not as 10 bytes in hex,
    // and the logged message must say so.
    EXPECT_EQ(BuildWiredCapRecord(QByteArray(20, 'a'), record), -4);
    EXPECT_EQ(BuildWiredCapRecord(CapBytes(14, 5, 1), record), -6);
    EXPECT_TRUE(log.Contains(QStringLiteral("Invalid hex digits found.")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Coefficient data must be 21 bytes: Attempted 20 bytes.")));
    EXPECT_TRUE(log.Contains(QStringLiteral("m=14, y=5")));
}

namespace {

// Ten items whose last is the byte-swapped CRC of the nine coefficients' bit patterns.
QString WirelessCapText(const QStringList& numbers, int checksumError = 0)
{
    QByteArray bitText;
    for (const QString& number : numbers) {
        // A text such as "1,5" that cannot be converted counts as 0 here, so a checksum can still
        // be made for it and the refusal must come from the parser.
        const float value = number.toFloat();
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        // Each number adds exactly eight upper-case digits: 1.5 adds "3FC00000" and 0 adds
        // "00000000". Without the padding, zeros would shorten the text and change the CRC.
        bitText.append(QByteArray::number(bits, 16).rightJustified(8, '0').toUpper());
    }
    const uint16_t crc = Crc16Modbus(bitText);
    // A CRC of 0x4B37 would be written as 374b. The error is added after the swap, so 1 changes
    // the written number itself by one.
    const int swapped = ((crc >> 8) | ((crc & 0xFF) << 8)) + checksumError;
    return numbers.join(QLatin1Char(' ')) + QLatin1Char(' ') + QString::number(swapped, 16);
}

const QStringList kCoefficients = {QStringLiteral("1.5"),  QStringLiteral("-2.25"), QStringLiteral("0"),
                                   QStringLiteral("1e-3"), QStringLiteral("42"),    QStringLiteral("3.75"),
                                   QStringLiteral("-0.5"), QStringLiteral("100"),   QStringLiteral("7")};

} // namespace

TEST(SensorModelDataTest, WirelessCapTextsGiveNineCoefficientsOrTheirError)
{
    QStringList withNan = kCoefficients;
    withNan[2] = QStringLiteral("nan");
    QStringList tooLarge = kCoefficients;
    // The largest finite float is about 3.4e38, so this is a well-formed number that a float
    // cannot hold.
    tooLarge[3] = QStringLiteral("1e39");
    QStringList comma = kCoefficients;
    comma[0] = QStringLiteral("1,5");
    struct Case
    {
        const char* name;
        QString text;
        int32_t error;
    } cases[] = {
        {"valid", WirelessCapText(kCoefficients), 0},
        {"extra spaces", QStringLiteral("  ") + WirelessCapText(kCoefficients).replace(' ', "   ") + " ", 0},
        {"nine items", kCoefficients.join(' '), -7},
        {"eleven items", WirelessCapText(kCoefficients) + QStringLiteral(" 1"), -7},
        {"not a number", WirelessCapText(kCoefficients).replace(QStringLiteral("42"), QStringLiteral("4x2")),
         -7},
        {"not a finite number", WirelessCapText(withNan), -7},
        {"beyond a float", WirelessCapText(tooLarge), -7},
        {"decimal comma", WirelessCapText(comma), -7},
        {"checksum not hexadecimal", kCoefficients.join(' ') + QStringLiteral(" 12g4"), -7},
        {"checksum with a sign", kCoefficients.join(' ') + QStringLiteral(" -1"), -7},
        {"checksum off by one", WirelessCapText(kCoefficients, 1), -5},
    };
    for (const Case& c : cases) {
        QVector<float> coefficients;
        uint16_t checksum = 0;
        EXPECT_EQ(ParseWirelessCapText(c.text, coefficients, checksum), c.error) << c.name;
        if (c.error == 0) {
            // Stops the test before the indexed reads below if the count is wrong.
            ASSERT_EQ(coefficients.size(), 9) << c.name;
            EXPECT_FLOAT_EQ(coefficients[1], -2.25F);
            EXPECT_FLOAT_EQ(coefficients[3], 0.001F);
        } else {
            EXPECT_TRUE(coefficients.isEmpty()) << c.name;
        }
    }
}

TEST(SensorModelDataTest, OzoneTextsGiveTheRecordOrTheirError)
{
    // Checksum = 3 x round(-100 x sensitivity) + 3 x date code.
    struct Case
    {
        // For "-33.125 2101 16242", 3312.5 rounds to 3313, and 3 x 3313 + 3 x 2101 = 9939 + 6303 =
        // 16242.
        const char* text;
        // The limits -75 and -25 are accepted. The texts with -75.01 and -24.99 carry matching
        // checksums (28539 and 13533), so their -3 can come only from the sensitivity range.
        int32_t error;
    } cases[] = {
        {"-50.00 2012 21036", 0},  {" -50   2012  21036 ", 0}, {"-33.125 2101 16242", 0},
        {"-75 9912 52236", 0},     {"-25 2001 13503", 0},      {"-50.00 2013 21039", -6},
        {"-50.00 2000 15000", -6}, {"-50.00 1912 20736", -6},  {"-50.00 9913 44739", -6},
        {"-50.00 -2012 8964", -6}, {"-50.00 2012", -7},        {"-50.00 2012 21036 1", -7},
        {"-50,00 2012 21036", -7}, {"-50.00 20x2 21036", -7},  {"-50.00 2012 21036.5", -7},
        {"-75.01 2012 28539", -3}, {"-24.99 2012 13533", -3},  {"nan 2012 21036", -3},
        {"-inf 2012 21036", -3},   {"-50.00 2012 21037", -5},
    };
    for (const Case& c : cases) {
        QByteArray record("kept");
        EXPECT_EQ(BuildOzoneRecord(QString::fromLatin1(c.text), record), c.error) << c.text;
        if (c.error != 0) {
            EXPECT_EQ(record, QByteArray("kept")) << c.text;
        }
    }
}

TEST(SensorModelDataTest, OzoneRecordIsLittleEndianAndReadsBack)
{
    // Stays alive to the end of the test, so both the parsing and the describing below must keep
    // the point as decimal mark.
    CommaDecimalLocale comma;
    QByteArray record;
    ASSERT_EQ(BuildOzoneRecord(QStringLiteral("-50.00 2012 21036"), record), 0);
    const float sensitivity = -50.0F;
    // The float's bytes are copied in host order, so this expectation is little-endian when the
    // host is.
    QByteArray expected(reinterpret_cast<const char*>(&sensitivity), 4);
    // 2012 is 0x07DC, so the date code is stored as DC 07.
    expected.append(static_cast<char>(2012 & 0xFF)).append(static_cast<char>(2012 >> 8));
    EXPECT_EQ(record, expected);

    QString text;
    ASSERT_TRUE(DescribeOzoneRecord(record, text));
    EXPECT_EQ(text, QStringLiteral("-50.00 2012"));
    // A record holding only the four sensitivity bytes is still described, with date code 0000.
    // Five bytes are neither form and are refused below.
    ASSERT_TRUE(DescribeOzoneRecord(record.left(4), text));
    EXPECT_EQ(text, QStringLiteral("-50.00 0000"));
    text = QStringLiteral("kept");
    EXPECT_FALSE(DescribeOzoneRecord(record.left(5), text));
    EXPECT_FALSE(DescribeOzoneRecord(QByteArray(), text));
    EXPECT_EQ(text, QStringLiteral("kept"));
}
