// What the kernel's sensor files may hold: arbitrary bytes as one attribute through the number parser,
// and, split at '|', as the attribute files of one device through every channel read. Whatever they
// hold, a number taken is finite and bounded, and a refused read leaves the value as it was.
#include "FuzzBytes.h"

#include "platform/sensors/LinuxIioSensors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (const std::optional<double> number = LinuxIioSensors::ParseNumber(input)) {
        Check(std::isfinite(*number) && std::fabs(*number) <= 1e12);
    }

    static QTemporaryDir folder;
    static const bool made = QDir(folder.path()).mkpath(QStringLiteral("iio:device0"));
    static LinuxIioSensors sensors(folder.path());
    Check(made);
    static const char* const kFiles[] = {"in_accel_x_raw",       "in_accel_scale",     "in_accel_offset",
                                         "in_illuminance_input", "in_illuminance_raw", "in_illuminance_scale",
                                         "in_temp_ambient_raw",  "in_temp_scale"};
    const QList<QByteArray> parts = input.split('|');
    for (int i = 0; i < int(std::size(kFiles)); ++i) {
        const QString path = folder.path() + QStringLiteral("/iio:device0/") + QLatin1String(kFiles[i]);
        if (i < parts.size()) {
            QFile file(path);
            Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(parts[i]);
        } else {
            QFile::remove(path);
        }
    }
    for (const IioChannel channel : {IioChannel::AccelX, IioChannel::Illuminance, IioChannel::Temperature}) {
        double value = 12345.0;
        if (sensors.ReadChannel(QStringLiteral("iio:device0"), channel, value) == IioReadResult::Ok) {
            Check(std::isfinite(value));
        } else {
            Check(value == 12345.0);
        }
    }
    return 0;
}
