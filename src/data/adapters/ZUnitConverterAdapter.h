#pragma once

#include "data/adapters/ZDataAdapter.h"
#include "data/analysis/ZUnitConverter.h"

// Shows a data set's values in another unit of the same group; values edited through it are converted
// back to the unit the data set stores. Texts are shown as stored; typed texts are converted.
class ZUnitConverterAdapter : public ZDataAdapter
{
public:
    static constexpr uint32_t kRank = 50;

    ZUnitConverterAdapter();
    explicit ZUnitConverterAdapter(uint32_t rank);

    ZUnitConverter& GetConverter() { return mConverter; }
    const ZUnitConverter& GetConverter() const { return mConverter; }
    // The data kind of the source behind the chain; 2 (text data) keeps typed texts as they are.
    void SetSourceDataKind(int32_t kind) { mSourceDataKind = kind; }
    int32_t GetSourceDataKind() const { return mSourceDataKind; }
    // Real values only: empty and imaginary values pass unchanged.
    void ToShown(ZStoredValue& value) const;
    void ToStored(ZStoredValue& value) const;

    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override;
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override;
    // The upstream's runs as they come in the stored unit, converted a block at a time otherwise.
    uint32_t VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const override;
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override;
    uint32_t GetLastValue(ZStoredValue& out) const override;
    uint32_t GetLatestValue(ZStoredValue& out) const override;
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override;
    void TransformValue(ZStoredValue& value) const override;
    int FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const override;

    uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                  const ZStoredString& text) override;
    uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                            const ZStoredValue& dependent) override;
    uint32_t SetDataAtIndependentValue(const ZStoredValue& independent,
                                       const ZStoredValue& dependent) override;
    uint32_t AppendStringValue(const ZStoredValue& independent, const ZStoredString& text) override;
    uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent) override;
    uint32_t AppendData(const std::vector<ZStoredValue>& independent,
                        const std::vector<ZStoredValue>& dependent) override;
    uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                    const std::vector<ZStoredValue>& dependent) override;
    uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                     const ZStoredString& text) override;
    uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                               const ZStoredValue& dependent) override;
    uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                         const std::vector<ZStoredValue>& dependent) override;
    uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent) override;

    ZDataAdapter* Clone() const override;
    int32_t GetAdapterType() const override { return DataAdapterType::UnitConverter; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override;
    bool IsChainOwned() const override { return true; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // The typed text in the stored unit, with as many decimals as were typed or the result needs.
    ZStoredString ConvertTextToStored(const ZStoredString& text);

private:
    // A copy of the values in the stored unit; the caller's vector is left as it was.
    std::vector<ZStoredValue> ToStored(const std::vector<ZStoredValue>& values) const;

    ZUnitConverter mConverter;
    int32_t mSourceDataKind = 0;
};
