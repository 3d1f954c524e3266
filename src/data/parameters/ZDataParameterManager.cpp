/*
 * Keeps the parameters of runs and trials in two ZParameterGroup objects and routes each call to
 * the group that defines the parameter id, turning run and trial numbers into row keys on the way.
 * Beside the groups it holds mTrialRuns, an index from trial number to run numbers derived from
 * the stored values, and mParameterOrder, which fixes the order in which parameters are listed and
 * saved. Value changes come back through OnParameterValueChanged, which raises the public events
 * at once or queues them for a timer. CreateInstance has to run before GetInstance returns a
 * manager, and both groups are stored as XML by Save and Open.
 */
#include "data/parameters/ZDataParameterManager.h"

#include "core/ids/FixedIdentifiers.h"

#include <QDomDocument>
#include <QDomElement>

#include <atomic>

namespace {

// Null before CreateInstance and again after DestroyInstance. The atomic covers the pointer alone,
// not the members of the manager it points to.
std::atomic<ZDataParameterManager*> gManager{nullptr};

// One built-in parameter: the constructor takes its default name from here, and MakeGroup takes
// its group and attributes.
struct BuiltInParameter
{
    QUuid id;
    // Not unique: "!Number!" and "!Name!" occur for both runs and trials, so lookups go by id.
    const char* name;
    int32_t groupKind;
    // Bit flags handed to the group unchanged; 0x500 is 0x400 and 0x100 together.
    uint32_t attributes;
};

// In the order the groups receive them.
const BuiltInParameter kBuiltIns[] = {
    {FixedIds::kRunNumberParameterID, "!Number!", ZData::ParameterGroupKind::Run, 0x500},
    {FixedIds::kRunNameParameterID, "!Name!", ZData::ParameterGroupKind::Run, 0},
    {FixedIds::kRecordingStartParameterID, "!Recording Start!", ZData::ParameterGroupKind::Run, 0x100},
    {FixedIds::kStartTimeParameterID, "!Start Time!", ZData::ParameterGroupKind::Run, 0x100},
    {FixedIds::kStopTimeParameterID, "!Stop Time!", ZData::ParameterGroupKind::Run, 0x100},
    {FixedIds::kRatesParameterID, "!Rates!", ZData::ParameterGroupKind::Run, 0x100},
    {FixedIds::kModeParameterID, "!Mode!", ZData::ParameterGroupKind::Run, 0x100},
    {FixedIds::kTrialIDParameterID, "!TrialID!", ZData::ParameterGroupKind::Run, 0x200},
    {FixedIds::kRunCommentParameterID, "!RunComment!", ZData::ParameterGroupKind::Run, 0},
    {FixedIds::kTrialNumberParameterID, "!Number!", ZData::ParameterGroupKind::Trial, 0x500},
    {FixedIds::kTrialNameParameterID, "!Name!", ZData::ParameterGroupKind::Trial, 0},
};

// The display and storage order of the built-ins; "!TrialID!" is never listed.
const QUuid kBuiltInOrder[] = {
    FixedIds::kTrialNumberParameterID,    FixedIds::kTrialNameParameterID, FixedIds::kRunNumberParameterID,
    FixedIds::kRunNameParameterID,        FixedIds::kStartTimeParameterID, FixedIds::kStopTimeParameterID,
    FixedIds::kRecordingStartParameterID, FixedIds::kRatesParameterID,     FixedIds::kModeParameterID,
    FixedIds::kRunCommentParameterID,
};

// Numbers above 0x7FFFFFFF come out negative, so 0xFFFFFFFF becomes -1. RebuildTrialRuns casts
// back to uint32_t before it compares, which restores the original number.
QVector<int32_t> ToIntVector(const QList<uint32_t>& numbers)
{
    QVector<int32_t> result;
    result.reserve(numbers.size());
    for (uint32_t n : numbers) {
        result.append(static_cast<int32_t>(n));
    }
    return result;
}

} // namespace

const QUuid ZDataParameterManager::kMonitorRunId = FixedIds::kAutomaticDataSetID;

// Does nothing when a manager exists already. The pointer is stored before the groups are built,
// so GetInstance already returns the manager while CreateRunGroup and CreateTrialGroup run.
void ZDataParameterManager::CreateInstance()
{
    if (gManager.load() != nullptr) {
        return;
    }
    ZDataParameterManager* manager = new ZDataParameterManager;
    gManager.store(manager);
    manager->DeleteGroups();
    manager->CreateRunGroup();
    manager->CreateTrialGroup();
    manager->ResetParameterOrder();
}

ZDataParameterManager* ZDataParameterManager::GetInstance()
{
    return gManager.load();
}

// The exchange clears the pointer before the destructor runs, so GetInstance returns null during
// the teardown. A second call deletes null, which does nothing.
void ZDataParameterManager::DestroyInstance()
{
    delete gManager.exchange(nullptr);
}

// Fills mBuiltInNames but makes no groups. The names have to be there first, because MakeGroup
// reads them for each built-in it adds.
ZDataParameterManager::ZDataParameterManager()
{
    // Run built-ins in the order the names are first given, then the trial's.
    const QUuid nameOrder[] = {
        FixedIds::kRunNumberParameterID,      FixedIds::kRunNameParameterID,
        FixedIds::kStartTimeParameterID,      FixedIds::kStopTimeParameterID,
        FixedIds::kRecordingStartParameterID, FixedIds::kRatesParameterID,
        FixedIds::kModeParameterID,           FixedIds::kTrialIDParameterID,
        FixedIds::kRunCommentParameterID,     FixedIds::kTrialNumberParameterID,
        FixedIds::kTrialNameParameterID,
    };
    for (const QUuid& id : nameOrder) {
        // Matched by id, so each id in nameOrder picks up the one table entry that carries it,
        // even where two entries share a name.
        for (const BuiltInParameter& builtIn : kBuiltIns) {
            if (builtIn.id == id) {
                mBuiltInNames.insert(id, QString::fromLatin1(builtIn.name));
            }
        }
    }
    ResetParameterOrder();
    mEventTimer.AddHandler(MakeDelegate(this, &ZDataParameterManager::OnEventTimer));
}

// The groups go first, while the rest of the manager is still intact, because they hold a pointer
// to it and a name lookup that captures it. Value changes still waiting in mDeferredEvents are
// dropped without being raised.
ZDataParameterManager::~ZDataParameterManager()
{
    DeleteGroups();
    mBuiltInNames.clear();
    // Needs the same delegate that the constructor added.
    mEventTimer.RemoveHandler(MakeDelegate(this, &ZDataParameterManager::OnEventTimer));
    mEventTimer.Stop();
    mDeferredEvents.clear();
}

// Starts again with the built-ins alone: rows, user parameters and their places in the order are
// gone. Names given through SetBuiltInParameterName survive, because mBuiltInNames is left as it
// is and MakeGroup reads it again.
void ZDataParameterManager::Reset()
{
    DeleteGroups();
    CreateRunGroup();
    CreateTrialGroup();
    ResetParameterOrder();
}

void ZDataParameterManager::DeleteGroups()
{
    // Iterates over the addresses of the members, so that the reset below empties the members
    // themselves. The other methods take a null member as "no such group".
    for (std::unique_ptr<ZParameterGroup>* group : {&mRunGroup, &mTrialGroup}) {
        if (*group) {
            (*group)->ClearRows();
            (*group)->ClearParameters();
            group->reset();
        }
    }
}

// Keeps a group that exists, so a fresh one needs DeleteGroups first, as in Reset.
void ZDataParameterManager::CreateRunGroup()
{
    if (!mRunGroup) {
        mRunGroup = MakeGroup(ZData::ParameterGroupKind::Run);
    }
}

void ZDataParameterManager::CreateTrialGroup()
{
    if (!mTrialGroup) {
        mTrialGroup = MakeGroup(ZData::ParameterGroupKind::Trial);
    }
}

// Builds a group with the built-ins of its kind, in table order: nine for runs and two for trials.
std::unique_ptr<ZParameterGroup> ZDataParameterManager::MakeGroup(int32_t kind)
{
    auto group = std::make_unique<ZParameterGroup>(kind, this);
    // The lambda captures this, so the group must not outlive the manager. It reads mBuiltInNames
    // at the time of the call and so sees names that were changed after the group was made.
    group->SetBuiltInNameLookup([this](const QUuid& id) { return GetBuiltInParameterName(id); });
    for (const BuiltInParameter& builtIn : kBuiltIns) {
        if (builtIn.groupKind == kind) {
            // The name comes from mBuiltInNames rather than from the table, so a changed built-in
            // name carries over into a new group.
            group->AddParameter(builtIn.id, mBuiltInNames.value(builtIn.id), builtIn.attributes, false,
                                QVariant());
        }
    }
    return group;
}

// Keeps each id once, at the place where it was first added; adding it again does not move it.
void ZDataParameterManager::AppendToParameterOrder(const QUuid& id)
{
    if (!mParameterOrder.contains(id)) {
        mParameterOrder.append(id);
    }
}

// Drops the user parameters from the order and puts the ten listed built-ins back in front.
void ZDataParameterManager::ResetParameterOrder()
{
    mParameterOrder.clear();
    for (const QUuid& id : kBuiltInOrder) {
        mParameterOrder.append(id);
    }
    // Save starts at this index, so whatever is appended later counts as a user parameter. With
    // ten built-ins in the order, the first user parameter has index 10.
    mBuiltInCount = mParameterOrder.size();
}

// The trial group is asked first, so it would win if both groups defined the same id. Returns null
// when neither does, and the callers turn that into NoParameter.
ZParameterGroup* ZDataParameterManager::GroupOf(const QUuid& id) const
{
    if (mTrialGroup && mTrialGroup->HasParameter(id)) {
        return mTrialGroup.get();
    }
    if (mRunGroup && mRunGroup->HasParameter(id)) {
        return mRunGroup.get();
    }
    return nullptr;
}

// Returns 0 for "no number": when there is no group, when the value can't be read, and when the
// stored value doesn't convert to a number. Callers such as RebuildTrialRuns rely on 0 not being a
// real trial number.
uint32_t ZDataParameterManager::NumberOfRow(const ZParameterGroup* group, const QUuid& numberId,
                                            const QUuid& rowKey) const
{
    QVariant value;
    if (group == nullptr || group->GetValue(value, rowKey, numberId) != ZData::ParameterResult::Done) {
        return 0;
    }
    return value.toUInt();
}

void ZDataParameterManager::SetBuiltInParameterName(const QUuid& id, const QString& name)
{
    // Ids that are not built-ins are ignored, so the map keeps exactly the entries the constructor
    // made.
    if (mBuiltInNames.contains(id)) {
        mBuiltInNames.insert(id, name);
    }
}

// Gives an empty string for an id that is not a built-in.
QString ZDataParameterManager::GetBuiltInParameterName(const QUuid& id) const
{
    return mBuiltInNames.value(id);
}

// Raises ParameterNameChanged after the group has taken the new name, so handlers that query the
// manager see the new state and get the old name from the arguments. An unchanged name raises
// nothing and returns NoParameter, the same result as an unknown id.
int ZDataParameterManager::RenameParameter(const QUuid& id, const QString& name)
{
    ZParameterGroup* group = GroupOf(id);
    if (group == nullptr) {
        return ZData::ParameterResult::NoParameter;
    }
    QString oldName;
    uint32_t attributes = 0;
    // The old name has to be read before SetParameterName replaces it, both for the comparison and
    // for the event.
    group->GetParameterInfo(id, oldName, attributes);
    if (oldName == name) {
        return ZData::ParameterResult::NoParameter;
    }
    group->SetParameterName(id, name);
    ZData::ZDataParameterNameChangedEventArgs args(group->GetKind(), id, oldName, name);
    ParameterNameChanged.Raise(*this, args);
    return ZData::ParameterResult::Done;
}

int ZDataParameterManager::GetParameterName(const QUuid& id, QString& name) const
{
    const ZParameterGroup* group = GroupOf(id);
    if (group == nullptr) {
        return ZData::ParameterResult::NoParameter;
    }
    uint32_t attributes = 0;
    group->GetParameterInfo(id, name, attributes);
    return ZData::ParameterResult::Done;
}

// For an unknown id the kind is set to Both, while name and attributes keep what the caller passed
// in.
int ZDataParameterManager::GetParameterInfo(const QUuid& id, int32_t& kind, QString& name,
                                            uint32_t& attributes) const
{
    const ZParameterGroup* group = GroupOf(id);
    if (group == nullptr) {
        kind = ZData::ParameterGroupKind::Both;
        return ZData::ParameterResult::NoParameter;
    }
    kind = group->GetKind();
    group->GetParameterInfo(id, name, attributes);
    return ZData::ParameterResult::Done;
}

int ZDataParameterManager::GetParameterAttributes(const QUuid& id, uint32_t& attributes) const
{
    const ZParameterGroup* group = GroupOf(id);
    if (group == nullptr) {
        return ZData::ParameterResult::NoParameter;
    }
    QString name;
    group->GetParameterInfo(id, name, attributes);
    return ZData::ParameterResult::Done;
}

// Collects the defined ids first and then walks mParameterOrder, so the result follows the display
// order and not the order inside the groups. A defined id that is missing from the order is left
// out: of the nine run built-ins, "!TrialID!" is not returned.
int ZDataParameterManager::GetParameterIds(int32_t kind, QList<QUuid>& ids) const
{
    ids.clear();
    QList<QUuid> defined;
    if (mRunGroup && (kind == ZData::ParameterGroupKind::Run || kind == ZData::ParameterGroupKind::Both)) {
        mRunGroup->GetParameterIds(defined);
    }
    if (mTrialGroup &&
        (kind == ZData::ParameterGroupKind::Trial || kind == ZData::ParameterGroupKind::Both)) {
        // For Both, the run ids are in the list already, so the group has to add to the list and
        // not replace it.
        mTrialGroup->GetParameterIds(defined);
    }
    // Nothing defined is reported as NoRow, with ids left empty.
    if (defined.isEmpty()) {
        return ZData::ParameterResult::NoRow;
    }
    for (const QUuid& id : mParameterOrder) {
        if (defined.contains(id)) {
            ids.append(id);
        }
    }
    return ZData::ParameterResult::Done;
}

int ZDataParameterManager::GetParameterValueByNumber(const QUuid& id, uint32_t number, QVariant& value) const
{
    if (mTrialGroup && mTrialGroup->HasParameter(id)) {
        return GetTrialParameterValueByNumber(value, number, id);
    }
    // Everything the trial group doesn't define goes to the run group, including unknown ids, so
    // the result for those comes from the run side.
    return GetRunParameterValueByNumber(value, number, id);
}

int ZDataParameterManager::SetParameterValueByNumber(uint32_t number, const QUuid& id, const QVariant& value)
{
    return SetValueByNumber(number, id, value, false);
}

int ZDataParameterManager::SetParameterValueByNumberDeferred(uint32_t number, const QUuid& id,
                                                             const QVariant& value)
{
    return SetValueByNumber(number, id, value, true);
}

// Turns the number into a row key and passes false for force, so read-only parameters are refused
// here. SetParameterValue, which takes the row key itself, passes true and writes them.
int ZDataParameterManager::SetValueByNumber(uint32_t number, const QUuid& id, const QVariant& value,
                                            bool deferred)
{
    if (mTrialGroup && mTrialGroup->HasParameter(id)) {
        return SetTrialParameterValue(GetTrialId(number), id, value, false, deferred);
    }
    if (mRunGroup && mRunGroup->HasParameter(id)) {
        return SetRunParameterValue(GetRunId(number), id, value, false, deferred);
    }
    return ZData::ParameterResult::NoParameter;
}

int ZDataParameterManager::SetParameterPreset(const QUuid& id, const QUuid& presetKey, const QVariant& value)
{
    return SetPreset(id, presetKey, value, false);
}

int ZDataParameterManager::SetParameterPresetDeferred(const QUuid& id, const QUuid& presetKey,
                                                      const QVariant& value)
{
    return SetPreset(id, presetKey, value, true);
}

// Asks the run group first, unlike GroupOf, which starts with the trial group. The order matters
// just for an id defined in both.
int ZDataParameterManager::SetPreset(const QUuid& id, const QUuid& presetKey, const QVariant& value,
                                     bool deferred)
{
    if (mRunGroup && mRunGroup->HasParameter(id)) {
        return mRunGroup->SetPresetValue(id, presetKey, value, deferred);
    }
    if (mTrialGroup && mTrialGroup->HasParameter(id)) {
        return mTrialGroup->SetPresetValue(id, presetKey, value, deferred);
    }
    return ZData::ParameterResult::NoParameter;
}

int ZDataParameterManager::GetParameterPreset(const QUuid& id, const QUuid& presetKey, QVariant& value) const
{
    if (mRunGroup && mRunGroup->HasParameter(id)) {
        return mRunGroup->GetPresetValue(id, presetKey, value);
    }
    if (mTrialGroup && mTrialGroup->HasParameter(id)) {
        return mTrialGroup->GetPresetValue(id, presetKey, value);
    }
    return ZData::ParameterResult::NoParameter;
}

int ZDataParameterManager::AddRunParameter(const QUuid& id, const QString& name, uint32_t attributes)
{
    return AddParameterTo(mRunGroup.get(), id, name, attributes);
}

int ZDataParameterManager::AddTrialParameter(const QUuid& id, const QString& name, uint32_t attributes)
{
    return AddParameterTo(mTrialGroup.get(), id, name, attributes);
}

int ZDataParameterManager::AddParameterTo(ZParameterGroup* group, const QUuid& id, const QString& name,
                                          uint32_t attributes)
{
    if (group == nullptr) {
        return ZData::ParameterResult::NoGroup;
    }
    // Listed even when the group refuses it as already defined.
    AppendToParameterOrder(id);
    return group->AddParameter(id, name, attributes, false, QVariant());
}

int ZDataParameterManager::SetRunParameterValueByNumber(uint32_t runNumber, const QUuid& id,
                                                        const QVariant& value)
{
    return SetRunParameterValue(GetRunId(runNumber), id, value, false, false);
}

// Without a run group this gives a null id, which callers such as HasRunNumber and
// AssignRunToTrial test for.
QUuid ZDataParameterManager::GetRunId(uint32_t runNumber) const
{
    return mRunGroup ? mRunGroup->FindRowKeyByAltKey(FixedIds::kRunNumberParameterID, runNumber) : QUuid();
}

uint32_t ZDataParameterManager::GetRunNumber(const QUuid& runId) const
{
    return NumberOfRow(mRunGroup.get(), FixedIds::kRunNumberParameterID, runId);
}

int32_t ZDataParameterManager::GetRunCount() const
{
    return mRunGroup ? mRunGroup->GetRowKeys().size() : 0;
}

bool ZDataParameterManager::HasRunNumber(uint32_t runNumber) const
{
    const QUuid id = GetRunId(runNumber);
    // The null test also guards the pointer: without a run group GetRunId returns a null id, and
    // mRunGroup is not touched.
    return !id.isNull() && mRunGroup->HasRow(id);
}

QVector<int32_t> ZDataParameterManager::GetRunNumbers() const
{
    return mRunGroup ? ToIntVector(mRunGroup->GetAltKeyValues(FixedIds::kRunNumberParameterID))
                     : QVector<int32_t>();
}

int ZDataParameterManager::SetTrialParameterValueByNumber(uint32_t trialNumber, const QUuid& id,
                                                          const QVariant& value)
{
    return SetTrialParameterValue(GetTrialId(trialNumber), id, value, false, false);
}

int ZDataParameterManager::GetTrialParameterValueByNumber(QVariant& value, uint32_t trialNumber,
                                                          const QUuid& id) const
{
    if (!mTrialGroup) {
        return ZData::ParameterResult::NoGroup;
    }
    return GetTrialParameterValue(value, GetTrialId(trialNumber), id);
}

QUuid ZDataParameterManager::GetTrialId(uint32_t trialNumber) const
{
    return mTrialGroup ? mTrialGroup->FindRowKeyByAltKey(FixedIds::kTrialNumberParameterID, trialNumber)
                       : QUuid();
}

uint32_t ZDataParameterManager::GetTrialNumber(const QUuid& trialId) const
{
    return NumberOfRow(mTrialGroup.get(), FixedIds::kTrialNumberParameterID, trialId);
}

// Takes the last entry of the list, which is the highest number as long as the group returns the
// numbers in ascending order. Gives 0 when there are no trials.
uint32_t ZDataParameterManager::GetLastTrialNumber() const
{
    if (!mTrialGroup) {
        return 0;
    }
    const QList<uint32_t> numbers = mTrialGroup->GetAltKeyValues(FixedIds::kTrialNumberParameterID);
    return numbers.isEmpty() ? 0 : numbers.last();
}

// Trials 1, 2 and 3 give 4; with no trials the result is 1, so trial numbers start at 1 and 0
// stays free for "none".
uint32_t ZDataParameterManager::GetNextTrialNumber() const
{
    return GetLastTrialNumber() + 1;
}

QVector<int32_t> ZDataParameterManager::GetTrialNumbers() const
{
    return mTrialGroup ? ToIntVector(mTrialGroup->GetAltKeyValues(FixedIds::kTrialNumberParameterID))
                       : QVector<int32_t>();
}

// The id stays in mParameterOrder. GetParameterIds and Save skip ids that are not defined, and a
// parameter restored later gets its old place in the list back.
int ZDataParameterManager::RemoveParameter(const QUuid& id, bool keepForUndo)
{
    ZParameterGroup* group = nullptr;
    if (mRunGroup && mRunGroup->HasParameter(id)) {
        group = mRunGroup.get();
    } else if (mTrialGroup && mTrialGroup->HasParameter(id)) {
        group = mTrialGroup.get();
    }
    if (group == nullptr || !group->RemoveParameter(id, keepForUndo)) {
        return ZData::ParameterResult::NoParameter;
    }
    if (ParameterRemoved.HasHandlers()) {
        ZData::ZDataGroupParameterEventArgs args(group->GetKind(), id);
        ParameterRemoved.Raise(*this, args);
    }
    DumpParameters();
    return ZData::ParameterResult::Done;
}

// Searches the removed definitions with HasRemovedParameter to find the group that kept the
// parameter, so it depends on an earlier RemoveParameter that kept it for undo.
int ZDataParameterManager::RestoreParameter(const QUuid& id)
{
    ZParameterGroup* group = nullptr;
    if (mRunGroup && mRunGroup->HasRemovedParameter(id)) {
        group = mRunGroup.get();
    } else if (mTrialGroup && mTrialGroup->HasRemovedParameter(id)) {
        group = mTrialGroup.get();
    }
    if (group == nullptr || !group->RestoreParameter(id)) {
        return ZData::ParameterResult::NoParameter;
    }
    if (ParameterRestored.HasHandlers()) {
        ZData::ZDataGroupParameterEventArgs args(group->GetKind(), id);
        ParameterRestored.Raise(*this, args);
    }
    DumpParameters();
    return ZData::ParameterResult::Done;
}

// Searches the run lists of the trials one after the other, since the index runs from trial to
// runs. Returns 0 when the run is in no trial.
uint32_t ZDataParameterManager::GetTrialOfRun(int32_t runNumber) const
{
    for (auto it = mTrialRuns.constBegin(); it != mTrialRuns.constEnd(); ++it) {
        if (it.value().contains(runNumber)) {
            return it.key();
        }
    }
    return 0;
}

QVector<int32_t> ZDataParameterManager::GetRunsOfTrial(uint32_t trialNumber) const
{
    // value() returns an empty list for an unknown trial and, unlike operator[], adds no entry to
    // the index.
    return mTrialRuns.value(trialNumber);
}

int32_t ZDataParameterManager::GetRunCountOfTrial(uint32_t trialNumber) const
{
    return mTrialRuns.value(trialNumber).size();
}

// Takes the arguments by value, so the number can be filled in without changing the caller's copy.
// A deferred change is queued and comes back later through OnEventTimer with deferred set to
// false. A change of the name raises two events, first the general value event and then the name
// event.
void ZDataParameterManager::OnParameterValueChanged(ZData::ZDataParameterValueChangedEventArgs args,
                                                    bool deferred)
{
    if (deferred) {
        mDeferredEvents.push_back(args);
        // The zero interval makes the timer fire as soon as it can, but after this call has
        // returned to its caller.
        mEventTimer.SetInterval(0);
        mEventTimer.Start();
        return;
    }
    if (args.mGroupKind == ZData::ParameterGroupKind::Trial) {
        const bool nameChange =
            TrialNameChanged.HasHandlers() && args.mParameterId == FixedIds::kTrialNameParameterID;
        // The row is searched for its number just when a listener needs it and the sender left it
        // at 0.
        if (args.mNumber == 0 && !args.mRowKey.isNull() && TrialParameterValueChanged.HasHandlers()) {
            args.mNumber = GetTrialNumber(args.mRowKey);
        }
        if (TrialParameterValueChanged.HasHandlers()) {
            TrialParameterValueChanged.Raise(*this, args);
        }
        if (nameChange) {
            TrialNameChanged.Raise(*this, args);
        }
        return;
    }
    // Settled before the first event is raised, so a handler that subscribes or unsubscribes
    // during that event doesn't change whether the name event follows.
    const bool nameChange =
        RunNameChanged.HasHandlers() && args.mParameterId == FixedIds::kRunNameParameterID;
    if (args.mNumber == 0 && !args.mRowKey.isNull()) {
        // Nobody listens: no number lookup.
        if (!RunParameterValueChanged.HasHandlers() && !nameChange) {
            return;
        }
        // Both events below carry this number: for a change on the row of run 5 that arrives with
        // number 0, the handlers see 5.
        args.mNumber = GetRunNumber(args.mRowKey);
    }
    if (RunParameterValueChanged.HasHandlers()) {
        RunParameterValueChanged.Raise(*this, args);
    }
    if (nameChange) {
        RunNameChanged.Raise(*this, args);
    }
}

void ZDataParameterManager::OnParameterAdded(ZData::ZDataGroupParameterEventArgs args)
{
    if (args.mGroupKind == ZData::ParameterGroupKind::Trial) {
        // Any kind other than Trial is reported as a run parameter.
        TrialParameterAdded.Raise(*this, args);
    } else {
        RunParameterAdded.Raise(*this, args);
    }
}

// Raises one queued change per tick, oldest first, and starts the timer again while more are
// waiting; three queued changes take three ticks.
void ZDataParameterManager::OnEventTimer(ZTimer&, ZTimerElapsedEventArgs&)
{
    if (mDeferredEvents.empty()) {
        return;
    }
    // Copied and taken off the queue before it is raised. Handlers may queue further changes,
    // which then line up behind, and this one can't be raised a second time.
    const ZData::ZDataParameterValueChangedEventArgs args = mDeferredEvents.front();
    mDeferredEvents.pop_front();
    OnParameterValueChanged(args, false);
    if (!mDeferredEvents.empty()) {
        mEventTimer.SetInterval(0);
        mEventTimer.Start();
    }
}

// A row that exists is left alone, so adding the same run twice keeps the first row.
void ZDataParameterManager::AddRun(const QUuid& runId)
{
    if (mRunGroup && !mRunGroup->HasRow(runId)) {
        mRunGroup->AddRow(runId);
    }
}

void ZDataParameterManager::AddTrial(const QUuid& trialId)
{
    if (mTrialGroup && !mTrialGroup->HasRow(trialId)) {
        mTrialGroup->AddRow(trialId);
    }
}

bool ZDataParameterManager::HasRun(const QUuid& runId) const
{
    return mRunGroup && mRunGroup->HasRow(runId);
}

// Raises RunRemoved with an accessor, through which subscribers can still read the values of the
// removed run. The accessor ends with this method, so they must not keep the pointer. If the id
// had no row, no event is raised.
void ZDataParameterManager::RemoveRun(const QUuid& runId, bool keepForUndo)
{
    if (!mRunGroup) {
        return;
    }
    // Read before the removal, because the number is itself a value in the row that is about to
    // leave.
    const uint32_t number = GetRunNumber(runId);
    const bool hadRow = mRunGroup->CreateRowAccessor(runId) != nullptr;
    // The subscribers read the row that actually leaves: the live one when the id has both a live and a
    // kept row. A row taken out for good is owned by the accessor; a kept one stays in the group's store.
    std::unique_ptr<ParameterRow> detached = mRunGroup->RemoveRow(runId, keepForUndo, false);
    // Done before the event, so subscribers that ask for the runs of a trial no longer find this
    // one.
    RebuildTrialRuns();
    if (!hadRow) {
        return;
    }
    std::unique_ptr<ZDataParameterRowAccessor> accessor;
    if (detached) {
        accessor = std::make_unique<ZDataParameterRowAccessor>(detached.release());
        // release() has given up the row, so without this flag nobody would own it.
        accessor->mOwnsRow = true;
    } else {
        // The row was kept for undo and still belongs to the group, so this accessor just refers
        // to it.
        accessor = mRunGroup->CreateRowAccessor(runId);
    }
    ZData::ZDataParameterRowChangedEventArgs args(ZData::ParameterGroupKind::Run, runId, number,
                                                  accessor.get());
    RunRemoved.Raise(*this, args);
}

void ZDataParameterManager::RemoveTrial(const QUuid& trialId, bool keepForUndo)
{
    if (!mTrialGroup) {
        return;
    }
    mTrialGroup->RemoveRow(trialId, keepForUndo, true);
    // The event carries the number 0 and no accessor, so subscribers have to identify the trial by
    // its key.
    ZData::ZDataParameterRowChangedEventArgs args(ZData::ParameterGroupKind::Trial, trialId, 0, nullptr);
    TrialRemoved.Raise(*this, args);
}

// Puts the row back, then reads its number and rebuilds the index, in that order, because both
// need the row to be live again. Handlers of RunRestored therefore see the run in its trial.
void ZDataParameterManager::RestoreRun(const QUuid& runId)
{
    if (!mRunGroup) {
        return;
    }
    std::unique_ptr<ZDataParameterRowAccessor> accessor = mRunGroup->CreateRowAccessor(runId);
    mRunGroup->RestoreRow(runId);
    const uint32_t number = GetRunNumber(runId);
    RebuildTrialRuns();
    ZData::ZDataParameterRowChangedEventArgs args(ZData::ParameterGroupKind::Run, runId, number,
                                                  accessor.get());
    RunRestored.Raise(*this, args);
}

void ZDataParameterManager::RestoreTrial(const QUuid& trialId)
{
    if (!mTrialGroup) {
        return;
    }
    mTrialGroup->RestoreRow(trialId);
    // Runs whose "!TrialID!" names this trial are skipped by a rebuild while the trial has no
    // number; with the row back they are listed under it again.
    RebuildTrialRuns();
    ZData::ZDataParameterRowChangedEventArgs args(ZData::ParameterGroupKind::Trial, trialId, 0, nullptr);
    TrialRestored.Raise(*this, args);
}

int ZDataParameterManager::GetRunParameterValue(QVariant& value, const QUuid& runId, const QUuid& id) const
{
    if (!mRunGroup) {
        return ZData::ParameterResult::NoGroup;
    }
    return mRunGroup->GetValue(value, runId, id);
}

int ZDataParameterManager::GetTrialParameterValue(QVariant& value, const QUuid& trialId,
                                                  const QUuid& id) const
{
    if (!mTrialGroup) {
        return ZData::ParameterResult::NoGroup;
    }
    return mTrialGroup->GetValue(value, trialId, id);
}

void ZDataParameterManager::AddToTrialRuns(uint32_t trialNumber, int32_t runNumber)
{
    // A number set to the value it has already is in its trial already.
    QVector<int32_t>& runs = mTrialRuns[trialNumber];
    if (!runs.contains(runNumber)) {
        runs.append(runNumber);
    }
}

// Writes one value and, when that value is the run number, also enters the run in mTrialRuns under
// its trial. For example, giving number 7 to a run whose "!TrialID!" names trial 3 adds 7 to the
// list of trial 3. With force set, the read-only check is skipped.
int ZDataParameterManager::SetRunParameterValue(const QUuid& runId, const QUuid& id, const QVariant& value,
                                                bool force, bool deferred)
{
    if (!mRunGroup) {
        return ZData::ParameterResult::NoGroup;
    }
    if (!force && mRunGroup->IsParameterReadOnly(id)) {
        return ZData::ParameterResult::ReadOnly;
    }
    const int result = mRunGroup->SetValue(runId, id, value, deferred);
    // Other parameters don't touch the index, "!TrialID!" included, which is why AssignRunToTrial
    // rebuilds it afterwards.
    if (result != ZData::ParameterResult::Done || id != FixedIds::kRunNumberParameterID) {
        return result;
    }
    // Trial 1 is used when the run has no live row or "!TrialID!" is not defined, and also below
    // when the trial named there has no number.
    uint32_t trialNumber = 1;
    if (mRunGroup->HasRow(runId) && mRunGroup->HasParameter(FixedIds::kTrialIDParameterID)) {
        QVariant trial;
        mRunGroup->GetValue(trial, runId, FixedIds::kTrialIDParameterID);
        const QUuid trialId(trial.toString());
        // A run whose trial id is empty or not a valid id stays out of the index, although its
        // number has been stored.
        if (trialId.isNull()) {
            return result;
        }
        trialNumber = GetTrialNumber(trialId);
        if (trialNumber == 0) {
            trialNumber = 1;
        }
    }
    AddToTrialRuns(trialNumber, static_cast<int32_t>(value.toUInt()));
    return result;
}

int ZDataParameterManager::SetTrialParameterValue(const QUuid& trialId, const QUuid& id,
                                                  const QVariant& value, bool force, bool deferred)
{
    if (!mTrialGroup) {
        return ZData::ParameterResult::NoGroup;
    }
    if (!force && mTrialGroup->IsParameterReadOnly(id)) {
        return ZData::ParameterResult::ReadOnly;
    }
    const int result = mTrialGroup->SetValue(trialId, id, value, deferred);
    if (result == ZData::ParameterResult::Done && id == FixedIds::kTrialNumberParameterID) {
        // Gives the trial an entry before it has any runs, with the number just written as the
        // key.
        mTrialRuns.insert(value.toUInt(), QVector<int32_t>());
    }
    return result;
}

// Writes by row key and with force set, so read-only parameters are written as well. The trial
// group is asked first.
int ZDataParameterManager::SetParameterValue(const QUuid& rowKey, const QUuid& id, const QVariant& value)
{
    if (mTrialGroup && mTrialGroup->HasParameter(id)) {
        return SetTrialParameterValue(rowKey, id, value, true, false);
    }
    if (mRunGroup && mRunGroup->HasParameter(id)) {
        return SetRunParameterValue(rowKey, id, value, true, false);
    }
    return ZData::ParameterResult::NoParameter;
}

// Copies the user parameters from one row to another within a group; the built-ins, such as number
// and name, stay those of the target. A null key, as from a number without a row, ends it at once.
void ZDataParameterManager::CopyUserParameters(ZParameterGroup* group, const QUuid& to, const QUuid& from)
{
    if (group == nullptr || to.isNull() || from.isNull()) {
        return;
    }
    QList<QUuid> ids;
    group->GetUserParameterIds(ids);
    for (const QUuid& id : ids) {
        uint32_t attributes = 0;
        // Checked here because the value goes straight to the group below, past the read-only test
        // in SetRunParameterValue and SetTrialParameterValue.
        if (GetParameterAttributes(id, attributes) != ZData::ParameterResult::Done ||
            (attributes & ZData::ParameterAttribute::ReadOnly)) {
            continue;
        }
        // Only a live source row has values to hand on.
        if (!group->HasRow(from)) {
            continue;
        }
        QVariant value;
        group->GetValue(value, from, id);
        group->SetValue(to, id, value, false);
    }
}

void ZDataParameterManager::CopyRunParameters(uint32_t toRunNumber, uint32_t fromRunNumber)
{
    CopyUserParameters(mRunGroup.get(), GetRunId(toRunNumber), GetRunId(fromRunNumber));
}

void ZDataParameterManager::CopyTrialParameters(uint32_t toTrialNumber, uint32_t fromTrialNumber)
{
    CopyUserParameters(mTrialGroup.get(), GetTrialId(toTrialNumber), GetTrialId(fromTrialNumber));
}

// Gives the first run of a trial the values preset for that trial. The run must be in mTrialRuns
// already: the count has to be exactly 1, so both a trial without listed runs and a second run
// leave everything as it is.
void ZDataParameterManager::ApplyTrialPresets(uint32_t runNumber, int32_t, const QUuid& trialId)
{
    if (GetRunCountOfTrial(GetTrialNumber(trialId)) != 1) {
        return;
    }
    const QUuid runId = GetRunId(runNumber);
    QList<QUuid> ids;
    if (runId.isNull() || !mRunGroup || !mRunGroup->GetUserParameterIds(ids)) {
        return;
    }
    for (const QUuid& id : ids) {
        QVariant preset;
        // Presets are stored under the trial's id as the key. A parameter without a preset for
        // this trial keeps the value it has.
        if (mRunGroup->GetPresetValue(id, trialId, preset) == ZData::ParameterResult::Done) {
            mRunGroup->SetValue(runId, id, preset, false);
        }
    }
}

// Meant for the latest run of a trial. Returns true when the trial's own list supplied the answer,
// and false when previous is just a fallback. With runs 2 and 5 in the trial, run 5 gives 2, and
// run 8, not listed yet, gives 5.
bool ZDataParameterManager::GetPreviousRunOfTrial(int32_t runNumber, const QUuid& trialId,
                                                  int32_t& previous) const
{
    if (runNumber == 1) {
        previous = 0;
        return false;
    }
    const QVector<int32_t> runs = GetRunsOfTrial(GetTrialNumber(trialId));
    if (runs.isEmpty()) {
        // The trial has no runs, so the number just below is offered: run 4 gives 3, with false.
        previous = runNumber - 1;
        return false;
    }
    previous = runs.last();
    if (previous != runNumber) {
        return true;
    }
    // The run is the single one in its trial, so nothing precedes it there.
    if (runs.size() < 2) {
        previous = runNumber - 1;
        return false;
    }
    // The last entry is the run itself, so the one before it is wanted.
    previous = runs[runs.size() - 2];
    return true;
}

// Moves a run by writing the trial's id into its "!TrialID!". An unknown trial returns NoParameter
// and leaves oldTrial untouched; after that point oldTrial holds the former trial, or 0 if the run
// was in none.
int ZDataParameterManager::AssignRunToTrial(uint32_t runNumber, uint32_t trialNumber, int32_t& oldTrial)
{
    const QUuid trialId = GetTrialId(trialNumber);
    if (trialId.isNull()) {
        return ZData::ParameterResult::NoParameter;
    }
    oldTrial = static_cast<int32_t>(GetTrialOfRun(static_cast<int32_t>(runNumber)));
    if (static_cast<uint32_t>(oldTrial) == trialNumber) {
        return ZData::ParameterResult::AlreadyDefined;
    }
    const QUuid runId = GetRunId(runNumber);
    if (runId.isNull()) {
        return ZData::ParameterResult::NoRow;
    }
    const int result =
        SetRunParameterValue(runId, FixedIds::kTrialIDParameterID, trialId.toString(), true, false);
    if (result == ZData::ParameterResult::Done) {
        // Writing "!TrialID!" doesn't update mTrialRuns, so without this the run would stay listed
        // under its old trial.
        RebuildTrialRuns();
    }
    return result;
}

// Derives mTrialRuns afresh from the values in both groups, so it has to follow changes to rows or
// to the trial of a run that the setters don't track.
void ZDataParameterManager::RebuildTrialRuns()
{
    const QVector<int32_t> runs = GetRunNumbers();
    const QVector<int32_t> trials = GetTrialNumbers();
    mTrialRuns.clear();
    for (int32_t trial : trials) {
        // Trials without runs get an empty list, so they are in the index too.
        mTrialRuns.insert(static_cast<uint32_t>(trial), QVector<int32_t>());
    }
    for (int32_t run : runs) {
        // Undoes the cast in ToIntVector, so -1 is 0xFFFFFFFF again for the test below.
        const uint32_t number = static_cast<uint32_t>(run);
        if (number == kMonitorRunNumber || number == 0xFFFFFFFFu) {
            continue;
        }
        QVariant value;
        if (GetRunParameterValueByNumber(value, number, FixedIds::kTrialIDParameterID) !=
            ZData::ParameterResult::Done) {
            continue;
        }
        // Text that is not a valid id becomes a null id. A run whose trial yields number 0 is left
        // out here, whereas SetRunParameterValue would place a run with an unnumbered trial in
        // trial 1.
        const uint32_t trial = GetTrialNumber(QUuid(value.toString()));
        if (trial != 0) {
            AddToTrialRuns(trial, run);
        }
    }
}

int ZDataParameterManager::SetParameterAttributeBits(const QUuid& id, uint32_t bits)
{
    ZParameterGroup* group = GroupOf(id);
    if (group == nullptr) {
        return ZData::ParameterResult::NoParameter;
    }
    // GetDefinition is used without a null check because GroupOf has just found the id in this
    // group. Bits already set stay set: 0x100 with 0x400 added gives 0x500.
    return group->SetParameterAttributes(id, group->GetDefinition(id)->attributes | bits);
}

int ZDataParameterManager::ClearParameterAttributeBits(const QUuid& id, uint32_t bits)
{
    ZParameterGroup* group = GroupOf(id);
    if (group == nullptr) {
        return ZData::ParameterResult::NoParameter;
    }
    // Clears the given bits and keeps the others: 0x500 without 0x100 gives 0x400.
    return group->SetParameterAttributes(id, group->GetDefinition(id)->attributes & ~bits);
}

bool ZDataParameterManager::IsParameterDefined(const QUuid& id) const
{
    return GroupOf(id) != nullptr;
}

// Writes one child element per existing group, then the ids of the user parameters in display
// order. The group elements hold the definitions and values, and the list carries nothing but the
// order. A null element is refused with false.
bool ZDataParameterManager::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    QDomDocument document = element.ownerDocument();
    if (mRunGroup) {
        QDomElement runs = document.createElement(QStringLiteral("RunParameterGroup"));
        mRunGroup->Save(runs);
        element.appendChild(runs);
    }
    if (mTrialGroup) {
        QDomElement trials = document.createElement(QStringLiteral("TrialParameterGroup"));
        SaveTrialGroup(*mTrialGroup, trials);
        element.appendChild(trials);
    }
    if (mRunGroup || mTrialGroup) {
        QDomElement list = document.createElement(QStringLiteral("DataParameterList"));
        // Skips the built-ins at the front, whose order ResetParameterOrder supplies. Ids that are
        // no longer defined, such as those of removed parameters, are left out.
        for (int i = mBuiltInCount; i < mParameterOrder.size(); ++i) {
            if (!IsParameterDefined(mParameterOrder[i])) {
                continue;
            }
            QDomElement item = document.createElement(QStringLiteral("DataParameterID"));
            item.setAttribute(QStringLiteral("ID"), mParameterOrder[i].toString());
            list.appendChild(item);
        }
        element.appendChild(list);
    }
    return true;
}

// Loads into the groups that exist already and creates none, so the groups must have been made
// before. Returns true whatever the element contains.
bool ZDataParameterManager::Open(const QDomElement& element)
{
    if (mRunGroup) {
        mRunGroup->Open(element.firstChildElement(QStringLiteral("RunParameterGroup")));
    }
    if (mTrialGroup) {
        const QDomElement trials = element.firstChildElement(QStringLiteral("TrialParameterGroup"));
        if (!trials.isNull()) {
            // The rows in memory go first, so that they don't mix with the ones being loaded.
            mTrialGroup->ClearRows();
            OpenTrialGroup(*mTrialGroup, trials);
        } else if (mRunGroup) {
            // Older files have no trials: every run goes to the first trial and loses its comment.
            const QList<QUuid> trialKeys = mTrialGroup->GetRowKeys();
            // Stays an invalid QVariant when the trial group has no rows.
            const QVariant firstTrial =
                trialKeys.isEmpty() ? QVariant() : QVariant::fromValue(trialKeys.first());
            // The same attributes as in kBuiltIns: 0x200 here and 0 for the comment.
            mRunGroup->AddParameter(FixedIds::kTrialIDParameterID,
                                    GetBuiltInParameterName(FixedIds::kTrialIDParameterID), 0x200, true,
                                    firstTrial);
            mRunGroup->AddParameter(FixedIds::kRunCommentParameterID,
                                    GetBuiltInParameterName(FixedIds::kRunCommentParameterID), 0, true,
                                    QVariant());
        }
    }
    const QDomElement list = element.firstChildElement(QStringLiteral("DataParameterList"));
    if (!list.isNull()) {
        for (QDomElement item = list.firstChildElement(QStringLiteral("DataParameterID")); !item.isNull();
             item = item.nextSiblingElement(QStringLiteral("DataParameterID"))) {
            // Saved ids follow behind what is in the order already, and duplicates are ignored. An
            // id without a definition does no harm, because GetParameterIds and Save skip it.
            AppendToParameterOrder(QUuid(item.attribute(QStringLiteral("ID"))));
        }
    } else {
        // Without a saved list the user parameters of the runs come first and those of the trials
        // after them, each in its group's own order.
        for (ZParameterGroup* group : {mRunGroup.get(), mTrialGroup.get()}) {
            QList<QUuid> ids;
            if (group != nullptr && group->GetUserParameterIds(ids)) {
                for (const QUuid& id : ids) {
                    AppendToParameterOrder(id);
                }
            }
        }
        if (mRunGroup && mRunGroup->HasParameter(FixedIds::kRunNumberParameterID)) {
            // Puts back the attributes that kBuiltIns gives the number parameters, in case the
            // loaded definitions carried others.
            mRunGroup->SetParameterAttributes(FixedIds::kRunNumberParameterID, 0x500);
        }
        if (mTrialGroup && mTrialGroup->HasParameter(FixedIds::kTrialNumberParameterID)) {
            mTrialGroup->SetParameterAttributes(FixedIds::kTrialNumberParameterID, 0x500);
        }
    }
    // Comes last because it needs the run numbers, the trial numbers and the "!TrialID!" values,
    // all of which are loaded by now.
    RebuildTrialRuns();
    return true;
}
