#include "datasheets/ResourceInfoFixture.h"
#include "datasheets/ResourceTextFile.h"

#include "support/LogCapture.h"

#include <QStringList>
#include <QTextCodec>

namespace {

// Qt's UTF-32 encoder appends a stray unit; the test writes the code points itself.
QByteArray EncodeUtf32(const QString& text, bool bigEndian)
{
    QByteArray bytes;
    for (const uint codePoint : text.toUcs4()) {
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            bytes.append(char((codePoint >> shift) & 0xFF));
        }
    }
    return bytes;
}

QByteArray Encode(const char* codec, const QString& text)
{
    if (qstrcmp(codec, "UTF-32LE") == 0 || qstrcmp(codec, "UTF-32BE") == 0) {
        return EncodeUtf32(text, qstrcmp(codec, "UTF-32BE") == 0);
    }
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForName(codec)->fromUnicode(text.constData(), text.size(), &state);
}

QStringList ReadLines(const QString& path, const ResourceTextLimits& limits,
                      ResourceTextStatus* status = nullptr)
{
    QStringList lines;
    const ResourceTextStatus result =
        ForEachResourceTextLine(path, limits, [&lines](const QString& line) { lines << line; });
    if (status != nullptr) {
        *status = result;
    }
    return lines;
}

TEST_F(ResourceInfoTest, ByteOrderMarkChoosesTheEncoding)
{
    const QString text =
        QString::fromUtf8("[SensorStrings]\r\nTEMP=Temp\xC3\xA9rature \xF0\x9F\x8C\xA1\r\nLAST=end");
    const struct
    {
        const char* codec;
        QByteArray mark;
    } cases[] = {
        {"UTF-8", ""},
        {"UTF-8", "\xEF\xBB\xBF"},
        {"UTF-16LE", QByteArray("\xFF\xFE", 2)},
        {"UTF-16BE", QByteArray("\xFE\xFF", 2)},
        {"UTF-32LE", QByteArray("\xFF\xFE\x00\x00", 4)},
        {"UTF-32BE", QByteArray("\x00\x00\xFE\xFF", 4)},
    };
    for (const auto& c : cases) {
        WriteStrings(QStringLiteral("enu"), c.mark + Encode(c.codec, text));
        const ZHWResourceInfo& info = Load();
        EXPECT_EQ(info.GetSensorString(QStringLiteral("TEMP")),
                  QString::fromUtf8("Temp\xC3\xA9rature \xF0\x9F\x8C\xA1"))
            << c.codec << c.mark.size();
        EXPECT_EQ(info.GetSensorString(QStringLiteral("LAST")), QStringLiteral("end")) << c.codec;
    }
}

TEST_F(ResourceInfoTest, LongLinesAreReadWholeAndAbsurdOnesSkipped)
{
    const QByteArray value300(295, 'v');
    QByteArray text = "[SensorStrings]\nA=" + value300 + "\nB=" + QByteArray(20000, 'w') +
                      "\nC=" + QByteArray(10 * 1024 * 1024, 'x') + "\nD=after\n";
    WriteStrings(QStringLiteral("enu"), text);
    LogCapture log;
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetSensorString(QStringLiteral("A")), QString::fromLatin1(value300));
    EXPECT_EQ(info.GetSensorString(QStringLiteral("B")), QStringLiteral("?B%1?"));
    EXPECT_EQ(info.GetSensorString(QStringLiteral("C")), QStringLiteral("?C%1?"));
    EXPECT_EQ(info.GetSensorString(QStringLiteral("D")), QStringLiteral("after"));
    EXPECT_EQ(log.Count(QStringLiteral("skipped: longer than")), 2);
}

TEST_F(ResourceInfoTest, LinesNotWellFormedInTheirEncodingAreSkipped)
{
    const char raw[] = "[SensorStrings]\n"
                       "A=ok\n"
                       "B=\xFF\n"
                       "C=\xC0\xAF\n"
                       "D=\xED\xA0\x80\n"
                       "E=\xF4\x90\x80\x80\n"
                       "F=nul\0inside\n"
                       "G=also ok\n"
                       "H=\xE2\x82";
    WriteStrings(QStringLiteral("enu"), QByteArray(raw, sizeof(raw) - 1));
    LogCapture log;
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetSensorString(QStringLiteral("A")), QStringLiteral("ok"));
    EXPECT_EQ(info.GetSensorString(QStringLiteral("G")), QStringLiteral("also ok"));
    for (const char* tag : {"B", "C", "D", "E", "H"}) {
        EXPECT_EQ(info.GetSensorString(QLatin1String(tag)),
                  QLatin1Char('?') + QLatin1String(tag) + QStringLiteral("%1?"))
            << tag;
    }
    EXPECT_EQ(log.Count(QStringLiteral("not well-formed UTF-8")), 5);
}

TEST_F(ResourceInfoTest, TruncatedWideFileLosesOnlyItsLastLine)
{
    const QString lines = QStringLiteral("[SensorStrings]\nA=ok\nB=cut");
    QByteArray text = QByteArray("\xFF\xFE", 2) + Encode("UTF-16LE", lines);
    text.chop(1);
    WriteStrings(QStringLiteral("enu"), text);
    LogCapture log;
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetSensorString(QStringLiteral("A")), QStringLiteral("ok"));
    EXPECT_EQ(info.GetSensorString(QStringLiteral("B")), QStringLiteral("?B%1?"));
    EXPECT_EQ(log.Count(QStringLiteral("not well-formed UTF-16LE")), 1);
}

TEST_F(ResourceInfoTest, WideLinesWithoutCharactersAreSkipped)
{
    const auto unit16 = [](uint16_t value) { return QByteArray(1, char(value & 0xFF)) + char(value >> 8); };
    const auto unit32 = [](uint32_t value) {
        QByteArray bytes;
        for (int i = 0; i < 4; ++i) {
            bytes.append(char((value >> (8 * i)) & 0xFF));
        }
        return bytes;
    };
    const QString head = QStringLiteral("[SensorStrings]\nA=ok\nB=");
    const QString tail = QStringLiteral("\nC=fine\n");
    const struct
    {
        const char* codec;
        QByteArray mark;
        QByteArray bad;
    } cases[] = {
        {"UTF-16LE", QByteArray("\xFF\xFE", 2), unit16(0xD800) + unit16('x')},
        {"UTF-16LE", QByteArray("\xFF\xFE", 2), unit16(0xDC00)},
        {"UTF-32LE", QByteArray("\xFF\xFE\x00\x00", 4), unit32(0x110000)},
        {"UTF-32LE", QByteArray("\xFF\xFE\x00\x00", 4), unit32(0xD800)},
    };
    for (const auto& c : cases) {
        WriteStrings(QStringLiteral("enu"), c.mark + Encode(c.codec, head) + c.bad + Encode(c.codec, tail));
        LogCapture log;
        const ZHWResourceInfo& info = Load();
        EXPECT_EQ(info.GetSensorString(QStringLiteral("A")), QStringLiteral("ok")) << c.codec;
        EXPECT_EQ(info.GetSensorString(QStringLiteral("B")), QStringLiteral("?B%1?"))
            << c.codec << c.bad.toHex().constData();
        EXPECT_EQ(info.GetSensorString(QStringLiteral("C")), QStringLiteral("fine")) << c.codec;
        EXPECT_EQ(log.Count(QStringLiteral("not well-formed")), 1) << c.codec << c.bad.toHex().constData();
    }
}

TEST_F(ResourceInfoTest, FileBeyondTheBoundIsRefusedWhole)
{
    const QString path = SensorsFolder() + QStringLiteral("lines.txt");
    Write(path, "one\r\ntwo\n\nthree");
    ResourceTextLimits limits;
    ResourceTextStatus status = ResourceTextStatus::NotOpened;
    EXPECT_EQ(ReadLines(path, limits, &status), (QStringList{"one", "two", "", "three"}));
    EXPECT_EQ(status, ResourceTextStatus::Read);

    limits.mMaxFileBytes = 10;
    LogCapture log;
    EXPECT_TRUE(ReadLines(path, limits, &status).isEmpty());
    EXPECT_EQ(status, ResourceTextStatus::Refused);
    EXPECT_TRUE(log.Contains(QStringLiteral("refused")));

    EXPECT_TRUE(ReadLines(SensorsFolder() + QStringLiteral("absent.txt"), limits, &status).isEmpty());
    EXPECT_EQ(status, ResourceTextStatus::NotOpened);
    EXPECT_TRUE(ReadLines(SensorsFolder(), limits, &status).isEmpty());
    EXPECT_NE(status, ResourceTextStatus::Read);
}

} // namespace
