#pragma once

#include "data/adapters/ZInvertingAdapter.h"

// Adds a constant to every value read: a user's offset, the undoing of a data set's zero offset, or the
// start time that turns relative times into absolute ones. Values edited through it have the constant
// taken off again, so that what is typed reads back as typed.
class ZAdapterOffset : public ZInvertingAdapter
{
public:
    static constexpr uint32_t kRank = 300;

    ZAdapterOffset();
    // type: Offset (a user's), OffsetB (a data set's zero offset undone) or OffsetC (absolute time).
    ZAdapterOffset(int32_t type, double offset);

    double GetOffset() const { return mOffset; }
    void SetOffset(double offset) { mOffset = offset; }
    // Pointer, the upstream data set's start time and the offset, for the bundle's debug dump.
    QString GetDebugText();

    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestText(ZStoredString& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    void TransformValue(ZStoredValue& value) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;
    int FindIndexOfIndependentValue(const ZStoredValue& x) const override;

    ZDataAdapter* Clone() const override;
    int32_t GetAdapterType() const override { return mOffsetType; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 1; }
    bool KeepsSourceQuantity() const override { return true; }
    void SetParameter1(const QVariant& value) override;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

protected:
    // The offset follows the upstream's start time, in whole seconds since the epoch.
    void OnStartTimeChanged(ZData::IDataRead& sender, ZData::ZDataStartTimeChangedEventArgs& args) override;
    // The value without the offset, as the data set stores it.
    void ToStored(ZStoredValue& value) const override { value.SubtractInPlace(mOffset); }

private:
    void AddTo(ZStoredValue& value) const;

    int32_t mOffsetType = DataAdapterType::Offset;
    double mOffset = 0.0;
};
