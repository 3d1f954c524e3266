#pragma once

#include "core/numerics/ZCalcSmoothingKernel.h"
#include "data/adapters/ZDataAdapter.h"

#include <QMutex>

// Smooths the values read with a Savitzky-Golay filter (degree 4) over a window of neighbouring values,
// the same filter the calculation language's smooth() uses. Texts, independent values and edits pass
// unchanged. Reads lock the adapter, so that the window and its cache of upstream values stay whole.
class ZSmoothAdapter : public ZDataAdapter
{
public:
    static constexpr uint32_t kDefaultCount = 5;

    explicit ZSmoothAdapter(uint32_t rank);
    ZSmoothAdapter(uint32_t rank, uint32_t count);
    ~ZSmoothAdapter() override;

    // 0 and 1 are ignored; an even count is made odd.
    void SetCount(uint32_t count);
    uint32_t GetWindowCount() const { return mCount; }

    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;

    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Smooth; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 1; }
    bool KeepsSourceQuantity() const override { return false; }
    void SetParameter1(const QVariant& value) override;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    // A new upstream holds other values: the cache is emptied.
    void SetUpstreamAdapter(ZDataAdapter* upstream) override;

protected:
    // Widens the changed range by the half window: smoothed values that far away changed too.
    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args) override;

private:
    // Under mMutex: the smoothed value at index of count values, its neighbours read through the window
    // cache; the upstream's error code when they cannot be read (value left as it is).
    uint32_t SmoothLocked(uint32_t index, uint32_t count, ZStoredValue& value) const;

    uint32_t mCount = kDefaultCount;
    uint32_t mHalfCount = kDefaultCount >> 1;
    mutable QMutex mMutex;
    // Both touched only under mMutex.
    mutable ZCalcSmoothingKernel mSmoother;
    mutable ZCalcValueWindow mWindowCache;
    // Scratch for the upstream block of a GetValues; kept to spare an allocation per read.
    mutable std::vector<ZStoredValue> mBlock;
};
