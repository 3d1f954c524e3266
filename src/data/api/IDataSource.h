#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataToken.h"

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

// The visibility of a data source changed.
class ZVisibilityChangedEventArgs : public ZEventArgs
{
public:
    ZVisibilityChangedEventArgs(bool oldVisible, bool newVisible)
        : mOldVisible(oldVisible), mNewVisible(newVisible)
    {
    }
    bool mOldVisible;
    bool mNewVisible;
};

// The number formatter of a data source changed; both are copies.
class ZNumberFormatterChangedEventArgs : public ZEventArgs
{
public:
    ZNumberFormatterChangedEventArgs(const ZNumberFormatter& oldFormatter,
                                     const ZNumberFormatter& newFormatter)
        : mOldFormatter(oldFormatter), mNewFormatter(newFormatter)
    {
    }
    ZNumberFormatter mOldFormatter;
    ZNumberFormatter mNewFormatter;
};

// The naming convention of a data source changed (the new one first).
class ZNamingConventionEventArgs : public ZEventArgs
{
public:
    ZNamingConventionEventArgs(int newConvention, int oldConvention)
        : mNewConvention(newConvention), mOldConvention(oldConvention)
    {
    }
    int mNewConvention;
    int mOldConvention;
};

class ZMeasurementShowUnitsArgs : public ZEventArgs
{
public:
    explicit ZMeasurementShowUnitsArgs(bool showUnits) : mShowUnits(showUnits) {}
    bool mShowUnits;
};

class ZShowMeasurementSymbolArgs : public ZEventArgs
{
public:
    explicit ZShowMeasurementSymbolArgs(bool showSymbol) : mShowSymbol(showSymbol) {}
    bool mShowSymbol;
};

// The accuracy of a data source changed.
class ZErrorChangedEventArgs : public ZEventArgs
{
};

// A source is about to change its type; the second field carries the raiser's value unchanged.
class ZDataSourceTypeChangingArgs : public ZEventArgs
{
public:
    ZDataSourceTypeChangingArgs(const ZDataToken& token, int newType) : mToken(token), mNewType(newType) {}
    ZDataToken mToken;
    int mNewType;
};

// Handed to the repository's listeners when a source's generic type and base unit change.
class ZDataSourceGenericTypeUnitChangedArgs : public ZEventArgs
{
public:
    ZDataSourceGenericTypeUnitChangedArgs(IDataSource* source, int oldGenericType, int oldBaseUnit)
        : mSource(source), mOldGenericType(oldGenericType), mOldBaseUnit(oldBaseUnit)
    {
    }
    IDataSource* mSource;
    int mOldGenericType;
    int mOldBaseUnit;
};

// The repository deleted a source; undoable tells whether the deletion can be undone.
class ZDataSourceDeletedEventArgs : public ZEventArgs
{
public:
    ZDataSourceDeletedEventArgs(IDataSource* source, bool undoable) : mSource(source), mUndoable(undoable) {}
    IDataSource* mSource;
    bool mUndoable;
};

// The repository undid the deletion of a source.
class ZDataSourceUndeletedEventArgs : public ZEventArgs
{
public:
    explicit ZDataSourceUndeletedEventArgs(IDataSource* source) : mSource(source) {}
    IDataSource* mSource;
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
    // Whether stored names are preferred on opening; most sources answer false and leave prefer false.
    virtual bool GetStoredNamesPreference(bool& prefer)
    {
        prefer = false;
        return false;
    }

    ZEvent<IDataSource&, ZNameChangedEventArgs&> NameChanged;
    ZEvent<IDataSource&, ZUnitChangedEventArgs&> BaseUnitChanged;
    // Raised with the source alone, e.g. when its channel label text changes.
    ZEvent<IDataSource&> DataSourceChanged;
    ZEvent<IDataSource&, ZDataSourceDeletedEventArgs&> DataSourceDeleted;
    ZEvent<IDataSource&, ZDataSourceUndeletedEventArgs&> DataSourceUndeleted;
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
