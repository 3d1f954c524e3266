#pragma once

#include "data/measurements/ZUserEnteredDataMeasurement.h"

#include <QUuid>

#include <cstdint>

// The measurement a block program writes its outputs into: typed-in data in every respect, but a
// type of its own (1013) so that imports, views and the repository can tell it apart. It is not
// user-defined, and while its auxiliary state is set it saves no data sets.
class ZSenseAndControlMeasurement : public ZUserEnteredDataMeasurement
{
public:
    // For opening: the rest comes from Open.
    ZSenseAndControlMeasurement();
    // Data sets follow the runs; user data type 1 stores numbers, any other type text.
    ZSenseAndControlMeasurement(const QUuid& euid, int32_t userDataType, int32_t independentType,
                                int32_t naturalIndependentType);
    ~ZSenseAndControlMeasurement() override;

    int32_t GetDataSourceType() const override { return DataMeasSourceType::SenseAndControl; }
    bool IsUserDefined() const override { return false; }
    bool GetAuxiliaryState() const override { return mAuxiliaryState; }
    void SetAuxiliaryState(bool state) override { mAuxiliaryState = state; }
    // While the auxiliary state is set the data sets are held back.
    bool SavesDataSets() const override { return !mAuxiliaryState; }

private:
    // Generic type and unit 0, and new data sets start empty.
    void ApplyOutputDefaults();

    bool mAuxiliaryState = false; // not saved
};
