/*
 * Finds on-board sensors in a sysfs-style folder tree and reads their channels in the units
 * callers expect. FilesOf maps each channel to candidate file names and a divisor, and both the
 * search and the reading go through that table. FindDevice picks a device name, which the caller
 * passes back to ReadChannel; from there ReadScaled combines the attribute files, ReadAttribute
 * loads each one and ParseNumber checks its text. Nothing is cached between calls except which
 * kinds were already logged as absent, so every read sees the files as they are now.
 */
#include "platform/sensors/LinuxIioSensors.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

constexpr double kStandardGravity = 9.80665;
// A sysfs attribute is one short line; anything longer is not one.
constexpr qint64 kMaxAttributeBytes = 64;
// No sensor attribute comes near this; a larger number is a broken file, not a reading.
constexpr double kMaxAttributeMagnitude = 1e12;

// The name is joined into a path, so other forms are turned away: "iio:device0" and "iio:device12"
// match, while "iio:device01" and "iio:device0/x" do not. Six digits at most keep the number
// within an int for the sort in FindDevice, which reads it after the ten characters of
// "iio:device".
const QRegularExpression& DeviceNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^iio:device(0|[1-9][0-9]{0,5})$"));
    return pattern;
}

// One place to look for a channel. Rows are tried in order, so the preferred name comes first.
struct ChannelFiles
{
    const char* base;       // "in_accel_x": _input, or _raw with _scale and optional _offset
    const char* sharedBase; // where scale and offset common to the type live
    double divisor;         // kernel unit to ours
};

// The temperature is looked for as an ambient channel first, then as a plain one; the kernel reports
// milli degrees Celsius and metres per second squared.
std::pair<const ChannelFiles*, int> FilesOf(IioChannel channel)
{
    static const ChannelFiles accelX[] = {{"in_accel_x", "in_accel", kStandardGravity}};
    static const ChannelFiles accelY[] = {{"in_accel_y", "in_accel", kStandardGravity}};
    static const ChannelFiles accelZ[] = {{"in_accel_z", "in_accel", kStandardGravity}};
    static const ChannelFiles light[] = {{"in_illuminance", "in_illuminance", 1.0}};
    static const ChannelFiles temperature[] = {{"in_temp_ambient", "in_temp", 1000.0},
                                               {"in_temp", "in_temp", 1000.0}};
    switch (channel) {
    case IioChannel::AccelX:
        return {accelX, 1};
    case IioChannel::AccelY:
        return {accelY, 1};
    case IioChannel::AccelZ:
        return {accelZ, 1};
    case IioChannel::Illuminance:
        return {light, 1};
    case IioChannel::Temperature:
        return {temperature, 2};
    }
    // Reached only for a value outside the enumeration; the count of 0 makes the callers' loops do
    // nothing.
    return {nullptr, 0};
}

QString File(const QString& folder, const char* base, const char* suffix)
{
    return folder + QLatin1Char('/') + QLatin1String(base) + QLatin1String(suffix);
}

const char* KindName(IioSensorKind kind)
{
    switch (kind) {
    case IioSensorKind::Accelerometer:
        return "accelerometer";
    case IioSensorKind::Light:
        return "ambient-light sensor";
    case IioSensorKind::AmbientTemperature:
        return "temperature sensor";
    }
    return "sensor";
}

} // namespace

LinuxIioSensors::LinuxIioSensors(QString rootFolder) : mRoot(std::move(rootFolder)) {}

// Trims the ends by moving two pointers, then requires the rest to be one number. The newline goes
// before the trailing blanks, so " 21500 \n" gives 21500, but a second newline stays and makes the
// text invalid.
std::optional<double> LinuxIioSensors::ParseNumber(const QByteArray& text)
{
    const char* begin = text.constData();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t')) {
        ++begin;
    }
    if (end != begin && end[-1] == '\n') {
        --end;
    }
    while (end != begin && (end[-1] == ' ' || end[-1] == '\t')) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    // from_chars takes no leading plus; the kernel never writes one.
    double value = 0.0;
    // Unlike strtod, from_chars ignores the locale, so the decimal point is a dot everywhere.
    const auto [last, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // Stopping before the end means trailing text, as in "12abc". The finite check is needed
    // because from_chars also accepts "inf" and "nan".
    if (error != std::errc() || last != end || !std::isfinite(value) ||
        std::fabs(value) > kMaxAttributeMagnitude) {
        return std::nullopt;
    }
    return value;
}

QString LinuxIioSensors::DeviceFolder(const QString& device) const
{
    if (!DeviceNamePattern().match(device).hasMatch()) {
        return QString();
    }
    return mRoot + QLatin1Char('/') + device;
}

// Asks for the same files ReadScaled needs: a raw file without its own or a shared scale does not
// count, because reading it would end in Missing. Only existence is checked, so a later read can
// still fail.
bool LinuxIioSensors::HasChannel(const QString& folder, IioChannel channel) const
{
    const auto [files, count] = FilesOf(channel);
    for (int i = 0; i < count; ++i) {
        const ChannelFiles& f = files[i];
        if (QFileInfo::exists(File(folder, f.base, "_input")) ||
            (QFileInfo::exists(File(folder, f.base, "_raw")) &&
             (QFileInfo::exists(File(folder, f.base, "_scale")) ||
              QFileInfo::exists(File(folder, f.sharedBase, "_scale"))))) {
            return true;
        }
    }
    return false;
}

// Collects the matching folder names, sorts them by number and returns the first that fits the
// kind. Comparing the names as text would put device10 before device2.
QString LinuxIioSensors::FindDevice(IioSensorKind kind)
{
    QStringList devices;
    const QStringList entries = QDir(mRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (DeviceNamePattern().match(entry).hasMatch()) {
            devices.append(entry);
        }
    }
    // By device number, so that the first device is the kernel's first.
    std::sort(devices.begin(), devices.end(),
              [](const QString& a, const QString& b) { return a.midRef(10).toInt() < b.midRef(10).toInt(); });
    const auto hasAccelerometer = [this](const QString& folder) {
        return HasChannel(folder, IioChannel::AccelX) && HasChannel(folder, IioChannel::AccelY) &&
               HasChannel(folder, IioChannel::AccelZ);
    };
    // A plain temperature channel beside an accelerometer is the chip's own, not the room's.
    const auto matches = [&](const QString& folder, bool ambientOnly) {
        switch (kind) {
        case IioSensorKind::Accelerometer:
            return hasAccelerometer(folder);
        case IioSensorKind::Light:
            return HasChannel(folder, IioChannel::Illuminance);
        case IioSensorKind::AmbientTemperature:
            if (ambientOnly) {
                return QFileInfo::exists(File(folder, "in_temp_ambient", "_input")) ||
                       QFileInfo::exists(File(folder, "in_temp_ambient", "_raw"));
            }
            return HasChannel(folder, IioChannel::Temperature) && !hasAccelerometer(folder);
        }
        return false;
    };
    // The temperature gets two passes: a device with an ambient channel wins even over a
    // lower-numbered one with a plain channel. The other kinds ignore the flag, so a second pass
    // would only repeat the first.
    for (const bool ambientOnly : {true, false}) {
        for (const QString& device : std::as_const(devices)) {
            if (matches(DeviceFolder(device), ambientOnly)) {
                return device;
            }
        }
        if (kind != IioSensorKind::AmbientTemperature) {
            break;
        }
    }
    // The kind is the array index, so a new kind needs a larger mReportedMissing.
    bool& reported = mReportedMissing[static_cast<int>(kind)];
    if (!reported) {
        reported = true;
        qInfo().noquote() << QStringLiteral("On-board %1 not available").arg(QLatin1String(KindName(kind)));
    }
    return QString();
}

bool LinuxIioSensors::IsDevicePresent(const QString& device)
{
    const QString folder = DeviceFolder(device);
    return !folder.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/name"));
}

IioReadResult LinuxIioSensors::ReadAttribute(const QString& path, double& value) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return IioReadResult::Missing;
    }
    // Asks for one byte more than allowed, so that an overlong file shows itself: 64 bytes pass,
    // 65 are Invalid.
    const QByteArray text = file.read(kMaxAttributeBytes + 1);
    if (text.size() > kMaxAttributeBytes) {
        return IioReadResult::Invalid;
    }
    const std::optional<double> number = ParseNumber(text);
    if (!number) {
        return IioReadResult::Invalid;
    }
    value = *number;
    return IioReadResult::Ok;
}

IioReadResult LinuxIioSensors::ReadScaled(const QString& folder, const QString& base,
                                          const QString& sharedBase, double& value) const
{
    const auto path = [&](const QString& name, const char* suffix) {
        return folder + QLatin1Char('/') + name + QLatin1String(suffix);
    };
    // An existing processed file settles the result, even when it is Invalid; the raw file is not
    // tried after it.
    if (QFileInfo::exists(path(base, "_input"))) {
        return ReadAttribute(path(base, "_input"), value);
    }
    double raw = 0.0;
    IioReadResult result = ReadAttribute(path(base, "_raw"), raw);
    if (result != IioReadResult::Ok) {
        return result;
    }
    // The type's shared attribute stands in for a channel's own; only the scale is required.
    const auto attribute = [&](const char* suffix, bool required, double& out) {
        // The channel's own file comes first. If it exists but cannot be read as a number, that
        // result is returned and the shared file is not consulted.
        for (const QString& name : {base, sharedBase}) {
            if (QFileInfo::exists(path(name, suffix))) {
                return ReadAttribute(path(name, suffix), out);
            }
        }
        // A missing optional attribute counts as Ok and leaves out alone, so the offset keeps its
        // starting value of 0.
        return required ? IioReadResult::Missing : IioReadResult::Ok;
    };
    double offset = 0.0;
    double scale = 1.0;
    if ((result = attribute("_offset", false, offset)) != IioReadResult::Ok ||
        (result = attribute("_scale", true, scale)) != IioReadResult::Ok) {
        return result;
    }
    // The offset is in raw units and is added before scaling: raw 2100, offset 50 and scale 10
    // give 21500, which ReadChannel divides by 1000 to get 21.5 degrees.
    const double scaled = (raw + offset) * scale;
    if (!std::isfinite(scaled)) {
        return IioReadResult::Invalid;
    }
    value = scaled;
    return IioReadResult::Ok;
}

IioReadResult LinuxIioSensors::ReadChannel(const QString& device, IioChannel channel, double& value)
{
    const QString folder = DeviceFolder(device);
    if (folder.isEmpty()) {
        return IioReadResult::Missing;
    }
    const auto [files, count] = FilesOf(channel);
    IioReadResult result = IioReadResult::Missing;
    // Only Missing moves on to the next row. An Invalid reading ends the search, so a broken
    // ambient channel is not quietly replaced by the plain one.
    for (int i = 0; i < count && result == IioReadResult::Missing; ++i) {
        double kernelValue = 0.0;
        result =
            ReadScaled(folder, QLatin1String(files[i].base), QLatin1String(files[i].sharedBase), kernelValue);
        if (result == IioReadResult::Ok) {
            // The caller's value changes only on success; for acceleration, 9.80665 from the
            // kernel becomes 1 g.
            value = kernelValue / files[i].divisor;
        }
    }
    return result;
}

std::unique_ptr<IIioSensors> CreateSystemIioSensors()
{
    return std::make_unique<LinuxIioSensors>();
}
