#pragma once

#include "platform/sensors/IIioSensors.h"

#include <QString>

#include <memory>
#include <optional>

// The kernel's industrial-I/O devices read through their sysfs files under a root folder (the
// kernel's own by default): one folder "iio:deviceN" per device with a "name" file and one text file
// per channel attribute (raw, scale, offset, input).
class LinuxIioSensors : public IIioSensors
{
public:
    static constexpr const char* kKernelRoot = "/sys/bus/iio/devices";

    explicit LinuxIioSensors(QString rootFolder = QString::fromLatin1(kKernelRoot));

    QString FindDevice(IioSensorKind kind) override;
    bool IsDevicePresent(const QString& device) override;
    IioReadResult ReadChannel(const QString& device, IioChannel channel, double& value) override;

    // One sysfs number: optional blanks and one trailing newline around a decimal number; nothing
    // else. Empty when the text is not such a number or is not finite.
    static std::optional<double> ParseNumber(const QByteArray& text);

private:
    // The folder of a device name that is a plain "iio:deviceN"; empty otherwise.
    QString DeviceFolder(const QString& device) const;
    bool HasChannel(const QString& folder, IioChannel channel) const;
    IioReadResult ReadAttribute(const QString& path, double& value) const;
    // A channel from its processed "input" file, or raw with optional offset and scale.
    IioReadResult ReadScaled(const QString& folder, const QString& base, const QString& sharedBase,
                             double& value) const;

    QString mRoot;
    // Each kind's absence is logged once.
    bool mReportedMissing[3] = {false, false, false};
};

// The kernel's devices, for the engine.
std::unique_ptr<IIioSensors> CreateSystemIioSensors();
