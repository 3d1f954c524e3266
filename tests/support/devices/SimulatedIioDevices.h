#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// The kernel's industrial-I/O device folder of a computer, made in a temporary folder: one
// "iio:deviceN" folder per device with its "name" file and one text file per attribute, as sysfs
// shows them. Devices come and go and their values change while the drivers read them.
class SimulatedIioDevices
{
public:
    // The kernel's scale of an accelerometer: m/s² per count, so that 1000 counts are about 1 g.
    static constexpr const char* kAccelScale = "0.009806650";

    // The folder the drivers are given; empty until a device is added.
    QString Root() const { return mFolder.path(); }
    bool IsValid() const { return mFolder.isValid(); }

    // A device folder with its name file; the folder name ("iio:deviceN") comes back.
    QString AddDevice(const QString& name, int number = -1)
    {
        if (number < 0) {
            number = mNext;
        }
        mNext = number + 1;
        const QString device = QStringLiteral("iio:device%1").arg(number);
        QDir(Root()).mkpath(device);
        Write(device, QStringLiteral("name"), name.toUtf8() + '\n');
        return device;
    }
    void RemoveDevice(const QString& device) { QDir(Root() + QLatin1Char('/') + device).removeRecursively(); }
    // The attribute file with exactly that text.
    void Write(const QString& device, const QString& attribute, const QByteArray& text)
    {
        QFile file(Root() + QLatin1Char('/') + device + QLatin1Char('/') + attribute);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(text);
        }
    }
    void Remove(const QString& device, const QString& attribute)
    {
        QFile::remove(Root() + QLatin1Char('/') + device + QLatin1Char('/') + attribute);
    }

    // An accelerometer with a shared scale; its raw counts are set per axis.
    QString AddAccelerometer(int x, int y, int z, int number = -1)
    {
        const QString device = AddDevice(QStringLiteral("accel_3d"), number);
        Write(device, QStringLiteral("in_accel_scale"), QByteArray(kAccelScale) + '\n');
        SetAcceleration(device, x, y, z);
        return device;
    }
    void SetAcceleration(const QString& device, int x, int y, int z)
    {
        Write(device, QStringLiteral("in_accel_x_raw"), QByteArray::number(x) + '\n');
        Write(device, QStringLiteral("in_accel_y_raw"), QByteArray::number(y) + '\n');
        Write(device, QStringLiteral("in_accel_z_raw"), QByteArray::number(z) + '\n');
    }
    // A light sensor that reports lux directly.
    QString AddLightSensor(const QByteArray& lux, int number = -1)
    {
        const QString device = AddDevice(QStringLiteral("als"), number);
        Write(device, QStringLiteral("in_illuminance_input"), lux + '\n');
        return device;
    }
    // An ambient-temperature sensor that reports milli degrees Celsius.
    QString AddTemperatureSensor(const QByteArray& milliCelsius, int number = -1)
    {
        const QString device = AddDevice(QStringLiteral("ambient_temp"), number);
        Write(device, QStringLiteral("in_temp_ambient_input"), milliCelsius + '\n');
        return device;
    }

private:
    QTemporaryDir mFolder;
    int mNext = 0;
};
