#pragma once

#include "data/adapters/ZInvertingAdapter.h"

#include <memory>

// A fixed function of one value and its inverse. The base class is the null processor: it changes
// nothing and answers 12 (InvalidValue); one shared instance of it exists.
class ZQuickCalcProcessor
{
public:
    virtual ~ZQuickCalcProcessor() = default;
    virtual int32_t GetKind() const { return -1; }
    virtual uint32_t Apply(ZStoredValue& value) const;
    virtual uint32_t ApplyInverse(ZStoredValue& value) const;

    static ZQuickCalcProcessor& Null();
};

// Shows a measurement through a quick calculation (square, cube, root, reciprocal, negation, logarithm
// or a calibration); values edited through it are carried back to the stored values by the inverse.
class ZQuickCalcAdapter : public ZInvertingAdapter
{
public:
    static constexpr uint32_t kRank = 75;

    ZQuickCalcAdapter();
    ZQuickCalcAdapter(uint32_t rank, int32_t kind);
    ~ZQuickCalcAdapter() override;

    int32_t GetKind() const { return mKind; }
    // The name a bundle shows for a quick-calculated input.
    static QString BuildQuickCalcName(int32_t kind, const QString& sourceName, bool fullName);

    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    void TransformValue(ZStoredValue& value) const override;

    ZDataAdapter* Clone() const override;
    int32_t GetAdapterType() const override { return DataAdapterType::QuickCalc; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 1; }
    bool KeepsSourceQuantity() const override { return false; }
    void SetParameter1(const QVariant& value) override;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

protected:
    void ToStored(ZStoredValue& value) const override { mProcessor->ApplyInverse(value); }

private:
    void SetKind(int32_t kind);

    // The processor for mKind; the shared null processor when mOwned is empty.
    std::unique_ptr<ZQuickCalcProcessor> mOwned;
    ZQuickCalcProcessor* mProcessor;
    int32_t mKind = -1;
};
