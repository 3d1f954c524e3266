#include "core/numerics/MagneticModel.h"
#include "core/settings/ApplicationPaths.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>

#include <cmath>
#include <new>

namespace {

constexpr int32_t kDeclinationSensorID = 2045;
constexpr int32_t kDeclinationConstantKind = 2;

} // namespace

void BLEInterface::ComputeMagneticDeclination(double longitude, double latitude, double heightKm)
{
    mDeclinationPending = false;

    const QString path =
        GetCommonResourcePath() + QStringLiteral("/WorldMagneticModel/") + QStringLiteral("WMM.COF");
    MagneticModel model;
    std::string error;
    if (!LoadMagneticModelFile(path.toStdString(), model, error)) {
        qWarning() << "WMM.COF not found.  Magnetic Declenation can not be found.";
        qDebug() << "BLEInterface: magnetic model:" << QString::fromStdString(error);
        return;
    }
    // A position sensor's values are device input: a place off the globe gives no declination.
    if (!std::isfinite(longitude) || !std::isfinite(latitude) || !std::isfinite(heightKm) ||
        latitude < -90.0 || latitude > 90.0) {
        qWarning() << "BLEInterface: no magnetic declination for the position" << latitude << longitude
                   << heightKm;
        return;
    }

    // Mean sea level stands for the ellipsoid: there is no geoid grid, and the geoid's few tens of
    // metres move the declination by far less than its last digit.
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    const QDate today =
        (root != nullptr ? root->GetCurrentDateTime() : QDateTime::currentDateTime()).toLocalTime().date();
    MagneticElements field;
    try {
        const MagneticModel timed =
            MagneticModelAtDate(model, DecimalYearOf(today.year(), today.month(), today.day()));
        field = ComputeMagneticElements(timed, latitude, longitude, heightKm);
    } catch (const std::bad_alloc&) {
        qWarning() << "Magnetic model not loaded or timed magnetic model can't allocate memory.";
        return;
    }
    if (!std::isfinite(field.declination)) {
        qWarning() << "BLEInterface: the magnetic model gives no declination at" << latitude << longitude;
        return;
    }

    for (Halyx::IInterfaceChannel* channel : GetChannels()) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor == nullptr || sensor->GetSensorID() != kDeclinationSensorID) {
            continue;
        }
        auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
        if (KorvoMeasurement* constant =
                korvo != nullptr ? korvo->FindMeasurementByConstType(kDeclinationConstantKind) : nullptr) {
            constant->SetConstantValue(field.declination);
        }
        return;
    }
}
