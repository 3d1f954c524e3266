// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"

uint32_t ZDataSet::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredString& text)
{ return 17; }

uint32_t ZDataSet::SetDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent)
{ return 17; }

uint32_t ZDataSet::SetDataAtIndependentValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{ return 17; }

uint32_t ZDataSet::AppendStringValue(const ZStoredValue& independent, const ZStoredString& text)
{ return 17; }

uint32_t ZDataSet::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent)
{ return 17; }

uint32_t ZDataSet::AppendData(const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent)
{ return 17; }

uint32_t ZDataSet::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredString& text)
{ return 17; }

uint32_t ZDataSet::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent)
{ return 17; }

uint32_t ZDataSet::InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent)
{ return 17; }

uint32_t ZDataSet::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredString& text)
{ return 17; }

uint32_t ZDataSet::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent)
{ return 17; }

uint32_t ZDataSet::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent)
{ return 17; }

uint32_t ZDataSet::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent)
{ return 17; }

uint32_t ZDataSet::ClearDataAtIndex(uint32_t index)
{ return 17; }

uint32_t ZDataSet::ClearDataRangeAtIndex(uint32_t first, uint32_t last)
{ return 17; }

uint32_t ZDataSet::ClearData()
{ return 17; }

uint32_t ZDataSet::DeleteDataAtIndex(uint32_t index)
{ return 17; }

uint32_t ZDataSet::SetStringDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredString& text, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::SetDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::SetDataAtIndependentValue(const ZStoredValue& independent, const ZStoredValue& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::AppendStringValue(const ZStoredValue& independent, const ZStoredString& text, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::AppendValue(const ZStoredValue& independent, const ZStoredValue& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::AppendData(const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::InsertStringDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredString& text, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::InsertDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::InsertDataBlockAtIndex(uint32_t index, const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ModifyStringDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredString& text, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ModifyDataAtIndex(uint32_t index, const ZStoredValue& independent, const ZStoredValue& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ReplaceData(uint32_t index, const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent, bool replaceTail, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ReplaceDependentData(uint32_t index, const std::vector<ZStoredValue>& dependent, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ClearDataAtIndex(uint32_t index, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ClearDataRangeAtIndex(uint32_t first, uint32_t last, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::DeleteDataAtIndex(uint32_t index, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ReplaceAllData(const std::vector<ZStoredValue>& independent, const std::vector<ZStoredValue>& dependent)
{ return 17; }
