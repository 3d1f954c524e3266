#pragma once

#include "data/api/IDataBundle1D.h"
#include "data/bundles/ZDataBundle.h"

class ZNearestDataPoint;

// The bundle of exactly one input: from construction to destruction its input list holds one input,
// made unconnected here and connected by the creator through SetInputSource or SetInputMeasurement.
// It gains and loses no inputs, batches no input changes and keeps no selections.
class ZDataBundle1D : public ZDataBundle, public ZData::IDataBundle1D
{
public:
    explicit ZDataBundle1D(ZData::IDataBundleOwner* owner);
    ~ZDataBundle1D() override;

    // Makes the repository's one-input factory build this class.
    static void RegisterBundleClass();

    int32_t GetBundleType() const override { return 0; }
    ZDataInput* GetOnlyInput() const { return mInput; }

    // IDataBundle1D
    uint32_t GetCount() const override;
    uint32_t GetValues(uint32_t first, uint32_t& count, std::vector<ZStoredValue>& out) const override;
    uint32_t VisitValues(uint32_t first, uint32_t& count, const ZData::ValueVisitor& visit) const override;
    uint32_t GetLastValueText(ZStoredString& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    void SetInputAdapterOffset(uint32_t input, double offset) override;
    void Reserved() override {}
    void StopNearestPointSearch() override;

    // The one input stays.
    int32_t AddInput(const ZDataToken&) override { return -1; }
    void RemoveInput(uint32_t) override {}
    void BeginInputChanges() override {}
    void EndInputChanges(bool) override {}
    void SetInputDataSource(ZDataInput* input, ZData::IDataSource* source, const QUuid& dataSetId,
                            bool useIdAsGiven, bool raiseEvents, bool replaced, int32_t value) override;
    ZData::IDataMeasurement* GetOrCreateIndependentMeasurement(int32_t kind) override;

    // No selections: whatever the selection manager holds, the bundle neither makes, changes nor reports one.
    void SetSelectionScope(const QUuid&) override {}
    void UpdateSelection(uint32_t, const ZSelection&, bool) override {}
    void RemoveSelectionById(const QUuid&) override {}
    ZSelection GetInputSelection(uint32_t) override { return ZSelection(); }
    ZSelection GetInputSelectionInRange(uint32_t, const ZStoredValue&, const ZStoredValue&) override
    {
        return ZSelection();
    }
    ZSelection GetInputSelectionAt(uint32_t, uint32_t, uint32_t) override { return ZSelection(); }
    bool HasActiveSelection() override { return false; }
    bool InputHasSelectedData(uint32_t) const override { return false; }
    uint32_t GetInputSelectionCount(uint32_t) const override { return 0; }
    QVector<ZSelection> GetInputSelections(uint32_t) const override { return {}; }
    // The deferred selection tasks have nothing to mark.
    void ApplySelectionAdded(ZUpdateAlignedDataAttributeTaskArgs&) override {}
    void ApplySelectionUpdated(ZUpdateAlignedDataAttributeTaskArgs&) override {}
    void ApplySelectionActivated(ZUpdateAlignedDataAttributeTaskArgs&) override {}
    void ApplySelectionDeactivated(ZUpdateAlignedDataAttributeTaskArgs&) override {}
    void ApplySelectionRemoved(ZUpdateAlignedDataAttributeTaskArgs&) override {}

private:
    void OnNearestPointFound(ZData::IDataBundle& sender, ZData::ZFindNearestPointEventArgs& args);
    void RefreshOnlyInput();

    ZDataInput* mInput = nullptr;                   // the input list's one input; not owned
    ZNearestDataPoint* mNearestDataPoint = nullptr; // owned; made on the first stop request
};
