#pragma once

#include "core/events/ZEventArgs.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataToken.h"
#include "core/util/ZColor.h"
#include "core/values/UnitType.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <utility>

namespace ZData {

class IDataSource;

// A source is about to be replaced by one of another type (completed false), or has been (true): the
// token of that source and the type the caller announces.
class ZDataSourceTypeChangingArgs : public ZEventArgs
{
public:
    ZDataSourceTypeChangingArgs(const ZDataToken& token, int32_t newType, bool completed = false)
        : mToken(token), mNewType(newType), mCompleted(completed)
    {
    }
    ZDataToken mToken;
    int32_t mNewType;
    bool mCompleted;
};

// A name of a data source changed: kind 1 short name, 2 long name, 3 symbol name.
class ZNameChangedEventArgs : public ZEventArgs
{
public:
    ZNameChangedEventArgs(QString oldName, QString newName, int32_t kind)
        : mOldName(std::move(oldName)), mNewName(std::move(newName)), mKind(kind)
    {
    }
    QString mOldName;
    QString mNewName;
    int32_t mKind;
};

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

// The source was deleted: undoably by the repository (flag set) or for good by its destructor.
class ZDataSourceDeletedEventArgs : public ZEventArgs
{
public:
    ZDataSourceDeletedEventArgs(IDataSource* source, bool undoable) : mSource(source), mUndoable(undoable) {}
    IDataSource* mSource; // not owned
    bool mUndoable;
};

// The repository undid the deletion of the source.
class ZDataSourceUndeletedEventArgs : public ZEventArgs
{
public:
    explicit ZDataSourceUndeletedEventArgs(IDataSource* source) : mSource(source) {}
    IDataSource* mSource; // not owned
};

// A unit code of a data source changed (UnitCode::Custom is the custom unit); the flag is passed
// through from the caller of the change.
class ZUnitChangedEventArgs : public ZEventArgs
{
public:
    ZUnitChangedEventArgs(UnitType oldUnit, UnitType newUnit, bool flag)
        : mOldUnit(oldUnit), mNewUnit(newUnit), mFlag(flag)
    {
    }
    UnitType mOldUnit;
    UnitType mNewUnit;
    bool mFlag;
};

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

// Note the order: the new convention comes first.
class ZNamingConventionEventArgs : public ZEventArgs
{
public:
    ZNamingConventionEventArgs(int32_t newConvention, int32_t oldConvention)
        : mNewConvention(newConvention), mOldConvention(oldConvention)
    {
    }
    int32_t mNewConvention;
    int32_t mOldConvention;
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

// The accuracy settings changed; listeners read them from the source.
class ZErrorChangedEventArgs : public ZEventArgs
{
};

// Delivered to the repository's generic-type listeners, not raised on the source.
class ZDataSourceGenericTypeUnitChangedArgs : public ZEventArgs
{
public:
    ZDataSourceGenericTypeUnitChangedArgs(IDataSource* source, int32_t oldGenericType, UnitType oldBaseUnit)
        : mSource(source), mOldGenericType(oldGenericType), mOldBaseUnit(oldBaseUnit)
    {
    }
    IDataSource* mSource; // not owned
    int32_t mOldGenericType;
    UnitType mOldBaseUnit;
};

// Raised on the repository's data-source colour-changed event when a data set is recoloured.
class ZDataSourceColorChangedEventArgs : public ZEventArgs
{
public:
    ZDataSourceColorChangedEventArgs(IDataSource* source, const QUuid& dataSetId, ZColor color)
        : mSource(source), mDataSetID(dataSetId), mColor(color)
    {
    }
    IDataSource* mSource; // not owned
    QUuid mDataSetID;
    ZColor mColor;
};

} // namespace ZData
