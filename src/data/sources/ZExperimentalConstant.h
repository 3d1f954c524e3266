#pragma once

#include "data/api/IExperimentalConstant.h"
#include "data/sources/ZSingleValueBinding.h"

#include <QDomElement>
#include <QUuid>

#include <cstdint>

// A named number with a unit that calculations use by its symbol: a built-in constant of the
// repository's table (its constant type) or one the user defined. Kind 100, data group 5.
class ZExperimentalConstant : public ZSingleValueBinding<ZData::IExperimentalConstant>
{
public:
    // For opening: null EUID, not user-defined, type 0.
    ZExperimentalConstant();
    ZExperimentalConstant(const QUuid& id, bool userDefined);
    ~ZExperimentalConstant() override;

    int32_t GetDataSourceType() const override { return DataMeasSourceType::ExperimentalConstant; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::SingleValue; }
    int32_t GetDataType() const override { return DataSourceDataType::Numbers; }
    bool IsUserDefined() const override { return mIsUserDefined; }
    int32_t GetConstantType() const override { return mConstantType; }
    int32_t GetDataGroup() const override { return DataGroup::ExperimentalConstants; }
    bool IsPlainCalculation() const override { return true; }
    // Stored names hold for a constant of the user and for one whose type has no built-in template.
    bool GetStoredNamesPreference(bool& preferStored) const override;
    bool AcceptsCustomUnit() const override { return false; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return false; }
    bool AcceptsBaseUnitChange() const override { return false; }
    bool HoldsSeries() const override { return false; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return false; }
    bool IsCalculated() const override { return false; }
    double GetResolution() const override { return 1e-8; }

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // Written by the repository when it creates a built-in constant.
    int32_t mConstantType = 0;

private:
    bool mIsUserDefined = false;
};
