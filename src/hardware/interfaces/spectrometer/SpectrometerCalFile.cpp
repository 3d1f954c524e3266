/*
 * Turns a spectrometer's reference, dark and wavelength spectra into a binary file and reads the
 * first two back, and keeps the link to that file in the settings XML. Write builds the bytes with
 * Encode and replaces the file in one commit; Read loads a bounded number of bytes and leaves the
 * checking to Decode. The settings store a relative name, which MakeRelativeName creates and
 * ResolveRelativeName turns into an absolute path. ReadSpectrometerSettings runs a loaded name
 * through that same check before keeping it, so text from a document cannot name a file outside
 * the data subfolder.
 */
#include "hardware/interfaces/spectrometer/SpectrometerCalFile.h"

#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"
#include "core/util/SaveFileCommit.h"
#include "hardware/interfaces/spectrometer/LittleEndianDoubles.h"

#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Four bytes of magic followed by a four-byte pixel count; the first block of doubles starts right
// after them.
constexpr int kHeaderSize = 8;

// The bit pattern is copied with memcpy, which avoids aliasing trouble, and then put in
// little-endian order, so the bytes come out the same on a host of either byte order.
void AppendDoubles(QByteArray& bytes, const std::vector<double>& values)
{
    for (double value : values) {
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        uchar le[8];
        qToLittleEndian(bits, le);
        bytes.append(reinterpret_cast<const char*>(le), 8);
    }
}

} // namespace

QByteArray SpectrometerCalFile::Encode(const std::vector<double>& reference, const std::vector<double>& dark,
                                       const std::vector<double>& wavelengths)
{
    const std::size_t n = reference.size();
    // Keeps 8 + 24 * n within int, which the cast in reserve below relies on; 24 is three blocks
    // of 8-byte doubles.
    constexpr std::size_t kLargest = (std::numeric_limits<int>::max() - kHeaderSize) / 24;
    if (n == 0 || n > kLargest || dark.size() != n || wavelengths.size() != n) {
        return QByteArray();
    }
    QByteArray bytes;
    bytes.reserve(static_cast<int>(kHeaderSize + 24 * n));
    uchar header[kHeaderSize];
    qToLittleEndian<quint32>(kMagic, header);
    qToLittleEndian<qint32>(static_cast<qint32>(n), header + 4);
    bytes.append(reinterpret_cast<const char*>(header), kHeaderSize);
    AppendDoubles(bytes, reference);
    AppendDoubles(bytes, dark);
    AppendDoubles(bytes, wavelengths);
    return bytes;
}

bool SpectrometerCalFile::Decode(const QByteArray& bytes, std::vector<double>& reference,
                                 std::vector<double>& dark)
{
    if (bytes.size() < kHeaderSize) {
        return false;
    }
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromLittleEndian<quint32>(data) != kMagic) {
        return false;
    }
    const qint32 n = qFromLittleEndian<qint32>(data + 4);
    // The range test comes first, so that 24 * n cannot overflow on a wild count. The size test
    // then covers both blocks read below: for n = 1001 it asks for more than 24024 bytes, while
    // the dark block ends at 8 + 16 * 1001 = 16024.
    if (n < kMinPixels || n > kMaxPixels || bytes.size() <= 24 * n) {
        return false;
    }
    // Both blocks go into locals first, so a bad value in the dark block cannot leave the caller
    // with a new reference beside an old dark.
    std::vector<double> newReference;
    std::vector<double> newDark;
    if (!ReadFiniteDoubles(data + kHeaderSize, n, newReference) ||
        !ReadFiniteDoubles(data + kHeaderSize + 8 * n, n, newDark)) {
        return false;
    }
    reference = std::move(newReference);
    dark = std::move(newDark);
    return true;
}

bool SpectrometerCalFile::Write(const QString& path, const std::vector<double>& reference,
                                const std::vector<double>& dark, const std::vector<double>& wavelengths)
{
    const QByteArray bytes = Encode(reference, dark, wavelengths);
    // Spectra that Encode refuses end here, before the folder or an existing file is touched.
    if (bytes.isEmpty()) {
        return false;
    }
    // The result is not checked: if the folder could not be made, opening the file below fails and
    // reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside and renamed over the old file, so that a failed save leaves the last good one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return CommitSaveFile(file);
}

bool SpectrometerCalFile::Read(const QString& path, std::vector<double>& reference, std::vector<double>& dark)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The largest file read holds kMaxPixels of every block: whatever follows is never needed.
    return Decode(file.read(kHeaderSize + 24 * kMaxPixels), reference, dark);
}

QString SpectrometerCalFile::MakeRelativeName(const void* owner)
{
    // The counter separates names made for the same owner, or for a later owner at a reused
    // address; being atomic, it gives concurrent callers different numbers.
    static std::atomic<int> counter{0};
    const auto token = static_cast<quint32>(reinterpret_cast<quintptr>(owner) & 0xFFFFFFFFu);
    // Padded to a fixed eight digits: an address whose low bits are 0x1A2B gives "00001A2B", and
    // the first name of the process is then SpecCal_00001A2B_1.tmp.
    const QString hex = QString::number(token, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    const QString name = QStringLiteral("SpecCal_%1_%2.tmp").arg(hex).arg(counter.fetch_add(1) + 1);
    return GetStagingRelativePath(kStagingData, name);
}

QString SpectrometerCalFile::ResolveRelativeName(const QString& relativeName)
{
    const QString folder = GetStagingSubfolderName(kStagingData);
    // The length test guarantees a separator and at least one character of name after the folder,
    // so at() below stays inside the text.
    if (relativeName.size() <= folder.size() + 1 || !relativeName.startsWith(folder)) {
        return QString();
    }
    const QChar separator = relativeName.at(folder.size());
    const QString name = relativeName.mid(folder.size() + 1);
    // Either slash is accepted after the folder name, whatever the platform. The rest must be a
    // plain file name, as it is appended to the staging path unchanged.
    if ((separator != QLatin1Char('/') && separator != QLatin1Char('\\')) || !IsPlainFileName(name)) {
        return QString();
    }
    // Joined as text: QDir::filePath takes a name starting with ':' for a resource path of its own.
    return GetExperimentStagingSubfolder(kStagingData).absolutePath() + QLatin1Char('/') + name;
}

SpectrometerSavedSettings ReadSpectrometerSettings(const QDomElement& element)
{
    SpectrometerSavedSettings settings;
    settings.serialNumber = element.attribute(QStringLiteral("SerialNumber"));
    const QString name =
        element.firstChildElement(QStringLiteral("SpectrometerCal")).attribute(QStringLiteral("FileName"));
    // A missing child element yields an empty name, which fails here too. The relative name is
    // what gets stored; the resolved path serves as the test.
    if (!SpectrometerCalFile::ResolveRelativeName(name).isEmpty()) {
        settings.calFileName = name;
    }
    return settings;
}

void WriteSpectrometerSettings(QDomElement& element, const SpectrometerSavedSettings& settings)
{
    element.setAttribute(QStringLiteral("SerialNumber"), settings.serialNumber);
    if (!settings.calFileName.isEmpty()) {
        // The child is appended without looking for an existing one, and reading takes the first,
        // so the element passed in should not hold a SpectrometerCal yet.
        QDomElement cal = element.ownerDocument().createElement(QStringLiteral("SpectrometerCal"));
        cal.setAttribute(QStringLiteral("FileName"), settings.calFileName);
        element.appendChild(cal);
    }
}
