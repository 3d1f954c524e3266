#pragma once

#include "data/sources/ZDataSource.h"

#include <QStringList>

// A data source whose class-specific answers are fields and whose raise operations write one line
// each into a log; the deletion events are raised on the interface so that relationships follow them.
class LoggingSource : public ZDataSource, public ZData::IDataSource
{
public:
    explicit LoggingSource(int type = 1007, const QUuid& id = QUuid::createUuid()) : mType(type)
    {
        mEUID = id;
    }

    QUuid GetEUID() const override { return ZDataSource::GetEUID(); }
    int GetDataSourceType() const override { return mType; }
    QString GetLongName() const override { return ZDataSource::GetLongName(); }
    QString GetDisplayLongName() const override { return ZDataSource::GetDisplayLongName(); }
    bool GetShowChannelLabel() const override { return ZDataSource::GetShowChannelLabel(); }
    QString GetUnitName() const override { return ZDataSource::GetUnitName(); }
    void SetDefaultMinimumDisplayValue(double value) override
    {
        ZDataSource::SetDefaultMinimumDisplayValue(value);
    }
    void SetDefaultMaximumDisplayValue(double value) override
    {
        ZDataSource::SetDefaultMaximumDisplayValue(value);
    }
    bool GetStoredNamesPreference(bool& prefer) override
    {
        prefer = mPrefersStoredNames;
        return mPrefersStoredNames;
    }

    int GetDataSourceCategory() const override { return 1; }
    int GetDataType() const override { return 1; }
    bool AcceptsCustomUnit() const override { return mAccepts; }
    bool AcceptsGenericTypeChange(int, int, bool) const override { return mAccepts; }
    bool AcceptsBaseUnitChange() const override { return mAccepts; }
    bool GetDataSetsTrackRuns() const override { return true; }
    bool IsCalculated() const override { return false; }
    ZData::IDataSource* GetDataSourceInterface() override { return this; }

    void RaiseDataSourceTypeChanging(ZData::ZDataSourceTypeChangingArgs&) override { Log("TypeChanging"); }
    void RaiseDataSourceDeleted(ZData::ZDataSourceDeletedEventArgs& args) override
    {
        if (DataSourceDeleted.HasHandlers()) {
            DataSourceDeleted.Raise(*this, args);
        }
    }
    void RaiseDataSourceUndeleted(ZData::ZDataSourceUndeletedEventArgs& args) override
    {
        if (DataSourceUndeleted.HasHandlers()) {
            DataSourceUndeleted.Raise(*this, args);
        }
    }
    void RaiseBaseUnitChanged(ZData::ZUnitChangedEventArgs& args) override
    {
        Log(QStringLiteral("BaseUnit %1>%2 %3").arg(args.mOldUnit).arg(args.mNewUnit).arg(args.mFlag));
    }
    void RaiseUnitChanged(ZData::ZUnitChangedEventArgs& args) override
    {
        Log(QStringLiteral("Unit %1>%2 %3").arg(args.mOldUnit).arg(args.mNewUnit).arg(args.mFlag));
    }
    void RaiseNumberFormatterChanged(ZData::ZNumberFormatterChangedEventArgs& args) override
    {
        Log(QStringLiteral("Formatter %1>%2")
                .arg(args.mOldFormatter.GetOutputFormatMode())
                .arg(args.mNewFormatter.GetOutputFormatMode()));
    }
    void RaiseNameChanged(ZData::ZNameChangedEventArgs& args) override
    {
        Log(QStringLiteral("Name%1 %2>%3").arg(args.mKind).arg(args.mOldName, args.mNewName));
    }
    void RaiseVisibilityChanged(ZData::ZVisibilityChangedEventArgs& args) override
    {
        Log(QStringLiteral("Visible %1>%2").arg(args.mOldVisible).arg(args.mNewVisible));
    }
    void RaiseNamingConventionChanged(ZData::ZNamingConventionEventArgs& args) override
    {
        Log(QStringLiteral("Naming %1>%2").arg(args.mOldConvention).arg(args.mNewConvention));
    }
    void RaiseShowUnitsChanged(ZData::ZMeasurementShowUnitsArgs& args) override
    {
        Log(QStringLiteral("ShowUnits %1").arg(args.mShowUnits));
    }
    void RaiseShowMeasurementSymbolChanged(ZData::ZShowMeasurementSymbolArgs& args) override
    {
        Log(QStringLiteral("ShowSymbol %1").arg(args.mShowSymbol));
    }
    void RaiseDataSourceChanged() override { Log("Changed"); }
    void RaiseErrorChanged(ZData::ZErrorChangedEventArgs&) override { Log("Error"); }

    // The lines logged since the last call.
    QStringList TakeLog()
    {
        QStringList lines = mLog;
        mLog.clear();
        return lines;
    }
    const QList<DataSourceRelationship>& Relationships() const { return mRelationships; }

    int mType;
    bool mAccepts = true;
    bool mPrefersStoredNames = false;

private:
    void Log(const QString& line) { mLog.append(line); }
    QStringList mLog;
};
