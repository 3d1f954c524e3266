#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataToken.h"
#include "core/util/ZColor.h"
#include "core/values/UnitTable.h"
#include "data/api/DataSourceCodes.h"
#include "data/api/IDataSource.h"

#include <QDomElement>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

// One relationship of a data source to another, known by its EUID only.
struct DataSourceRelationship
{
    int RelationshipType = 0;
    int RelationshipDataSourceType = 0;
    QUuid RelationshipDataSourceID;

    bool operator==(const DataSourceRelationship& other) const
    {
        return RelationshipType == other.RelationshipType &&
               RelationshipDataSourceType == other.RelationshipDataSourceType &&
               RelationshipDataSourceID == other.RelationshipDataSourceID;
    }
};

// Implementation base of every data source: identity, names, units, display range and accuracy,
// formatter, colour, relationships and the "DataSource" element. A concrete class derives from it and
// then from its ZData interface, forwards the interface's operations here and raises the interface's
// events through the pure Raise operations.
class ZDataSource : public ZEventHandlerHost
{
public:
    static constexpr UnitType kCustomUnit = UnitCode::Custom;
    static constexpr int kCustomGenericType = 1000;
    static constexpr int kNoDataGroup = 4095;

    ZDataSource();
    ~ZDataSource() override;
    ZDataSource(const ZDataSource&) = delete;
    ZDataSource& operator=(const ZDataSource&) = delete;

    virtual ZDataToken GetDataToken() const;
    virtual int32_t GetDataSourceType() const = 0;
    virtual int32_t GetDataSourceCategory() const = 0;
    virtual int32_t GetDataType() const = 0;
    virtual QUuid GetEUID() const { return mEUID; }
    // How often any source that had an EUID took another one, so that an index by EUID can tell when
    // it must be built again.
    static uint64_t EuidChangeCount();
    virtual int32_t GetGenericType() const { return mGenericType; }
    virtual bool IsUserDefined() const { return false; }
    virtual int32_t GetDataGroup() const { return kNoDataGroup; }
    virtual bool IsVisible() const { return mVisible; }
    virtual void SetVisible(bool visible);
    virtual QString GetCustomGenMeasTypeString() const { return mCustomGenMeasTypeString; }
    // True when the text was taken.
    virtual bool SetCustomGenMeasTypeString(const QString& text);
    // Kind 1 short, 2 long, 3 symbol, 4 measurement name, else the generic type name; flag 8 adds
    // the symbol.
    virtual QString GetName(int32_t kind, uint32_t flags) const;
    virtual QString GetGenericTypeName() const;
    virtual QString GetMeasurementName() const { return mMeasurementName; }
    virtual void SetMeasurementName(const QString& name) { mMeasurementName = name; }
    virtual QString GetLongName() const { return mLongName; }
    virtual QString GetDisplayLongName() const { return GetLongName(); }
    virtual void SetLongName(const QString& name);
    virtual QString GetShortName() const { return mShortName; }
    virtual QString GetDisplayShortName() const { return GetShortName(); }
    virtual void SetShortName(const QString& name);
    virtual QString GetSymbolName() const { return mSymbolName; }
    virtual void SetSymbolName(const QString& name);
    virtual QString GetDisplaySymbolName() const { return GetSymbolName(); }
    virtual void SetShowMeasurementSymbol(bool show);
    virtual bool GetShowMeasurementSymbol() const { return mShowMeasurementSymbol; }
    virtual void SetChannelLabel(const QString&) {}
    virtual QString GetChannelLabel() const { return QString(); }
    virtual void SetShowChannelLabel(bool) {}
    virtual bool GetShowChannelLabel() const { return false; }
    virtual void SetShowChannelLabelInSymbol(bool) {}
    virtual bool GetShowChannelLabelInSymbol() const { return false; }
    virtual int32_t GetNamingConvention() const { return mNamingConvention; }
    virtual void SetNamingConvention(int32_t convention);
    virtual void SetShowUnits(bool show);
    virtual bool GetShowUnits() const { return mShowUnits; }
    virtual double GetDefaultAccuracy() const { return mDefaultAccuracy; }
    virtual void SetDefaultAccuracy(double accuracy);
    virtual double GetDefaultMinimumDisplayValue() const { return mDefaultMinimumDisplayValue; }
    virtual void SetDefaultMinimumDisplayValue(double value) { mDefaultMinimumDisplayValue = value; }
    virtual double GetDefaultMaximumDisplayValue() const { return mDefaultMaximumDisplayValue; }
    virtual void SetDefaultMaximumDisplayValue(double value) { mDefaultMaximumDisplayValue = value; }
    virtual void ResetDisplayRangeAndAccuracy();
    virtual int32_t GetAccuracyType() const { return mAccuracyType; }
    virtual void SetAccuracyType(int32_t type);
    virtual double GetMinAccuracy(int32_t accuracyType) const;
    virtual void SetMinAccuracy(double accuracy, int32_t accuracyType);
    virtual double GetMaxAccuracy(int32_t accuracyType) const;
    virtual void SetMaxAccuracy(double accuracy, int32_t accuracyType);
    virtual ZDataToken GetMinAccuracySourceToken() const { return mMinAccuracySourceToken; }
    virtual void SetMinAccuracySourceToken(const ZDataToken& token);
    virtual ZDataToken GetMaxAccuracySourceToken() const { return mMaxAccuracySourceToken; }
    virtual void SetMaxAccuracySourceToken(const ZDataToken& token);
    virtual void OnAccuracyChanged();
    virtual QString GetUnitName() const;
    virtual UnitType GetBaseUnit() const { return mBaseUnit; }
    virtual UnitType GetUnit() const { return mUnit; }
    virtual void SetUnit(UnitType unit);
    virtual bool AcceptsCustomUnit() const = 0;
    virtual void SetCustomUnitString(const QString& text, bool flag);
    virtual void GetAvailableUnits(QList<UnitChoice>& units) const;
    virtual bool AcceptsGenericTypeChange(int32_t genericType, UnitType baseUnit, bool setUnit) const = 0;
    virtual bool AcceptsBaseUnitChange() const = 0;
    virtual void SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit, bool flag);
    virtual void SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag);
    virtual void SetNumberFormatter(const ZNumberFormatter& formatter);
    virtual ZNumberFormatter GetNumberFormatter() const { return mNumberFormatter; }
    virtual int32_t IncrementUsageCount();
    virtual int32_t DecrementUsageCount();
    virtual int32_t GetUsageCount() const { return mUsageCount; }
    virtual bool GetDataSetsTrackRuns() const = 0;
    virtual bool TracksNewRuns() const { return GetDataSetsTrackRuns(); }
    virtual bool TracksRunDeletion() const { return GetDataSetsTrackRuns(); }
    virtual bool TracksRunChange(int, int, int) const { return GetDataSetsTrackRuns(); }
    virtual bool IsCalculated() const = 0;
    virtual bool HasRecordingEndLimit() const { return mHasRecordingEndLimit; }
    virtual bool IsRecordingEndLimitReached() const { return mRecordingEndLimitReached; }
    virtual bool Save(QDomElement& element);
    virtual bool Open(const QDomElement& element);
    virtual bool MatchesLongName(const QString& name) const { return name == mLongName; }
    virtual bool MatchesShortName(const QString& name) const { return name == mShortName; }
    virtual bool MatchesSymbolName(const QString& name) const { return name == mSymbolName; }
    virtual ZData::IDataSource* GetDataSourceInterface() = 0;
    virtual void OnExperimentClearing() { mClearing = true; }
    virtual bool GetUsePreferredColor() const { return mUsePreferredColor; }
    virtual void SetUsePreferredColor(bool use) { mUsePreferredColor = use; }
    virtual ZColor GetPreferredColor() const { return mPreferredColor; }
    virtual void SetPreferredColor(ZColor colour) { mPreferredColor = colour; }
    virtual void SetDataSetColor(const QUuid&, ZColor) {}

    // Each raises the event of the same name on the concrete class's interface when it has subscribers.
    virtual void RaiseDataSourceTypeChanging(ZData::ZDataSourceTypeChangingArgs& args) = 0;
    virtual void RaiseDataSourceDeleted(ZData::ZDataSourceDeletedEventArgs& args) = 0;
    virtual void RaiseDataSourceUndeleted(ZData::ZDataSourceUndeletedEventArgs& args) = 0;
    virtual void RaiseBaseUnitChanged(ZData::ZUnitChangedEventArgs& args) = 0;
    virtual void RaiseUnitChanged(ZData::ZUnitChangedEventArgs& args) = 0;
    virtual void RaiseNumberFormatterChanged(ZData::ZNumberFormatterChangedEventArgs& args) = 0;
    virtual void RaiseNameChanged(ZData::ZNameChangedEventArgs& args) = 0;
    virtual void RaiseVisibilityChanged(ZData::ZVisibilityChangedEventArgs& args) = 0;
    virtual void RaiseNamingConventionChanged(ZData::ZNamingConventionEventArgs& args) = 0;
    virtual void RaiseShowUnitsChanged(ZData::ZMeasurementShowUnitsArgs& args) = 0;
    virtual void RaiseShowMeasurementSymbolChanged(ZData::ZShowMeasurementSymbolArgs& args) = 0;
    virtual void RaiseDataSourceChanged() = 0;
    virtual void RaiseErrorChanged(ZData::ZErrorChangedEventArgs& args) = 0;

    // Raises DataSourceTypeChanging with the token of the registered source of that id and the new
    // type; false, and nothing raised, when the repository does not know that source.
    bool RaiseTypeChangingOf(const QUuid& sourceId, int32_t newType);

    bool IsHidden() const { return mHidden; }
    bool IsMasterTimeBase() const { return mMasterTimeBase; }
    void SetMasterTimeBase(bool master) { mMasterTimeBase = master; }
    // Sets hidden and visible to its opposite without an event; answers the new visibility.
    bool SetHidden(bool hidden);
    QUuid GetReplacementSourceID() const { return mReplacementSourceID; }
    QUuid GetReplacedSourceID() const { return mReplacedSourceID; }
    // The name of that kind through the virtual getters (GetName without the flags).
    QString GetNameByKind(int kind) const;
    // Whether names stored in an experiment replace the built-in ones of this source on opening.
    bool UsesStoredNames();

    // Used by the repository: without the acceptance checks.
    void ApplyGenericTypeAndBaseUnit(int genericType, int baseUnit, bool setUnit, bool raiseUnitEvents,
                                     bool flag);
    void ApplyGenericTypeAndCustomUnit(int genericType, const QString& text, bool raise, bool flag);
    void ApplyCustomUnitString(const QString& text, bool raise, bool flag);
    // Copies every accuracy and display-range setting into the target; one ErrorChanged there when any
    // differed.
    void CopyAccuracySettingsTo(ZDataSource& target) const;

    void AddRelationship(int relationshipType, int dataSourceType, const QUuid& id);
    QList<QUuid> GetRelatedSourceIDs(int relationshipType, int dataSourceType) const;
    QList<QUuid> GetRelatedSourceIDsByType(int relationshipType, bool suspended) const;
    bool HasRelationship(int relationshipType) const;
    bool HasRelationship(int relationshipType, int dataSourceType) const;

    bool HasCustomUnitString() const { return mCustomUnitString != nullptr; }

    // Written by the repository.
    bool mDeleted = false;
    bool mSaveEnabled = true;
    bool mSavedInPass = false;
    QUuid mReplacementSourceID;
    QUuid mReplacedSourceID;

protected:
    void OnRelatedSourceDeleted(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args);
    void OnRelatedSourceUndeleted(ZData::IDataSource& sender, ZData::ZDataSourceUndeletedEventArgs& args);
    // The per-type accuracies, their source tokens and the accuracy type back to none; the general
    // minimum and maximum stay.
    void ClearTypedAccuracies();

    QUuid mEUID;
    int mGenericType = 0;
    QString mCustomGenMeasTypeString;
    QString mMeasurementName;
    QString mLongName;
    QString mShortName;
    QString mSymbolName;
    UnitType mBaseUnit = UnitCode::None;
    UnitType mUnit = UnitCode::None;
    ZNumberFormatter mNumberFormatter;
    bool mVisible = true;
    bool mHidden = false;
    bool mMasterTimeBase = false;
    int mUsageCount = 0;
    // Present exactly while the custom unit is in use.
    std::unique_ptr<QString> mCustomUnitString;
    int mNamingConvention = 2;
    bool mShowUnits = true;
    bool mShowMeasurementSymbol = false;
    double mDefaultAccuracy = 1e-6;
    double mMinAccuracy = 0.0;
    double mMaxAccuracy = 0.0;
    double mMinAccuracyType2 = 0.0;
    double mMaxAccuracyType2 = 0.0;
    double mMinAccuracyType1 = 0.0;
    double mMaxAccuracyType1 = 0.0;
    int mAccuracyType = 0;
    double mDefaultMinimumDisplayValue = 0.0;
    double mDefaultMaximumDisplayValue = 10.0;
    ZDataToken mMinAccuracySourceToken;
    ZDataToken mMaxAccuracySourceToken;
    bool mClearing = false;
    QList<DataSourceRelationship> mRelationships;
    QList<DataSourceRelationship> mSuspendedRelationships;
    bool mHasRecordingEndLimit = false;
    bool mRecordingEndLimitReached = false;
    bool mUsePreferredColor = false;
    ZColor mPreferredColor;

private:
    void ApplyAccuracy(double accuracy, int accuracyType, double& typeOneField, double& typeTwoField,
                       double& lastField);
    void ApplyAccuracyToken(ZDataToken& field, const ZDataToken& token);
};
