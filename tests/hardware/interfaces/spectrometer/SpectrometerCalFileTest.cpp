/*
 * Exercises the binary calibration file that keeps a reference and a dark spectrum, the relative
 * names given to such files, and the XML settings that remember a name. Spectra go through Encode
 * or Write and come back through Decode or Read, with damaged bytes in between to pin down what is
 * refused. The fixture points the global staging path at a temporary directory, because
 * ResolveRelativeName builds its paths under it. A refusal must leave the caller's vectors as they
 * were, and a failed save must leave the previous file as it was.
 */
#include "core/settings/ApplicationPaths.h"
#include "hardware/interfaces/spectrometer/SpectrometerCalFile.h"
#include "support/FullDiskGuard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace spectrometer_cal_file_test {

using Values = std::vector<double>;

// Each value is computed from its index instead of by repeated addition, so rounding errors do not
// build up and two calls with the same arguments compare equal with EXPECT_EQ.
Values Series(int count, double start, double step)
{
    Values values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        values[static_cast<std::size_t>(i)] = start + step * i;
    }
    return values;
}

class SpectrometerCalFileTest : public ::testing::Test
{
protected:
    // The old staging path has to be read before it is replaced, since TearDown puts it back. A
    // fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(mStaging.isValid());
        mOldStaging = GetExperimentStagingPath();
        SetExperimentStagingPath(QDir(mStaging.path()));
    }
    // The path is process-wide state, so a test that left it changed would affect those that run
    // after it. This runs before mStaging is destroyed and its directory removed.
    void TearDown() override { SetExperimentStagingPath(mOldStaging); }

    QTemporaryDir mStaging;
    QDir mOldStaging;
};

TEST_F(SpectrometerCalFileTest, FileRoundTripKeepsReferenceAndDark)
{
    // The three series differ in start and step, so swapped blocks would show up in the
    // comparisons below.
    const Values reference = Series(1001, 1000.0, 0.5);
    const Values dark = Series(1001, -3.25, 0.001);
    const Values wavelengths = Series(1001, 340.0, 0.37);
    const QString relative = SpectrometerCalFile::MakeRelativeName(this);
    const QString path = SpectrometerCalFile::ResolveRelativeName(relative);
    ASSERT_FALSE(path.isEmpty());
    // The data subfolder is made when missing.
    ASSERT_TRUE(SpectrometerCalFile::Write(path, reference, dark, wavelengths));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Eight header bytes are followed by three blocks of 1001 doubles: 24 * 1001 + 8 = 24032
    // bytes.
    ASSERT_EQ(bytes.size(), 24 * 1001 + 8);
    // The first four bytes are the magic. The next four are the pixel count as a little-endian
    // 32-bit number: e9 03 00 00 is 0x3e9, or 1001.
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("27c39a46e9030000"));
    double lastWavelength = 0;
    // The wavelengths form the last block, so the final 8 bytes are the last wavelength. The bytes
    // are decoded as a little-endian integer and then copied into the double, which works on a
    // host of either byte order.
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData() + bytes.size() - 8);
    std::memcpy(&lastWavelength, &bits, sizeof(bits));
    EXPECT_EQ(lastWavelength, wavelengths.back());

    Values readReference;
    Values readDark;
    ASSERT_TRUE(SpectrometerCalFile::Read(path, readReference, readDark));
    EXPECT_EQ(readReference, reference);
    EXPECT_EQ(readDark, dark);

    // A later save replaces the file whole.
    ASSERT_TRUE(SpectrometerCalFile::Write(path, Series(1500, 1, 0), Series(1500, 2, 0), Series(1500, 3, 0)));
    // The output vectors still hold 1001 values from the first read, so this also shows that Read
    // replaces their contents instead of appending.
    ASSERT_TRUE(SpectrometerCalFile::Read(path, readReference, readDark));
    EXPECT_EQ(readReference, Series(1500, 1, 0));
    EXPECT_EQ(readDark, Series(1500, 2, 0));

    // The data folder exists by now, so it is the file itself that is absent.
    EXPECT_FALSE(SpectrometerCalFile::Read(mStaging.filePath(QStringLiteral("data/missing.tmp")),
                                           readReference, readDark));
}

TEST_F(SpectrometerCalFileTest, BadFilesAreRefusedAndLeaveSpectraAlone)
{
    // Above the smallest accepted count of 1001, so a case can lower the count in the header and
    // still have enough bytes behind it.
    const int n = 1200;
    const QByteArray good =
        SpectrometerCalFile::Encode(Series(n, 1, 1), Series(n, 0, 0), Series(n, 400, 0.1));
    ASSERT_EQ(good.size(), 24 * n + 8);
    // Overwrites bytes 4 to 7, the count, and leaves the length alone. The non-const data() call
    // detaches the copy, so good stays intact for the other cases.
    const auto withCount = [&good](qint32 count) {
        QByteArray bytes = good;
        qToLittleEndian(count, reinterpret_cast<uchar*>(bytes.data()) + 4);
        return bytes;
    };
    // The index counts doubles from the end of the header across the blocks: 0 to n - 1 is the
    // reference, n to 2n - 1 the dark, and from 2n the wavelengths. Index n + 7 is therefore dark
    // value 7, at byte 8 + 8 * 1207 = 9664.
    const auto withDouble = [&good](int index, double value) {
        QByteArray bytes = good;
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        qToLittleEndian(bits, reinterpret_cast<uchar*>(bytes.data()) + 8 + 8 * index);
        return bytes;
    };
    QByteArray foreign = good;
    foreign[0] = 0x28;
    struct Case
    {
        const char* label;
        QByteArray bytes;
        // The size has to exceed 24 bytes per pixel: for 1200 pixels 28801 bytes pass and 28800 do
        // not, although the two spectra that are read back end at byte 19208. The wavelengths may
        // thus be incomplete or hold NaN, while the reference and the dark must be finite.
        bool accepted;
    } cases[] = {
        {"as written", good, true},
        {"wavelength block cut short", good.left(24 * n + 1), true},
        {"only 24 bytes per pixel", good.left(24 * n), false},
        {"dark cut short", good.left(8 + 16 * n - 1), false},
        {"other magic", foreign, false},
        {"count 1000", withCount(1000), false},
        {"count 1001 in a longer file", withCount(1001), true},
        {"count 5000", withCount(5000), false},
        {"count larger than the file", withCount(4999), false},
        {"negative count", withCount(-1), false},
        {"NaN in the reference", withDouble(3, std::numeric_limits<double>::quiet_NaN()), false},
        {"infinity in the dark", withDouble(n + 7, -std::numeric_limits<double>::infinity()), false},
        {"NaN in the unread wavelengths", withDouble(2 * n + 1, std::numeric_limits<double>::quiet_NaN()),
         true},
        {"header only", good.left(8), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        // Marker values that no decoded spectrum could leave behind, since an accepted one has
        // over a thousand entries. They prove that a refusal does not clear or partly fill the
        // outputs.
        Values reference = {7.0};
        Values dark = {8.0};
        EXPECT_EQ(SpectrometerCalFile::Decode(c.bytes, reference, dark), c.accepted) << c.label;
        if (!c.accepted) {
            EXPECT_EQ(reference, Values{7.0}) << c.label;
            EXPECT_EQ(dark, Values{8.0}) << c.label;
        }
    }

    // A file read from disk is refused the same way.
    const QString path = mStaging.filePath(QStringLiteral("short.tmp"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(withCount(4999));
    // Closing flushes the buffered bytes, so Read sees the whole file.
    file.close();
    Values reference;
    Values dark;
    EXPECT_FALSE(SpectrometerCalFile::Read(path, reference, dark));
}

TEST_F(SpectrometerCalFileTest, NothingIsWrittenForMismatchedSpectra)
{
    // Encode reports unusable spectra with an empty array, and Write turns the same input into
    // false without creating a file. Empty input, a dark of another length and absent wavelengths
    // are each refused.
    struct Case
    {
        const char* label;
        Values reference, dark, wavelengths;
    } cases[] = {
        {"no reference", {}, {}, {}},
        {"dark of another length", {1, 2}, {1}, {1, 2}},
        {"no wavelengths", {1, 2}, {1, 2}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(SpectrometerCalFile::Encode(c.reference, c.dark, c.wavelengths).isEmpty()) << c.label;
        const QString path = mStaging.filePath(QStringLiteral("data/never.tmp"));
        EXPECT_FALSE(SpectrometerCalFile::Write(path, c.reference, c.dark, c.wavelengths)) << c.label;
        EXPECT_FALSE(QFile::exists(path)) << c.label;
    }
}

TEST_F(SpectrometerCalFileTest, NamesStayInsideTheDataFolder)
{
    // An address with no object behind it. It is used for its digits, which appear in the name as
    // eight upper-case hex digits.
    const void* owner = reinterpret_cast<const void*>(static_cast<quintptr>(0x1234ABCDu));
    const QString first = SpectrometerCalFile::MakeRelativeName(owner);
    const QString second = SpectrometerCalFile::MakeRelativeName(owner);
    ASSERT_TRUE(first.startsWith(QStringLiteral("data/SpecCal_1234ABCD_"))) << first.toStdString();
    ASSERT_TRUE(first.endsWith(QStringLiteral(".tmp")));
    // The prefix "data/SpecCal_1234ABCD_" is 22 characters and ".tmp" is 4, which leaves the
    // running number. It is parsed, not fixed, because earlier calls in the same process may have
    // advanced it. toInt gives 0 for text that is no number, so the next check catches that too.
    const int number = first.mid(22).chopped(4).toInt();
    EXPECT_GT(number, 0);
    EXPECT_EQ(second, QStringLiteral("data/SpecCal_1234ABCD_%1.tmp").arg(number + 1));
    EXPECT_TRUE(
        SpectrometerCalFile::MakeRelativeName(nullptr).startsWith(QStringLiteral("data/SpecCal_00000000_")));

    struct Case
    {
        // A name must be the data folder plus one plain file name. A backslash counts as a
        // separator, so it is accepted after "data" but refused when it would add another level.
        const char* name;
        // The file inside the data folder, or null when refused.
        const char* file;
    } cases[] = {
        {"data/SpecCal_1.tmp", "SpecCal_1.tmp"},
        {"data\\SpecCal_1.tmp", "SpecCal_1.tmp"},
        // Qt would open it from the built-in resources.
        {"data/:SpecCal_1.tmp", nullptr},
        {"data/../SpecCal_1.tmp", nullptr},
        {"data/..", nullptr},
        {"data/a/b.tmp", nullptr},
        {"data/a\\b.tmp", nullptr},
        {"/etc/passwd", nullptr},
        {"../data/x.tmp", nullptr},
        {"images/x.tmp", nullptr},
        {"datax/y.tmp", nullptr},
        {"data/", nullptr},
        {"data", nullptr},
        {"", nullptr},
        {"x.tmp", nullptr},
    };
    const QString folder = QDir(mStaging.path()).absoluteFilePath(QStringLiteral("data")) + QLatin1Char('/');
    for (const Case& c : cases) {
        const QString resolved = SpectrometerCalFile::ResolveRelativeName(QString::fromLatin1(c.name));
        // A refused name resolves to an empty string, which callers can test with isEmpty.
        EXPECT_EQ(resolved, c.file != nullptr ? folder + QString::fromLatin1(c.file) : QString()) << c.name;
    }
}

TEST_F(SpectrometerCalFileTest, SettingsElementRoundTrip)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Interface"));
    WriteSpectrometerSettings(element,
                              {QStringLiteral("SN-0042"), QStringLiteral("data/SpecCal_00000001_3.tmp")});
    EXPECT_EQ(element.attribute(QStringLiteral("SerialNumber")), QStringLiteral("SN-0042"));
    EXPECT_EQ(
        element.firstChildElement(QStringLiteral("SpectrometerCal")).attribute(QStringLiteral("FileName")),
        QStringLiteral("data/SpecCal_00000001_3.tmp"));
    const SpectrometerSavedSettings read = ReadSpectrometerSettings(element);
    EXPECT_EQ(read.serialNumber, QStringLiteral("SN-0042"));
    EXPECT_EQ(read.calFileName, QStringLiteral("data/SpecCal_00000001_3.tmp"));

    // Without a file name only the serial number is written.
    QDomElement bare = document.createElement(QStringLiteral("Interface"));
    WriteSpectrometerSettings(bare, {QStringLiteral("SN-7"), QString()});
    EXPECT_TRUE(bare.firstChildElement(QStringLiteral("SpectrometerCal")).isNull());
    EXPECT_EQ(ReadSpectrometerSettings(bare).serialNumber, QStringLiteral("SN-7"));
    EXPECT_TRUE(ReadSpectrometerSettings(bare).calFileName.isEmpty());

    struct Case
    {
        const char* xml;
        const char* serial;
        const char* file;
    } cases[] = {
        {"<I/>", "", ""},
        {"<I SerialNumber='A1'><SpectrometerCal FileName='data/c.tmp'/></I>", "A1", "data/c.tmp"},
        {"<I SerialNumber='A1'><SpectrometerCal FileName='../../etc/passwd'/></I>", "A1", ""},
        {"<I><SpectrometerCal FileName='/tmp/c.tmp'/></I>", "", ""},
        {"<I><SpectrometerCal/></I>", "", ""},
    };
    // An unacceptable file name is dropped on reading, yet the serial number beside it survives.
    // Absent attributes and elements read as empty strings.
    for (const Case& c : cases) {
        QDomDocument parsed;
        ASSERT_TRUE(parsed.setContent(QString::fromLatin1(c.xml))) << c.xml;
        const SpectrometerSavedSettings settings = ReadSpectrometerSettings(parsed.documentElement());
        EXPECT_EQ(settings.serialNumber, QString::fromLatin1(c.serial)) << c.xml;
        EXPECT_EQ(settings.calFileName, QString::fromLatin1(c.file)) << c.xml;
    }
}

TEST_F(SpectrometerCalFileTest, AFullDiskKeepsTheLastGoodFile)
{
    const QString path =
        SpectrometerCalFile::ResolveRelativeName(SpectrometerCalFile::MakeRelativeName(this));
    ASSERT_FALSE(path.isEmpty());
    const Values good = Series(10, 1.0, 1.0);
    ASSERT_TRUE(SpectrometerCalFile::Write(path, good, good, good));
    // Reads the raw bytes instead of calling Read, so the comparison covers the whole file, header
    // and wavelengths included.
    const auto contents = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    ASSERT_FALSE(before.isEmpty());
    bool written = true;
    {
        // The guard lasts for this block alone, so the file is read back after it has gone. The
        // new reference starts at 5 instead of 1, which means a replaced file would differ from
        // the saved bytes even though both take 248 bytes.
        FullDiskGuard full(64);
        written = SpectrometerCalFile::Write(path, Series(10, 5.0, 1.0), good, good);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(contents(), before);
}

} // namespace spectrometer_cal_file_test
