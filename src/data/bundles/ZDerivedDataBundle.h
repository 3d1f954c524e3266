#pragma once

#include "core/ids/SharedEnums.h"
#include "data/bundles/ZDataBundle.h"

#include <cstdint>
#include <vector>

// A bundle whose rows are made from other data (a spectrum, a histogram, a fitted curve): it
// implements Interface, a two-axis bundle interface, and refuses what would edit its rows. Edits answer
// InvalidOperation, the questions about edits false; nothing is changed and nothing is logged.
template <class Interface> class ZDerivedDataBundle : public ZDataBundle, public Interface
{
public:
    // What the editing operations answer.
    static constexpr uint32_t kRefused = DataErrorCode::InvalidOperation;

    explicit ZDerivedDataBundle(ZData::IDataBundleOwner* owner) : ZDataBundle(owner) {}

    uint32_t LookupDependentValue(const ZStoredValue&, ZStoredValue&) const override { return kRefused; }
    void RequestInterpolation(int32_t, const ZStoredValue&, uint32_t) override {}
    using ZDataBundle::RequestInterpolation;
    void CancelInterpolation() override {}
    uint32_t ExcludeSelectedData() override { return kRefused; }
    using ZDataBundle::ExcludeSelectedData;
    uint32_t UndoLastExclusion() override { return kRefused; }
    bool CanModifyInputData() const override { return false; }
    bool HasNoParameterInput() const override { return false; }
    bool HasExcludedData() const override { return false; }
    bool HasExcludedSelection() const override { return false; }
    bool HasIncludedSelectedData() const override { return false; }
    uint32_t IncludeSelectedData() override { return kRefused; }
    uint32_t IncludeAllData() override { return kRefused; }
    uint32_t DeleteSelectedData() override { return kRefused; }
    uint32_t DeleteExcludedData() override { return kRefused; }
    uint32_t DeleteExcludedSelectedData() override { return kRefused; }
    uint32_t UndoLastDeletion() override { return kRefused; }
    void CreatePredictionDataSet() override {}
    uint32_t AddPoint(const ZStoredValue&, const ZStoredValue&) override { return kRefused; }
    uint32_t AddPoints(const std::vector<ZStoredValue>&, const std::vector<ZStoredValue>&) override
    {
        return kRefused;
    }
    uint32_t UndoAddPoints() override { return kRefused; }
    uint32_t DeletePredictionDataSet() override { return kRefused; }
    void UndoDeletePredictionDataSet() override {}
    uint32_t GetLatestDataPoint(ZStoredValue&, ZStoredValue&) const override { return kRefused; }
};
