#pragma once

#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"

#include <QUuid>

#include <cstdint>
#include <vector>

namespace ZData {

class IDataInfo;

// Changes to the values of a data set. Each answers a DataErrorCode; a read-only data set refuses
// value edits with 3. Deletions, exclusions and inclusions hand out a record id that undoes them.
class IDataEdit
{
public:
    virtual ~IDataEdit() = default;
    virtual IDataInfo* GetDataInfo() = 0;
    // Modifies the point at index, or inserts one when no point is there.
    virtual uint32_t SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                          const ZStoredString& text) = 0;
    virtual uint32_t SetDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                    const ZStoredValue& dependent) = 0;
    // Modifies the point with that independent value, or inserts one at its sorted position.
    virtual uint32_t SetDataAtIndependentValue(const ZStoredValue& independent,
                                               const ZStoredValue& dependent) = 0;
    virtual uint32_t AppendStringValue(const ZStoredValue& independent, const ZStoredString& text) = 0;
    virtual uint32_t AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent) = 0;
    virtual uint32_t AppendData(const std::vector<ZStoredValue>& independent,
                                const std::vector<ZStoredValue>& dependent) = 0;
    virtual uint32_t InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                             const ZStoredString& text) = 0;
    virtual uint32_t InsertDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                       const ZStoredValue& dependent) = 0;
    virtual uint32_t InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent,
                                            const std::vector<ZStoredValue>& dependent) = 0;
    virtual uint32_t ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                             const ZStoredString& text) = 0;
    virtual uint32_t ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent,
                                       const ZStoredValue& dependent) = 0;
    // Overwrites from index on and appends what runs past the end.
    virtual uint32_t ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent,
                                 const std::vector<ZStoredValue>& dependent) = 0;
    virtual uint32_t ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent) = 0;
    // Empties values without removing points.
    virtual uint32_t ClearDataAtIndex(uint32_t index) = 0;
    virtual uint32_t ClearDataRangeAtIndex(uint32_t first, uint32_t last) = 0;
    virtual uint32_t ClearData() = 0;
    virtual uint32_t DeleteDataAtIndex(uint32_t index) = 0;
    virtual uint32_t DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable) = 0;
    virtual uint32_t RecoverDeletedDataBlock(const QUuid& id) = 0;
    virtual uint32_t ExcludeData(QUuid& id, uint32_t first, uint32_t last) = 0;
    virtual uint32_t IncludeData(QUuid& id, uint32_t first, uint32_t last) = 0;
    virtual uint32_t RecoverExcludedData(const QUuid& id) = 0;
};

} // namespace ZData
