#pragma once

#include "data/sources/ZDataSource.h"

// Binds a data-source interface to the implementation base: every interface operation that the base
// specifies forwards to it, and each raise operation raises the interface's event when it is heard.
// The concrete class derives from this and answers the per-class queries itself.
template <class Interface> class ZDataSourceBinding : public ZDataSource, public Interface
{
public:
    bool Save(QDomElement& element) override { return ZDataSource::Save(element); }
    bool Open(const QDomElement& element) override { return ZDataSource::Open(element); }
    ZDataToken GetDataToken() const override { return ZDataSource::GetDataToken(); }
    QUuid GetEUID() const override { return ZDataSource::GetEUID(); }
    int32_t GetGenericType() const override { return ZDataSource::GetGenericType(); }
    bool IsUserDefined() const override { return ZDataSource::IsUserDefined(); }
    bool IsVisible() const override { return ZDataSource::IsVisible(); }
    void SetVisible(bool visible) override { ZDataSource::SetVisible(visible); }
    bool IsHidden() const override { return ZDataSource::IsHidden(); }
    bool SetHidden(bool hidden) override { return ZDataSource::SetHidden(hidden); }
    int32_t GetDataGroup() const override { return ZDataSource::GetDataGroup(); }
    QString GetCustomGenMeasTypeString() const override { return ZDataSource::GetCustomGenMeasTypeString(); }
    void SetCustomGenMeasTypeString(const QString& text) override
    {
        ZDataSource::SetCustomGenMeasTypeString(text);
    }
    QString GetName(int32_t kind, uint32_t flags) const override { return ZDataSource::GetName(kind, flags); }
    QString GetGenericTypeName() const override { return ZDataSource::GetGenericTypeName(); }
    QString GetMeasurementName() const override { return ZDataSource::GetMeasurementName(); }
    QString GetLongName() const override { return ZDataSource::GetLongName(); }
    QString GetDisplayLongName() const override { return ZDataSource::GetDisplayLongName(); }
    void SetLongName(const QString& name) override { ZDataSource::SetLongName(name); }
    QString GetShortName() const override { return ZDataSource::GetShortName(); }
    QString GetDisplayShortName() const override { return ZDataSource::GetDisplayShortName(); }
    void SetShortName(const QString& name) override { ZDataSource::SetShortName(name); }
    QString GetSymbolName() const override { return ZDataSource::GetSymbolName(); }
    QString GetDisplaySymbolName() const override { return ZDataSource::GetDisplaySymbolName(); }
    void SetSymbolName(const QString& name) override { ZDataSource::SetSymbolName(name); }
    void SetShowMeasurementSymbol(bool show) override { ZDataSource::SetShowMeasurementSymbol(show); }
    bool GetShowMeasurementSymbol() const override { return ZDataSource::GetShowMeasurementSymbol(); }
    QString GetChannelLabel() const override { return ZDataSource::GetChannelLabel(); }
    bool GetShowChannelLabel() const override { return ZDataSource::GetShowChannelLabel(); }
    void SetShowChannelLabel(bool show) override { ZDataSource::SetShowChannelLabel(show); }
    int32_t GetNamingConvention() const override { return ZDataSource::GetNamingConvention(); }
    void SetNamingConvention(int32_t convention) override { ZDataSource::SetNamingConvention(convention); }
    void SetShowUnits(bool show) override { ZDataSource::SetShowUnits(show); }
    bool GetShowUnits() const override { return ZDataSource::GetShowUnits(); }
    QString GetUnitName() const override { return ZDataSource::GetUnitName(); }
    UnitType GetBaseUnit() const override { return ZDataSource::GetBaseUnit(); }
    UnitType GetUnit() const override { return ZDataSource::GetUnit(); }
    void SetUnit(UnitType unit) override { ZDataSource::SetUnit(unit); }
    void SetCustomUnitString(const QString& text, bool flag) override
    {
        ZDataSource::SetCustomUnitString(text, flag);
    }
    void GetAvailableUnits(QList<UnitChoice>& units) const override { ZDataSource::GetAvailableUnits(units); }
    void SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit, bool flag) override
    {
        ZDataSource::SetGenericTypeAndBaseUnit(genericType, baseUnit, setUnit, flag);
    }
    void SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag) override
    {
        ZDataSource::SetGenericTypeWithCustomUnit(genericType, text, flag);
    }
    void SetNumberFormatter(const ZNumberFormatter& formatter) override
    {
        ZDataSource::SetNumberFormatter(formatter);
    }
    ZNumberFormatter GetNumberFormatter() const override { return ZDataSource::GetNumberFormatter(); }
    int32_t IncrementUsageCount() override { return ZDataSource::IncrementUsageCount(); }
    int32_t DecrementUsageCount() override { return ZDataSource::DecrementUsageCount(); }
    int32_t GetUsageCount() const override { return ZDataSource::GetUsageCount(); }
    double GetDefaultAccuracy() const override { return ZDataSource::GetDefaultAccuracy(); }
    void SetDefaultAccuracy(double accuracy) override { ZDataSource::SetDefaultAccuracy(accuracy); }
    double GetDefaultMinimumDisplayValue() const override
    {
        return ZDataSource::GetDefaultMinimumDisplayValue();
    }
    void SetDefaultMinimumDisplayValue(double value) override
    {
        ZDataSource::SetDefaultMinimumDisplayValue(value);
    }
    double GetDefaultMaximumDisplayValue() const override
    {
        return ZDataSource::GetDefaultMaximumDisplayValue();
    }
    void SetDefaultMaximumDisplayValue(double value) override
    {
        ZDataSource::SetDefaultMaximumDisplayValue(value);
    }
    void ResetDisplayRangeAndAccuracy() override { ZDataSource::ResetDisplayRangeAndAccuracy(); }
    int32_t GetAccuracyType() const override { return ZDataSource::GetAccuracyType(); }
    void SetAccuracyType(int32_t type) override { ZDataSource::SetAccuracyType(type); }
    void SetMinAccuracy(double accuracy, int32_t type) override
    {
        ZDataSource::SetMinAccuracy(accuracy, type);
    }
    void SetMaxAccuracy(double accuracy, int32_t type) override
    {
        ZDataSource::SetMaxAccuracy(accuracy, type);
    }
    double GetMinAccuracy(int32_t type) const override { return ZDataSource::GetMinAccuracy(type); }
    double GetMaxAccuracy(int32_t type) const override { return ZDataSource::GetMaxAccuracy(type); }
    ZDataToken GetMinAccuracySourceToken() const override { return ZDataSource::GetMinAccuracySourceToken(); }
    void SetMinAccuracySourceToken(const ZDataToken& token) override
    {
        ZDataSource::SetMinAccuracySourceToken(token);
    }
    ZDataToken GetMaxAccuracySourceToken() const override { return ZDataSource::GetMaxAccuracySourceToken(); }
    void SetMaxAccuracySourceToken(const ZDataToken& token) override
    {
        ZDataSource::SetMaxAccuracySourceToken(token);
    }
    void OnAccuracyChanged() override { ZDataSource::OnAccuracyChanged(); }
    QUuid GetReplacementSourceID() const override { return ZDataSource::GetReplacementSourceID(); }
    QUuid GetReplacedSourceID() const override { return ZDataSource::GetReplacedSourceID(); }
    bool GetUsePreferredColor() const override { return ZDataSource::GetUsePreferredColor(); }
    void SetUsePreferredColor(bool use) override { ZDataSource::SetUsePreferredColor(use); }
    ZColor GetPreferredColor() const override { return ZDataSource::GetPreferredColor(); }
    void SetPreferredColor(ZColor colour) override { ZDataSource::SetPreferredColor(colour); }
    void SetDataSetColor(const QUuid& id, ZColor colour) override
    {
        ZDataSource::SetDataSetColor(id, colour);
    }

    ZData::IDataSource* GetDataSourceInterface() override { return this; }

    void RaiseDataSourceTypeChanging(ZData::ZDataSourceTypeChangingArgs& args) override
    {
        RaiseIfHeard(this->DataSourceTypeChanging, args);
    }
    void RaiseDataSourceDeleted(ZData::ZDataSourceDeletedEventArgs& args) override
    {
        RaiseIfHeard(this->DataSourceDeleted, args);
    }
    void RaiseDataSourceUndeleted(ZData::ZDataSourceUndeletedEventArgs& args) override
    {
        RaiseIfHeard(this->DataSourceUndeleted, args);
    }
    void RaiseBaseUnitChanged(ZData::ZUnitChangedEventArgs& args) override
    {
        RaiseIfHeard(this->BaseUnitChanged, args);
    }
    void RaiseUnitChanged(ZData::ZUnitChangedEventArgs& args) override
    {
        RaiseIfHeard(this->UnitChanged, args);
    }
    void RaiseNumberFormatterChanged(ZData::ZNumberFormatterChangedEventArgs& args) override
    {
        RaiseIfHeard(this->NumberFormatterChanged, args);
    }
    void RaiseNameChanged(ZData::ZNameChangedEventArgs& args) override
    {
        RaiseIfHeard(this->NameChanged, args);
    }
    void RaiseVisibilityChanged(ZData::ZVisibilityChangedEventArgs& args) override
    {
        RaiseIfHeard(this->VisibilityChanged, args);
    }
    void RaiseNamingConventionChanged(ZData::ZNamingConventionEventArgs& args) override
    {
        RaiseIfHeard(this->NamingConventionChanged, args);
    }
    void RaiseShowUnitsChanged(ZData::ZMeasurementShowUnitsArgs& args) override
    {
        RaiseIfHeard(this->ShowUnitsChanged, args);
    }
    void RaiseShowMeasurementSymbolChanged(ZData::ZShowMeasurementSymbolArgs& args) override
    {
        RaiseIfHeard(this->ShowMeasurementSymbolChanged, args);
    }
    void RaiseDataSourceChanged() override
    {
        if (this->DataSourceChanged.HasHandlers()) {
            this->DataSourceChanged.Raise(*this);
        }
    }
    void RaiseErrorChanged(ZData::ZErrorChangedEventArgs& args) override
    {
        RaiseIfHeard(this->ErrorChanged, args);
    }

private:
    template <class Event, class Args> void RaiseIfHeard(Event& event, Args& args)
    {
        if (event.HasHandlers()) {
            event.Raise(*this, args);
        }
    }
};
