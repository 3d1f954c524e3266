#pragma once

#include "data/api/ICommonCalculationSource.h"
#include "data/sources/ZSingleValueBinding.h"

#include <QUuid>

#include <cstdint>

// A single value that a formula computes: the calculation manager binds the formula, and the source
// takes its value at binding and every new value the formula announces. Nobody else can set it. Kind 101.
class ZImmediateCalculation : public ZSingleValueBinding<ZData::IImmediateCalculation>
{
public:
    explicit ZImmediateCalculation(const QUuid& id);
    ~ZImmediateCalculation() override;

    // The repository's factory and Open make this class for kind 101.
    static void RegisterSourceClass();

    int32_t GetDataSourceType() const override { return DataMeasSourceType::ImmediateCalculation; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::SingleValue; }
    int32_t GetDataType() const override { return DataSourceDataType::Numbers; }
    bool IsUserDefined() const override { return false; }
    bool IsPlainCalculation() const override { return true; }
    bool GetStoredNamesPreference(bool&) const override { return false; }
    int32_t GetDataGroup() const override { return DataGroup::ImmediateCalculation; }
    bool GetShowChannelLabel() const override { return false; }
    void SetShowChannelLabel(bool) override {}
    bool AcceptsCustomUnit() const override { return true; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    bool HoldsSeries() const override { return false; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return false; }
    bool IsCalculated() const override { return true; }
    double GetResolution() const override { return 1e-8; }

    // The value is the formula's: every setter from outside is refused.
    int32_t SetValue(const ZStoredValue&) override { return DataErrorCode::DataIsReadOnly; }
    int32_t SetValueInCurrentUnit(const ZStoredValue&) override { return DataErrorCode::DataIsReadOnly; }
    int32_t SetValueInUnit(const ZStoredValue&, UnitType) override { return DataErrorCode::DataIsReadOnly; }
    ZData::ISingleValueDataSource* GetSingleValueInterface() override { return this; }

    // ---- ICommonCalculationSource ----
    // The two flags are not used here.
    void SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool updateNow,
                       bool keepSubscriptions) override;
    ZCalculationSupport::ICalculationExpression* GetExpression() const override { return mExpression; }
    bool RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType) override;
    void RaiseExpressionChanged() override;
    void SetSourceMarker(bool marker) override { mSourceMarker = marker; }
    bool GetSourceMarker() const override { return mSourceMarker; }

private:
    void OnValueChanged(ZCalculationSupport::ICalculationExpression& expression,
                        ZImmediateCalculationValueChangedEventArgs& args);
    void Unsubscribe();

    bool mSourceMarker = false;
    // Not owned; subscribed to its value notices while set.
    ZCalculationSupport::ICalculationExpression* mExpression = nullptr;
};
