#pragma once

#include "core/events/ZEvent.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataToken.h"
#include "core/util/ZColor.h"
#include "core/values/UnitTable.h"
#include "core/values/UnitType.h"
#include "core/xml/ISavable.h"
#include "data/api/DataSourceCodes.h"
#include "data/api/DataSourceEventArgs.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {

// What every data source of the engine has: identity and kind, names, units, display range and
// accuracy, number formatter, colour and persistence. Events are raised with the interface as sender.
class IDataSource : public ISavable
{
public:
    ~IDataSource() override = default;

    // Save and Open come first, from ISavable.
    virtual ZDataToken GetDataToken() const = 0;
    // A DataMeasSourceType code; it never changes during the object's life.
    virtual int32_t GetDataSourceType() const = 0;
    // A DataSourceCategory code.
    virtual int32_t GetDataSourceCategory() const = 0;
    // A DataSourceDataType code.
    virtual int32_t GetDataType() const = 0;
    virtual QUuid GetEUID() const = 0;
    virtual int32_t GetGenericType() const = 0;
    virtual bool IsUserDefined() const = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsHidden() const = 0;
    // Returns whether the source is now visible.
    virtual bool SetHidden(bool hidden) = 0;
    // False only for a calculation on a model expression.
    virtual bool IsPlainCalculation() const = 0;
    // True when the source has a preference, given in preferStored, for the names stored in an
    // opened experiment over built-in ones; otherwise the output is left as it is.
    virtual bool GetStoredNamesPreference(bool& preferStored) const = 0;
    virtual int32_t GetDataGroup() const = 0;
    virtual QString GetCustomGenMeasTypeString() const = 0;
    virtual bool SetCustomGenMeasTypeString(const QString& text) = 0;
    // kind 1 short, 2 long, 3 symbol, 4 measurement name, other the generic type name; flag 8 adds
    // the symbol.
    virtual QString GetName(int32_t kind, uint32_t flags) const = 0;
    virtual QString GetGenericTypeName() const = 0;
    virtual QString GetMeasurementName() const = 0;
    virtual QString GetLongName() const = 0;
    // The long name with whatever the class shows beside it (the sensor's channel label).
    virtual QString GetDisplayLongName() const = 0;
    virtual void SetLongName(const QString& name) = 0;
    virtual QString GetShortName() const = 0;
    virtual QString GetDisplayShortName() const = 0;
    virtual void SetShortName(const QString& name) = 0;
    virtual QString GetSymbolName() const = 0;
    virtual QString GetDisplaySymbolName() const = 0;
    virtual void SetSymbolName(const QString& name) = 0;
    virtual void SetShowMeasurementSymbol(bool show) = 0;
    virtual bool GetShowMeasurementSymbol() const = 0;
    virtual QString GetChannelLabel() const = 0;
    virtual bool GetShowChannelLabel() const = 0;
    virtual void SetShowChannelLabel(bool show) = 0;
    virtual int32_t GetNamingConvention() const = 0;
    virtual void SetNamingConvention(int32_t convention) = 0;
    virtual void SetShowUnits(bool show) = 0;
    virtual bool GetShowUnits() const = 0;
    // The custom unit text for the custom unit, else the unit table's name of the unit code.
    virtual QString GetUnitName() const = 0;
    virtual UnitType GetBaseUnit() const = 0;
    virtual UnitType GetUnit() const = 0;
    virtual void SetUnit(UnitType unit) = 0;
    virtual bool AcceptsCustomUnit() const = 0;
    // The flag is passed through into the unit events.
    virtual void SetCustomUnitString(const QString& text, bool flag) = 0;
    virtual void GetAvailableUnits(QList<UnitChoice>& units) const = 0;
    virtual bool AcceptsGenericTypeChange(int32_t genericType, UnitType baseUnit, bool setUnit) const = 0;
    virtual bool AcceptsBaseUnitChange() const = 0;
    virtual void SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit,
                                           bool flag) = 0;
    virtual void SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag) = 0;
    virtual void SetNumberFormatter(const ZNumberFormatter& formatter) = 0;
    virtual ZNumberFormatter GetNumberFormatter() const = 0;
    // Each answers the count after the change.
    virtual int32_t IncrementUsageCount() = 0;
    virtual int32_t DecrementUsageCount() = 0;
    virtual int32_t GetUsageCount() const = 0;
    // False only for the single-value sources.
    virtual bool HoldsSeries() const = 0;
    virtual bool IsSampledSource() const = 0;
    virtual bool IsRunParameter() const = 0;
    // A source that gives the time axis to every input aligned with it.
    virtual bool IsMasterTimeBase() const { return false; }
    // The data sets follow the runs of the experiment: one per run, created and deleted with it.
    virtual bool GetDataSetsTrackRuns() const = 0;
    virtual bool IsCalculated() const = 0;
    // The smallest meaningful difference of two values.
    virtual double GetResolution() const = 0;
    virtual double GetDefaultAccuracy() const = 0;
    virtual void SetDefaultAccuracy(double accuracy) = 0;
    virtual double GetDefaultMinimumDisplayValue() const = 0;
    virtual void SetDefaultMinimumDisplayValue(double value) = 0;
    virtual double GetDefaultMaximumDisplayValue() const = 0;
    virtual void SetDefaultMaximumDisplayValue(double value) = 0;
    virtual void ResetDisplayRangeAndAccuracy() = 0;
    // 0 default accuracy, 1 and 2 the stored pairs, 3 taken from the two source tokens.
    virtual int32_t GetAccuracyType() const = 0;
    virtual void SetAccuracyType(int32_t type) = 0;
    virtual void SetMinAccuracy(double accuracy, int32_t accuracyType) = 0;
    virtual void SetMaxAccuracy(double accuracy, int32_t accuracyType) = 0;
    virtual double GetMinAccuracy(int32_t accuracyType) const = 0;
    virtual double GetMaxAccuracy(int32_t accuracyType) const = 0;
    virtual ZDataToken GetMinAccuracySourceToken() const = 0;
    virtual void SetMinAccuracySourceToken(const ZDataToken& token) = 0;
    virtual ZDataToken GetMaxAccuracySourceToken() const = 0;
    virtual void SetMaxAccuracySourceToken(const ZDataToken& token) = 0;
    virtual void OnAccuracyChanged() = 0;
    virtual QUuid GetReplacementSourceID() const = 0;
    virtual QUuid GetReplacedSourceID() const = 0;
    virtual bool GetUsePreferredColor() const = 0;
    virtual void SetUsePreferredColor(bool use) = 0;
    virtual ZColor GetPreferredColor() const = 0;
    virtual void SetPreferredColor(ZColor color) = 0;
    virtual void SetDataSetColor(const QUuid& dataSetId, ZColor color) = 0;

    // Created in this order with the interface and destroyed in reverse order.
    ZEvent<IDataSource&, ZDataSourceTypeChangingArgs&> DataSourceTypeChanging;
    ZEvent<IDataSource&, ZNameChangedEventArgs&> NameChanged;
    // Raised with the source alone when something shown with its name changes (the channel label).
    ZEvent<IDataSource&> DataSourceChanged;
    ZEvent<IDataSource&, ZVisibilityChangedEventArgs&> VisibilityChanged;
    ZEvent<IDataSource&, ZDataSourceDeletedEventArgs&> DataSourceDeleted;
    ZEvent<IDataSource&, ZDataSourceUndeletedEventArgs&> DataSourceUndeleted;
    ZEvent<IDataSource&, ZUnitChangedEventArgs&> BaseUnitChanged;
    ZEvent<IDataSource&, ZUnitChangedEventArgs&> UnitChanged;
    ZEvent<IDataSource&, ZNumberFormatterChangedEventArgs&> NumberFormatterChanged;
    ZEvent<IDataSource&, ZNamingConventionEventArgs&> NamingConventionChanged;
    ZEvent<IDataSource&, ZMeasurementShowUnitsArgs&> ShowUnitsChanged;
    ZEvent<IDataSource&, ZShowMeasurementSymbolArgs&> ShowMeasurementSymbolChanged;
    ZEvent<IDataSource&, ZErrorChangedEventArgs&> ErrorChanged;
};

} // namespace ZData
