#pragma once

#include "hardware/sensors/MeasurementFakes.h"

#include <QDomDocument>
#include <QFile>

// The analog probe of the serial interfaces' tests (sensor 4190), added to the process-wide datasheets
// (whose document is shared) and taken out again. The shipped datasheets must be loaded first.
class AnalogProbeDatasheet
{
public:
    static constexpr int32_t kId = 4190;

    // False when the fixture could not be read.
    static bool Add()
    {
        QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/analog-input-probe.xml"));
        QDomDocument fixture;
        if (!file.open(QIODevice::ReadOnly) || !fixture.setContent(&file)) {
            return false;
        }
        Remove();
        QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
        Sensors(document).appendChild(document.importNode(fixture.documentElement(), true));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        QDomElement found;
        return ZDatasheetDatabase::GetInstance()->GetSensorElement(kId, found);
    }
    static void Remove()
    {
        QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
        QDomElement sensors = Sensors(document);
        for (QDomElement e = sensors.firstChildElement(QStringLiteral("Sensor")); !e.isNull();) {
            const QDomElement next = e.nextSiblingElement(QStringLiteral("Sensor"));
            if (e.attribute(QStringLiteral("ID")).toInt() == kId) {
                sensors.removeChild(e);
            }
            e = next;
        }
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
    }

private:
    static QDomElement Sensors(const QDomDocument& document)
    {
        return document.documentElement().firstChildElement(QStringLiteral("Sensors"));
    }
};

// A test fixture whose suite has the analog probe in the shipped datasheets.
template <class Fixture> class WithAnalogProbe : public Fixture
{
protected:
    static void SetUpTestSuite()
    {
        LoadShippedDatasheets();
        ASSERT_TRUE(AnalogProbeDatasheet::Add());
    }
    static void TearDownTestSuite() { AnalogProbeDatasheet::Remove(); }
};
