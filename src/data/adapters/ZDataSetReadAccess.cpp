/*
 * Forwards the reads of a data-set adapter to its ZDataSet, with one class for each of three views
 * of the same data. The base class passes calls straight through; the derived classes override the
 * reads that differ in their view and inherit the rest, so a read they leave alone answers as the
 * plain view does. The shared state is the mDataSet pointer, which ForgetDataSet clears when the
 * set goes away. It is tested at each call and then used without a lock, so clearing it must not
 * overlap a running read.
 */
#include "data/adapters/ZDataSetReadAccess.h"

#include "core/ids/SharedEnums.h"
#include "data/sets/ZDataSet.h"

namespace {

// Held as a uint32_t so that both branches of the conditional expressions below have one type.
constexpr uint32_t kNoConnection = DataErrorCode::NoDataConnection;

} // namespace

// ---- kind 0: the data set's own reads ----

ZData::IDataInfo* ZDataSetReadAccess::GetDataInfo()
{
    // Null is a regular answer here, so callers have to test the result before using it.
    return mDataSet != nullptr ? mDataSet->GetDataInfo() : nullptr;
}

uint32_t ZDataSetReadAccess::GetCount() const
{
    return mDataSet != nullptr ? mDataSet->GetCount() : 0;
}

uint32_t ZDataSetReadAccess::GetRecordedCount() const
{
    return mDataSet != nullptr ? mDataSet->GetRecordedCount() : 0;
}

void ZDataSetReadAccess::GetCounts(uint32_t& count, uint32_t& recorded) const
{
    // Zeroed first because this method has no error code to report: without a set the caller still
    // gets defined counts.
    count = 0;
    recorded = 0;
    if (mDataSet != nullptr) {
        mDataSet->GetCounts(count, recorded);
    }
}

uint32_t ZDataSetReadAccess::GetText(uint32_t index, ZStoredString& out) const
{
    return mDataSet != nullptr ? mDataSet->GetText(index, out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetValue(uint32_t index, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetValue(index, out) : kNoConnection;
}

// n goes on by reference, so the set can change it; without a set it keeps the caller's value and
// out stays untouched.
uint32_t ZDataSetReadAccess::GetTexts(uint32_t first, uint32_t& n, std::vector<ZStoredString>& out) const
{
    return mDataSet != nullptr ? mDataSet->GetTexts(first, n, out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return mDataSet != nullptr ? mDataSet->GetValues(first, n, out) : kNoConnection;
}

// Serves the three kinds without an override, since the access kind picks the route. The derived
// classes take part through GetValues and GetAccessKind, so a new view has to override both.
uint32_t ZDataSetReadAccess::VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const
{
    if (mDataSet == nullptr) {
        return kNoConnection;
    }
    // The direct route bypasses this object's GetValues; a derived kind sent this way would visit
    // the plain view's values instead of its own.
    if (GetAccessKind() == kPlain) {
        return mDataSet->VisitValues(first, n, visit);
    }
    return ZData::VisitValuesInBlocks(first, n, visit,
                                      [this](uint32_t from, uint32_t& got, std::vector<ZStoredValue>& out) {
                                          // GetValues is virtual, so this call lands in the
                                          // override of the actual class and the blocks hold
                                          // completed or full values.
                                          return GetValues(from, got, out);
                                      });
}

uint32_t ZDataSetReadAccess::GetTextAtIndependent(const ZStoredValue& x, int& index, ZStoredString& out) const
{
    return mDataSet != nullptr ? mDataSet->GetTextAtIndependent(x, index, out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetValueAtIndependent(x, index, out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetLastText(ZStoredString& out) const
{
    return mDataSet != nullptr ? mDataSet->GetLastText(out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetLastValue(ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetLastValue(out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetLatestText(ZStoredString& out) const
{
    return mDataSet != nullptr ? mDataSet->GetLatestText(out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetLatestValue(ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetLatestValue(out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->EvaluateAt(input, out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetIndependentValue(index, out) : kNoConnection;
}

uint32_t ZDataSetReadAccess::GetIndependentValues(uint32_t first, uint32_t& n,
                                                  std::vector<ZStoredValue>& out) const
{
    return mDataSet != nullptr ? mDataSet->GetIndependentValues(first, n, out) : kNoConnection;
}

int ZDataSetReadAccess::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    // An index leaves no room for an error code, so a missing set looks the same to the caller as
    // a failed search.
    return mDataSet != nullptr ? mDataSet->FindIndex(x, roundUp, mustExist) : -1;
}

int ZDataSetReadAccess::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    return mDataSet != nullptr ? mDataSet->FindIndexOfIndependentValue(x) : -1;
}

uint32_t ZDataSetReadAccess::GetElapsedIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetElapsedIndependentValue(index, out) : kNoConnection;
}

// ---- kind 1: the completed part ----

uint32_t ZCompletedBufferAccess::GetCount() const
{
    return mDataSet != nullptr ? mDataSet->GetCompletedCount() : 0;
}

// The set has separate completed reads; this class maps the common names onto them and passes
// index and n on unshifted.
uint32_t ZCompletedBufferAccess::GetValue(uint32_t index, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetCompletedValue(index, out) : kNoConnection;
}

uint32_t ZCompletedBufferAccess::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    return mDataSet != nullptr ? mDataSet->GetCompletedValues(first, n, out) : kNoConnection;
}

uint32_t ZCompletedBufferAccess::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                       ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetCompletedValueAtIndependent(x, index, out) : kNoConnection;
}

uint32_t ZCompletedBufferAccess::GetLastValue(ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetCompletedLastValue(out) : kNoConnection;
}

uint32_t ZCompletedBufferAccess::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetCompletedIndependentValue(index, out) : kNoConnection;
}

uint32_t ZCompletedBufferAccess::GetIndependentValues(uint32_t first, uint32_t& n,
                                                      std::vector<ZStoredValue>& out) const
{
    return mDataSet != nullptr ? mDataSet->GetCompletedIndependentValues(first, n, out) : kNoConnection;
}

// ---- kind 2: every stored value ----

uint32_t ZFullReplayDataAccess::GetCount() const
{
    return mDataSet != nullptr ? mDataSet->GetFullCount() : 0;
}

uint32_t ZFullReplayDataAccess::GetValue(uint32_t index, ZStoredValue& out) const
{
    // The base class calls GetValue on the set, while this view calls ReadValue with a final true.
    // GetLastValue and the two index searches below likewise add a true that the base class's
    // calls do not have.
    return mDataSet != nullptr ? mDataSet->ReadValue(index, out, true) : kNoConnection;
}

uint32_t ZFullReplayDataAccess::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    // The set's full-replay access object does the work here and in the independent-value reads
    // below. Its pointer is used unchecked, so a live set has to supply one, and it must not route
    // back to this class, or the call would never end.
    return mDataSet != nullptr ? mDataSet->GetFullReplayAccess()->GetValues(first, n, out) : kNoConnection;
}

uint32_t ZFullReplayDataAccess::GetValueAtIndependent(const ZStoredValue& x, int& index,
                                                      ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetFullReplayAccess()->GetValueAtIndependent(x, index, out)
                               : kNoConnection;
}

uint32_t ZFullReplayDataAccess::GetLastValue(ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetLastValue(out, true) : kNoConnection;
}

uint32_t ZFullReplayDataAccess::GetIndependentValue(uint32_t index, ZStoredValue& out) const
{
    return mDataSet != nullptr ? mDataSet->GetFullReplayAccess()->GetIndependentValue(index, out)
                               : kNoConnection;
}

uint32_t ZFullReplayDataAccess::GetIndependentValues(uint32_t first, uint32_t& n,
                                                     std::vector<ZStoredValue>& out) const
{
    return mDataSet != nullptr ? mDataSet->GetFullReplayAccess()->GetIndependentValues(first, n, out)
                               : kNoConnection;
}

// Overridden together with the reads so that an index found past a replay's limit belongs to the
// same view that GetValue and GetCount use.
int ZFullReplayDataAccess::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist) const
{
    return mDataSet != nullptr ? mDataSet->FindIndex(x, roundUp, mustExist, true) : -1;
}

int ZFullReplayDataAccess::FindIndexOfIndependentValue(const ZStoredValue& x) const
{
    return mDataSet != nullptr ? mDataSet->FindIndexOfIndependentValue(x, true) : -1;
}
