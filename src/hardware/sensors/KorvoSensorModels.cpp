/*
 * Checks calibration texts typed in for cap and ozone sensors and packs them into the byte records
 * or numbers that go with them; one function turns a stored ozone record back into text. Each
 * parser works in the same order: split or decode the text, check the ranges and the checksum, and
 * write the output arguments only once everything has passed, so a refused text leaves the
 * caller's data as it was. The functions share no state and can be called in any order.
 */
#include "hardware/sensors/KorvoSensorModels.h"

#include <QDebug>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace KorvoSensorModels {

namespace {

constexpr int kCapBytes = 21;
constexpr int kCapHexDigits = 2 * kCapBytes;
constexpr uint32_t kLargestPrintableSerial = 999999;
// Month 0 to 12 of the cap's serial word; there is no letter I.
constexpr char kMonthLetters[] = "0ABCDEFGHJKLM";

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty text passes, so a caller that needs at least one digit has to test for that itself, as
// ParseWirelessCapText does.
bool AllHexDigits(const QByteArray& text)
{
    for (const char c : text) {
        if (!IsHexDigit(c)) {
            return false;
        }
    }
    return true;
}

QStringList SplitItems(const QString& text)
{
    // Skipping empty parts lets repeated, leading or trailing spaces through without changing the
    // item count the callers test.
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

uint16_t Crc16Modbus(const QByteArray& bytes)
{
    uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // 0xA001 is 0x8005 with its bits reversed, which goes with shifting right and testing
            // the lowest bit. Empty input returns the initial 0xFFFF.
            crc =
                (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

int32_t BuildWiredCapRecord(const QByteArray& text, QByteArray& record)
{
    QByteArray bytes;
    // Length alone decides the form: anything shorter than 42 characters is taken as raw bytes, so
    // 40 hexadecimal digits count as 40 bytes and end in -4.
    if (text.size() < kCapHexDigits) {
        bytes = text;
    } else {
        // A text of 43 bytes carries a terminator after its digits; any other long text is all digits.
        const QByteArray digits = text.size() == kCapHexDigits + 1 ? text.left(kCapHexDigits) : text;
        // QByteArray::fromHex skips characters that are not digits, so without this test a
        // mistyped text would decode to shifted or missing bytes.
        if (!AllHexDigits(digits)) {
            qDebug() << "Invalid hex digits found.";
            return -3;
        }
        if (digits.size() % 2 != 0) {
            // The odd last digit counts as one more byte: 45 digits are reported as 23 bytes.
            qDebug().noquote() << QStringLiteral("Coefficient data must be %1 bytes: Attempted %2 bytes.")
                                      .arg(kCapBytes)
                                      .arg(digits.size() / 2 + 1);
            return -4;
        }
        bytes = QByteArray::fromHex(digits);
    }
    if (bytes.size() != kCapBytes) {
        qDebug().noquote() << QStringLiteral("Coefficient data must be %1 bytes: Attempted %2 bytes.")
                                  .arg(kCapBytes)
                                  .arg(bytes.size());
        return -4;
    }
    // The sum wraps at 256 and the last byte brings it to zero: if the first twenty bytes add up
    // to 0x1F0, the last must be 0x10.
    uint8_t sum = 0;
    for (const char c : bytes) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    if (sum != 0) {
        qDebug() << "Invalid checksum in cap coefficients";
        return -5;
    }
    // The inner cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits of the word.
    const auto byteAt = [&bytes](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(i))); };
    // Big-endian word of 4 bits month, 8 bits year and 20 bits serial. 0x5181E240 gives month 5,
    // year 0x18 = 24 and serial 0x1E240 = 123456, printed below as "24E123456".
    const uint32_t word = byteAt(16) << 24 | byteAt(17) << 16 | byteAt(18) << 8 | byteAt(19);
    const uint32_t month = word >> 28;
    const uint32_t year = (word >> 20) & 0xFF;
    const uint32_t serial = word & 0xFFFFF;
    if (month > 12 || year > 99) {
        qDebug().noquote() << QStringLiteral(
                                  "Serial number month or year is invalid in cap coefficients: m=%1, y=%2")
                                  .arg(month)
                                  .arg(year);
        return -6;
    }
    // The serial field holds six digits: a longer serial would overrun the record.
    if (serial > kLargestPrintableSerial) {
        qDebug().noquote() << QStringLiteral("Serial number is too long in cap coefficients: %1").arg(serial);
        return -6;
    }
    char serialText[16];
    std::snprintf(serialText, sizeof serialText, "%02u%c%06u", static_cast<unsigned>(year),
                  kMonthLetters[month], static_cast<unsigned>(serial));
    record = bytes.left(16);
    // Two year digits, one letter and six serial digits make exactly 9 characters; the terminator
    // is left out. The range checks above keep that width fixed.
    record.append(serialText, 9);
    return 0;
}

int32_t ParseWirelessCapText(const QString& text, QVector<float>& coefficients, uint16_t& checksum)
{
    const QStringList items = SplitItems(text);
    if (items.size() != 10) {
        return -7;
    }
    QVector<float> numbers;
    QByteArray bitText;
    for (int i = 0; i < 9; ++i) {
        bool ok = false;
        const double value = items.at(i).toDouble(&ok);
        const float single = static_cast<float>(value);
        if (!ok || !std::isfinite(single)) {
            return -7;
        }
        uint32_t bits = 0;
        std::memcpy(&bits, &single, sizeof bits);
        char hex[9];
        // The checksum covers the float bits written as upper-case hexadecimal text, not the typed
        // digits: 1.0 contributes "3F800000". Lower-case letters would change the CRC.
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(bits));
        bitText.append(hex, 8);
        numbers.append(single);
    }
    const QByteArray given = items.at(9).toLatin1();
    // At most eight digits always fit 32 bits, which is why the conversion below needs no success
    // flag.
    if (given.isEmpty() || given.size() > 8 || !AllHexDigits(given)) {
        return -7;
    }
    const uint32_t expected = given.toUInt(nullptr, 16);
    const uint16_t crc = Crc16Modbus(bitText);
    // The sheet's checksum has the CRC's two bytes exchanged: a CRC of 0x1234 must be given as
    // 3412.
    const uint32_t swapped = static_cast<uint32_t>((crc >> 8) | ((crc & 0xFF) << 8));
    if (swapped != expected) {
        qDebug().noquote()
            << QStringLiteral("Cap coefficient checksum failure: %1/%2").arg(swapped).arg(expected);
        return -5;
    }
    coefficients = numbers;
    checksum = static_cast<uint16_t>(expected);
    return 0;
}

int32_t BuildOzoneRecord(const QString& text, QByteArray& record)
{
    const QStringList items = SplitItems(text);
    if (items.size() != 3) {
        qDebug() << "Error: O3 cal data must contain three items";
        return -7;
    }
    bool sensitivityOk = false;
    bool dateOk = false;
    bool checksumOk = false;
    const double sensitivity = items.at(0).toDouble(&sensitivityOk);
    const int32_t dateCode = items.at(1).toInt(&dateOk);
    const int64_t checksum = items.at(2).toLongLong(&checksumOk);
    if (!sensitivityOk || !dateOk || !checksumOk) {
        qDebug() << "Error: O3 cal data must contain three items";
        return -7;
    }
    // Written so that a sensitivity that is not a number is refused too.
    if (!(sensitivity >= -75.0 && sensitivity <= -25.0)) {
        qDebug().noquote() << QStringLiteral("Error: O3 sensitivity %1 must be between -75 and -25")
                                  .arg(sensitivity, 0, 'f', 2);
        return -3;
    }
    // Accepts 2001 to 9912 with a month of 01 to 12; 2113 fails on its month. Negative codes fail
    // the test for years below 20.
    if (dateCode > 9912 || dateCode / 100 < 20 || dateCode % 100 < 1 || dateCode % 100 > 12) {
        qDebug().noquote() << QStringLiteral("Error: O3 date code %1 must be a valid YYMM format")
                                  .arg(dateCode, 4, 10, QLatin1Char('0'));
        return -6;
    }
    // Rounds to whole hundredths, so a product just under an integer is not cut down. For "-42.55
    // 2107" this is 4255, and the checksum must be 3 * 4255 + 3 * 2107 = 19086.
    const int64_t rounded = static_cast<int64_t>(std::floor(-100.0 * sensitivity + 0.5));
    if (checksum != 3 * rounded + 3 * static_cast<int64_t>(dateCode)) {
        qDebug() << "Error: O3 cal checksum is invalid";
        return -5;
    }
    const float single = static_cast<float>(sensitivity);
    uint32_t bits = 0;
    std::memcpy(&bits, &single, sizeof bits);
    record.clear();
    // Shifting fixes the low byte first whatever the byte order of the host.
    for (int shift = 0; shift < 32; shift += 8) {
        record.append(static_cast<char>((bits >> shift) & 0xFF));
    }
    record.append(static_cast<char>(dateCode & 0xFF));
    record.append(static_cast<char>((dateCode >> 8) & 0xFF));
    return 0;
}

bool DescribeOzoneRecord(const QByteArray& record, QString& text)
{
    if (record.size() != 4 && record.size() != 6) {
        return false;
    }
    const auto byteAt = [&record](int i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(record.at(i)));
    };
    const uint32_t bits = byteAt(0) | byteAt(1) << 8 | byteAt(2) << 16 | byteAt(3) << 24;
    float sensitivity = 0.0F;
    std::memcpy(&sensitivity, &bits, sizeof sensitivity);
    // A 4-byte record holds no date, so the text ends in "0000". The checksum is not part of the
    // text either, so BuildOzoneRecord would refuse it as two items.
    const int dateCode = record.size() == 6 ? static_cast<int>(byteAt(4) | byteAt(5) << 8) : 0;
    text = QString::asprintf("%.02f %04d", static_cast<double>(sensitivity), dateCode);
    return true;
}

} // namespace KorvoSensorModels
