/*
 * Looks up a sensor id in the datasheet database and returns a KorvoSensor filled from its
 * element, or null when either step fails.
 */
#include "hardware/sensors/DatasheetSensorFactory.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QDomElement>

DatasheetSensorFactory::DatasheetSensorFactory(const ZDatasheetDatabase* database) : mDatabase(database) {}

KorvoSensor* DatasheetSensorFactory::NewSensor(int32_t id)
{
    // Looked up at each call, so the process-wide database may be created after the factory.
    const ZDatasheetDatabase* database = mDatabase != nullptr ? mDatabase : ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database == nullptr || !database->GetSensorElement(id, element)) {
        qDebug() << "No datasheet for sensor" << id;
        return nullptr;
    }
    auto* sensor = new KorvoSensor;
    if (!sensor->ParseDatasheet(element)) {
        delete sensor;
        return nullptr;
    }
    return sensor;
}
