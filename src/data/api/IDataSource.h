#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"

#include <QString>
#include <QUuid>

namespace Halyx {
class IMeasurement;
}

namespace ZData {

class IDataSource;

// A name of a data source changed: kind 1 short name, 2 long name, 3 symbol name.
class ZNameChangedEventArgs : public ZEventArgs
{
public:
    ZNameChangedEventArgs(QString oldName, QString newName, int kind)
        : mOldName(std::move(oldName)), mNewName(std::move(newName)), mKind(kind)
    {
    }
    QString mOldName;
    QString mNewName;
    int mKind;
};

// A unit code of a data source changed (0x8000 is the custom unit).
class ZUnitChangedEventArgs : public ZEventArgs
{
public:
    ZUnitChangedEventArgs(int oldUnit, int newUnit, bool flag) : mOldUnit(oldUnit), mNewUnit(newUnit), mFlag(flag) {}
    int mOldUnit;
    int mNewUnit;
    bool mFlag;
};

// One source of data in the repository (a measurement, a calculation, user-entered data …), as far
// as the engine controller follows it.
class IDataSource
{
public:
    static constexpr int kCustomUnit = 0x8000;

    virtual ~IDataSource() = default;
    virtual QUuid GetEUID() const = 0;
    // 1000 sensor (and virtual) measurements, 1001 user-entered data, other values other kinds.
    virtual int GetDataSourceType() const = 0;
    virtual QString GetLongName() const = 0;
    // The long name with the channel label of the source's hardware channel.
    virtual QString GetDisplayLongName() const = 0;
    virtual bool GetShowChannelLabel() const = 0;
    // The custom unit text for the custom unit, else the unit table's name of the unit code.
    virtual QString GetUnitName() const = 0;
    virtual void SetDefaultMinimumDisplayValue(double value) = 0;
    virtual void SetDefaultMaximumDisplayValue(double value) = 0;

    ZEvent<IDataSource&, ZNameChangedEventArgs&> NameChanged;
    ZEvent<IDataSource&, ZUnitChangedEventArgs&> BaseUnitChanged;
    // Raised with the source alone, e.g. when its channel label text changes.
    ZEvent<IDataSource&> DataSourceChanged;
};

// A measurement fed by a hardware sensor.
class ISensorMeasurement
{
public:
    virtual ~ISensorMeasurement() = default;
    // The hardware measurement behind it, or null.
    virtual Halyx::IMeasurement* GetHardwareMeasurement() = 0;
};

// Values the user types in.
class IUserEnteredDataMeasurement
{
public:
    virtual ~IUserEnteredDataMeasurement() = default;
    // The type saved as "UserDataType2"; 0 and the current value are ignored.
    virtual void SetUserDataType(int type) = 0;
};

} // namespace ZData
