/*
 * Gives the data source tests a scoped override of one global setting, a concrete source whose
 * answers are changed through public fields, and a listener that turns events into text. A test
 * builds a source, attaches a log to it, calls setters and compares the drained lines with literal
 * strings. The line formats used here are therefore part of the expected values in the tests.
 * Events raised before the log is constructed do not appear in it, so names and other setup can be
 * done first.
 */
#pragma once

#include "core/locale/ZLocaleSettings.h"
#include "data/sources/ZDataSourceBinding.h"

#include <QStringList>

// Sets whether opened experiments keep their stored names, for the life of a scope.
class StoredNamesScope
{
public:
    // The old value is read in the initializer list, before the body overwrites it. Nested scopes
    // unwind correctly because each destructor puts back what its own constructor found.
    explicit StoredNamesScope(bool on) : mSaved(ZLocaleSettings::GetInstance().GetUseStoredNames())
    {
        ZLocaleSettings::GetInstance().SetUseStoredNames(on);
    }
    ~StoredNamesScope() { ZLocaleSettings::GetInstance().SetUseStoredNames(mSaved); }

private:
    bool mSaved;
};

// A data source whose per-class answers are fields.
class TestSource : public ZDataSourceBinding<ZData::IDataSource>
{
public:
    // The default id is made anew per call, so two sources built without arguments differ in id.
    // Tests that need equal or null ids pass one in.
    explicit TestSource(int32_t type = DataMeasSourceType::Calculation, const QUuid& id = QUuid::createUuid())
        : mType(type)
    {
        // The id is an inherited member, so it cannot stand in the initializer list and is
        // assigned here.
        mEUID = id;
    }

    int32_t GetDataSourceType() const override { return mType; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::Measurement; }
    int32_t GetDataType() const override { return DataSourceDataType::Numbers; }
    bool IsPlainCalculation() const override { return true; }
    // One field supplies both the preference and the return value, so a caller sees either true
    // with a true preference or false with a false one.
    bool GetStoredNamesPreference(bool& prefer) const override
    {
        prefer = mPrefersStoredNames;
        return mPrefersStoredNames;
    }
    // The same field answers this question and the next two, so a test refuses all three kinds of
    // change by clearing mAccepts once.
    bool AcceptsCustomUnit() const override { return mAccepts; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return mAccepts; }
    bool AcceptsBaseUnitChange() const override { return mAccepts; }
    bool HoldsSeries() const override { return true; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return true; }
    bool IsCalculated() const override { return false; }
    double GetResolution() const override { return 1e-8; }

    // Returns the inherited list by reference, which lets tests check the stored order and the raw
    // numbers of an entry.
    const QList<DataSourceRelationship>& Relationships() const { return mRelationships; }

    // Read again on every GetDataSourceType call, so a test can switch the kind of a live source
    // in the middle of a case.
    int32_t mType;
    bool mAccepts = true;
    bool mPrefersStoredNames = false;
};

// Subscribes to every event of a source that the base raises and writes one line per raise.
class EventLog : public ZEventHandlerHost
{
public:
    explicit EventLog(ZData::IDataSource& source)
    {
        source.BaseUnitChanged.AddHandler(MakeDelegate(this, &EventLog::OnBaseUnit));
        source.UnitChanged.AddHandler(MakeDelegate(this, &EventLog::OnUnit));
        source.NumberFormatterChanged.AddHandler(MakeDelegate(this, &EventLog::OnFormatter));
        source.NameChanged.AddHandler(MakeDelegate(this, &EventLog::OnName));
        source.VisibilityChanged.AddHandler(MakeDelegate(this, &EventLog::OnVisible));
        source.NamingConventionChanged.AddHandler(MakeDelegate(this, &EventLog::OnNaming));
        source.ShowUnitsChanged.AddHandler(MakeDelegate(this, &EventLog::OnShowUnits));
        source.ShowMeasurementSymbolChanged.AddHandler(MakeDelegate(this, &EventLog::OnShowSymbol));
        source.ErrorChanged.AddHandler(MakeDelegate(this, &EventLog::OnError));
    }

    // The lines logged since the last call.
    QStringList Take()
    {
        // Lines come back in the order of the raises. Draining also lets an action drop the events
        // of its own setup and keep just the ones under test.
        QStringList lines = mLines;
        mLines.clear();
        return lines;
    }

private:
    void OnBaseUnit(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
    {
        // The flag prints as 0 or 1 after the units: a base unit going from 512 to 32768 with the
        // flag set gives "BaseUnit 512>32768 1".
        mLines.append(
            QStringLiteral("BaseUnit %1>%2 %3").arg(args.mOldUnit).arg(args.mNewUnit).arg(args.mFlag));
    }
    void OnUnit(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
    {
        mLines.append(QStringLiteral("Unit %1>%2 %3").arg(args.mOldUnit).arg(args.mNewUnit).arg(args.mFlag));
    }
    void OnFormatter(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs& args)
    {
        // Just the output format mode is written, so a change of some other formatter property
        // shows the same number on both sides.
        mLines.append(QStringLiteral("Formatter %1>%2")
                          .arg(args.mOldFormatter.GetOutputFormatMode())
                          .arg(args.mNewFormatter.GetOutputFormatMode()));
    }
    void OnName(ZData::IDataSource&, ZData::ZNameChangedEventArgs& args)
    {
        // The kind is filled in first and lands directly behind the word, as in "Name2
        // Long>Other". The two names go in together in one pass, so a percent sequence inside a
        // name is not replaced.
        mLines.append(QStringLiteral("Name%1 %2>%3").arg(args.mKind).arg(args.mOldName, args.mNewName));
    }
    void OnVisible(ZData::IDataSource&, ZData::ZVisibilityChangedEventArgs& args)
    {
        mLines.append(QStringLiteral("Visible %1>%2").arg(args.mOldVisible).arg(args.mNewVisible));
    }
    void OnNaming(ZData::IDataSource&, ZData::ZNamingConventionEventArgs& args)
    {
        mLines.append(QStringLiteral("Naming %1>%2").arg(args.mOldConvention).arg(args.mNewConvention));
    }
    void OnShowUnits(ZData::IDataSource&, ZData::ZMeasurementShowUnitsArgs& args)
    {
        mLines.append(QStringLiteral("ShowUnits %1").arg(args.mShowUnits));
    }
    void OnShowSymbol(ZData::IDataSource&, ZData::ZShowMeasurementSymbolArgs& args)
    {
        mLines.append(QStringLiteral("ShowSymbol %1").arg(args.mShowSymbol));
    }
    void OnError(ZData::IDataSource&, ZData::ZErrorChangedEventArgs&)
    {
        // The arguments are not written, so tests can check how often this event was raised but
        // not its content.
        mLines.append(QStringLiteral("Error"));
    }

    QStringList mLines;
};
