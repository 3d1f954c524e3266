/*
 * Joins an interface and an implementation that declare the same operations separately, so that
 * one object answers both callers holding the interface and code holding the base. A call enters
 * here, runs Base's version, and a change that Base announces comes back up through a virtual
 * raise operation to an event of the interface. The template adds no data of its own. Over plain
 * ZDataSource it stays abstract, because queries such as GetDataSourceType, AcceptsCustomUnit and
 * IsCalculated get no body here. Base is constructed first and destroyed last, so its constructor
 * and destructor cannot reach the raise operations below.
 */
#pragma once

#include "data/sources/ZDataSource.h"

// Binds a data-source interface to the implementation base: every interface operation that the base
// specifies forwards to it, and each raise operation raises the interface's event when it is heard.
// The concrete class derives from this and answers the per-class queries itself. Base is ZDataSource
// or an implementation base derived from it.
template <class Interface, class Base = ZDataSource> class ZDataSourceBinding : public Base, public Interface
{
public:
    using Base::Base;

    // The Base:: prefix here and in the forwards below switches off virtual dispatch; without it
    // the function would call itself without end. A signature change must be made in the interface
    // and in Base together, since override is satisfied by a match in either one and would not
    // report that the other has drifted apart.
    bool Save(QDomElement& element) override { return Base::Save(element); }
    bool Open(const QDomElement& element) override { return Base::Open(element); }
    ZDataToken GetDataToken() const override { return Base::GetDataToken(); }
    QUuid GetEUID() const override { return Base::GetEUID(); }
    int32_t GetGenericType() const override { return Base::GetGenericType(); }
    // ZDataSource answers false. An override in an implementation base between it and this
    // template is picked up through Base::, while one in the concrete class replaces this forward
    // altogether.
    bool IsUserDefined() const override { return Base::IsUserDefined(); }
    bool IsVisible() const override { return Base::IsVisible(); }
    void SetVisible(bool visible) override { Base::SetVisible(visible); }
    // Not virtual in ZDataSource, so over that base the override applies to the interface's
    // declaration alone. Code holding a ZDataSource pointer calls the base version directly and
    // would bypass a further override in the concrete class. The same holds for IsMasterTimeBase,
    // SetHidden and the two replacement ids.
    bool IsHidden() const override { return Base::IsHidden(); }
    bool IsMasterTimeBase() const override { return Base::IsMasterTimeBase(); }
    bool SetHidden(bool hidden) override { return Base::SetHidden(hidden); }
    // Over ZDataSource this gives kNoDataGroup, 4095, unless a more derived class overrides it, so
    // a result of 0 does not mean "no group".
    int32_t GetDataGroup() const override { return Base::GetDataGroup(); }
    QString GetCustomGenMeasTypeString() const override { return Base::GetCustomGenMeasTypeString(); }
    bool SetCustomGenMeasTypeString(const QString& text) override
    {
        return Base::SetCustomGenMeasTypeString(text);
    }
    QString GetName(int32_t kind, uint32_t flags) const override { return Base::GetName(kind, flags); }
    QString GetGenericTypeName() const override { return Base::GetGenericTypeName(); }
    QString GetMeasurementName() const override { return Base::GetMeasurementName(); }
    QString GetLongName() const override { return Base::GetLongName(); }
    // ZDataSource builds the display name by calling the virtual GetLongName, so a concrete class
    // that overrides only GetLongName changes both results. The short and symbol display names
    // work the same way.
    QString GetDisplayLongName() const override { return Base::GetDisplayLongName(); }
    void SetLongName(const QString& name) override { Base::SetLongName(name); }
    QString GetShortName() const override { return Base::GetShortName(); }
    QString GetDisplayShortName() const override { return Base::GetDisplayShortName(); }
    void SetShortName(const QString& name) override { Base::SetShortName(name); }
    QString GetSymbolName() const override { return Base::GetSymbolName(); }
    QString GetDisplaySymbolName() const override { return Base::GetDisplaySymbolName(); }
    void SetSymbolName(const QString& name) override { Base::SetSymbolName(name); }
    void SetShowMeasurementSymbol(bool show) override { Base::SetShowMeasurementSymbol(show); }
    bool GetShowMeasurementSymbol() const override { return Base::GetShowMeasurementSymbol(); }
    QString GetChannelLabel() const override { return Base::GetChannelLabel(); }
    bool GetShowChannelLabel() const override { return Base::GetShowChannelLabel(); }
    // ZDataSource ignores the value, and its getters keep answering an empty label and false. A
    // source with channel labels has to override the setter and the getters together.
    void SetShowChannelLabel(bool show) override { Base::SetShowChannelLabel(show); }
    int32_t GetNamingConvention() const override { return Base::GetNamingConvention(); }
    void SetNamingConvention(int32_t convention) override { Base::SetNamingConvention(convention); }
    void SetShowUnits(bool show) override { Base::SetShowUnits(show); }
    bool GetShowUnits() const override { return Base::GetShowUnits(); }
    QString GetUnitName() const override { return Base::GetUnitName(); }
    UnitType GetBaseUnit() const override { return Base::GetBaseUnit(); }
    UnitType GetUnit() const override { return Base::GetUnit(); }
    void SetUnit(UnitType unit) override { Base::SetUnit(unit); }
    void SetCustomUnitString(const QString& text, bool flag) override
    {
        Base::SetCustomUnitString(text, flag);
    }
    void GetAvailableUnits(QList<UnitChoice>& units) const override { Base::GetAvailableUnits(units); }
    // The two trailing flags have the same type, so swapping setUnit and flag compiles without
    // complaint. The base's Apply variants, which skip the acceptance checks, get no forward here.
    void SetGenericTypeAndBaseUnit(int32_t genericType, UnitType baseUnit, bool setUnit, bool flag) override
    {
        Base::SetGenericTypeAndBaseUnit(genericType, baseUnit, setUnit, flag);
    }
    void SetGenericTypeWithCustomUnit(int32_t genericType, const QString& text, bool flag) override
    {
        Base::SetGenericTypeWithCustomUnit(genericType, text, flag);
    }
    void SetNumberFormatter(const ZNumberFormatter& formatter) override
    {
        Base::SetNumberFormatter(formatter);
    }
    ZNumberFormatter GetNumberFormatter() const override { return Base::GetNumberFormatter(); }
    int32_t IncrementUsageCount() override { return Base::IncrementUsageCount(); }
    int32_t DecrementUsageCount() override { return Base::DecrementUsageCount(); }
    int32_t GetUsageCount() const override { return Base::GetUsageCount(); }
    double GetDefaultAccuracy() const override { return Base::GetDefaultAccuracy(); }
    void SetDefaultAccuracy(double accuracy) override { Base::SetDefaultAccuracy(accuracy); }
    double GetDefaultMinimumDisplayValue() const override { return Base::GetDefaultMinimumDisplayValue(); }
    // ZDataSource stores each bound on its own, without comparing it to the other and without
    // raising an event. Moving the default range from 0..10 to 20..30 can therefore set either
    // bound first, but passes through 20..10 or 0..30 on the way.
    void SetDefaultMinimumDisplayValue(double value) override { Base::SetDefaultMinimumDisplayValue(value); }
    double GetDefaultMaximumDisplayValue() const override { return Base::GetDefaultMaximumDisplayValue(); }
    void SetDefaultMaximumDisplayValue(double value) override { Base::SetDefaultMaximumDisplayValue(value); }
    void ResetDisplayRangeAndAccuracy() override { Base::ResetDisplayRangeAndAccuracy(); }
    int32_t GetAccuracyType() const override { return Base::GetAccuracyType(); }
    void SetAccuracyType(int32_t type) override { Base::SetAccuracyType(type); }
    // The accuracy comes first and the type second. Both are numeric and convert silently:
    // SetMinAccuracy(1, 0.5) would mean accuracy 1.0 for type 0.
    void SetMinAccuracy(double accuracy, int32_t type) override { Base::SetMinAccuracy(accuracy, type); }
    void SetMaxAccuracy(double accuracy, int32_t type) override { Base::SetMaxAccuracy(accuracy, type); }
    double GetMinAccuracy(int32_t type) const override { return Base::GetMinAccuracy(type); }
    double GetMaxAccuracy(int32_t type) const override { return Base::GetMaxAccuracy(type); }
    ZDataToken GetMinAccuracySourceToken() const override { return Base::GetMinAccuracySourceToken(); }
    void SetMinAccuracySourceToken(const ZDataToken& token) override
    {
        Base::SetMinAccuracySourceToken(token);
    }
    ZDataToken GetMaxAccuracySourceToken() const override { return Base::GetMaxAccuracySourceToken(); }
    void SetMaxAccuracySourceToken(const ZDataToken& token) override
    {
        Base::SetMaxAccuracySourceToken(token);
    }
    void OnAccuracyChanged() override { Base::OnAccuracyChanged(); }
    QUuid GetReplacementSourceID() const override { return Base::GetReplacementSourceID(); }
    QUuid GetReplacedSourceID() const override { return Base::GetReplacedSourceID(); }
    bool GetUsePreferredColor() const override { return Base::GetUsePreferredColor(); }
    // Independent of the colour itself in ZDataSource: setting a preferred colour does not turn
    // its use on, and turning the use off keeps the stored colour.
    void SetUsePreferredColor(bool use) override { Base::SetUsePreferredColor(use); }
    ZColor GetPreferredColor() const override { return Base::GetPreferredColor(); }
    void SetPreferredColor(ZColor colour) override { Base::SetPreferredColor(colour); }
    // Does nothing in ZDataSource; it has an effect only where a more derived class overrides it.
    void SetDataSetColor(const QUuid& id, ZColor colour) override { Base::SetDataSetColor(id, colour); }

    // The conversion of this requires Interface to derive from IDataSource, unambiguously. The
    // interface part lies at another address than the ZDataSource part, so code in the base must
    // get the pointer here and not by reinterpreting its own.
    ZData::IDataSource* GetDataSourceInterface() override { return this; }

    void RaiseDataSourceTypeChanging(ZData::ZDataSourceTypeChangingArgs& args) override
    {
        // The this-> is needed because the event belongs to a base that depends on a template
        // parameter, where the compiler does not look up plain names.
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
        // This event carries only the sender, so it repeats the subscriber check here;
        // RaiseIfHeard always passes an argument object as well.
        if (this->DataSourceChanged.HasHandlers()) {
            this->DataSourceChanged.Raise(*this);
        }
    }
    void RaiseErrorChanged(ZData::ZErrorChangedEventArgs& args) override
    {
        RaiseIfHeard(this->ErrorChanged, args);
    }

private:
    // Event and Args are deduced separately for each call, so one body serves events with
    // different argument types. The arguments go by reference: without subscribers they come back
    // unchanged, and a caller that reads them afterwards finds the values it put in.
    template <class Event, class Args> void RaiseIfHeard(Event& event, Args& args)
    {
        if (event.HasHandlers()) {
            event.Raise(*this, args);
        }
    }
};
