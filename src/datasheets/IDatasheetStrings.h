#pragma once

#include <QString>

#include <cstdint>

// What the datasheet database asks of the hardware resource strings: the folder it reads from and
// the display texts it names its entries with. ZHWResourceInfo implements it.
class IDatasheetStrings
{
public:
    virtual ~IDatasheetStrings() = default;

    virtual QString GetDatasheetFolder() const = 0;
    virtual QString GetSensorString(const QString& tag) const = 0;
    virtual QString GetMeasurementString(const QString& tag) const = 0;
    virtual QString GetUnitName(int32_t unitCode) const = 0;
    // Empties every table and index, then reads the string files again.
    virtual void ReloadStrings() = 0;

    // The process-wide resource strings, made on first use; the subsystem's singletons provide them.
    static IDatasheetStrings* GetInstance();
};
