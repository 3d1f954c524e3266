// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"

uint32_t ZDataSetFullReplayAccess::GetFullCount() const
{ return 17; }

uint32_t ZDataSetFullReplayAccess::GetText(uint32_t index, ZStoredString& out) const
{ return 17; }

uint32_t ZDataSetFullReplayAccess::GetValue(uint32_t index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSetFullReplayAccess::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{ return 17; }

uint32_t ZDataSetFullReplayAccess::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{ return 17; }

uint32_t ZDataSetFullReplayAccess::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSetFullReplayAccess::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSetFullReplayAccess::GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{ return 17; }

uint32_t ZDataSet::GetCount() const
{ return 17; }

uint32_t ZDataSet::GetRecordedCount() const
{ return 17; }

void ZDataSet::GetCounts(uint32_t& count, uint32_t& recorded) const
{}

uint32_t ZDataSet::GetText(uint32_t index, ZStoredString& out) const
{ return 17; }

uint32_t ZDataSet::GetValue(uint32_t index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{ return 17; }

uint32_t ZDataSet::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{ return 17; }

uint32_t ZDataSet::IsRangeEmpty(uint32_t first, uint32_t& n, bool& allEmpty) const
{ return 17; }

uint32_t ZDataSet::GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const
{ return 17; }

uint32_t ZDataSet::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetLastText(ZStoredString& out) const
{ return 17; }

uint32_t ZDataSet::GetLastValue(ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetLatestText(ZStoredString& out) const
{ return 17; }

uint32_t ZDataSet::GetLatestValue(ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetLiveValue(ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{ return 17; }

int ZDataSet::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{ return -1; }

int ZDataSet::FindIndexOfIndependentValue(const ZStoredValue& x) const
{ return -1; }

uint32_t ZDataSet::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetFullCount() const
{ return 17; }

uint32_t ZDataSet::GetValueCount(bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::ReadValue(uint32_t index, ZStoredValue& out, bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::ReadIndependentValue(uint32_t index, ZStoredValue& out, bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::ReadValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out, bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::ReadIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out, bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::ReadTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out, bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::ReadValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out, bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::GetLastValue(ZStoredValue& out, bool ignoreReplay) const
{ return 17; }

uint32_t ZDataSet::GetCompletedCount() const
{ return 17; }

uint32_t ZDataSet::GetCompletedValue(uint32_t index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetCompletedLastValue(ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetCompletedValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{ return 17; }

uint32_t ZDataSet::GetCompletedIndependentValue(uint32_t index, ZStoredValue& out) const
{ return 17; }

uint32_t ZDataSet::GetCompletedIndependentValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{ return 17; }

uint32_t ZDataSet::GetCompletedValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{ return 17; }

int ZDataSet::FindIndexAtTime(const ZStoredValue& x) const
{ return -1; }

uint32_t ZDataSet::GetBase64Block(uint32_t first, uint32_t n, uint32_t maxPreview, bool withIndependent, char** out) const
{ return 17; }
