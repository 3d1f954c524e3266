/*
 * Implements a measurement whose data sets hold values typed in as numbers or text. New data sets
 * are numbered freely or share the ids of runs; in the second case callers may hold an alias id,
 * which the lookups translate to the data set that currently stands for it. While the type is
 * detected, each data set is watched, and its change events keep track of one known text cell.
 * That cell decides between text and numbers, and the cells scanned on the way set the decimals of
 * the number format. Opening a saved element restores the flags, rewrites decimal points to the
 * current locale's, works out type and decimals, and then starts the watching.
 */
#include "data/measurements/ZUserEnteredDataMeasurement.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/values/ZStoredString.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataStorage.h"
#include "data/api/IRepositoryInternals.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QDebug>

#include <algorithm>
#include <climits>

namespace {

const QString kUserDataType = QStringLiteral("UserDataType2");
const QString kStorageKind = QStringLiteral("UserBuffStorageType");
const QString kCreationFollowsRuns = QStringLiteral("DataSetCreationFollowsRuns");
const QString kDeletionFollowsRuns = QStringLiteral("DataSetDeletionFollowsRuns");
const QString kCopiesPrior = QStringLiteral("NewDataSetCopiesPriorDataSet");
const QString kOlderTracksRuns = QStringLiteral("DataSetsTrackRuns");
const QString kAutoDetect = QStringLiteral("AutoDetectNumberFormat");
const QString kEvaluatedType = QStringLiteral("UserDataEvaluatedType");
const QString kNaturalIndependentType = QStringLiteral("UserDataNaturalIndType");
const QString kIndependentType = QStringLiteral("UserDataIndType");
const QString kDecimalSeparator = QStringLiteral("UEDDecimalSeparator");
const QString kDataGroup = QStringLiteral("DataGroup");

constexpr double kEpsilon = 1e-8 / 10.0;
// Group of data sets that do not follow runs; SetDataSetsTrackRuns swaps it for kRunDataGroup and
// back.
constexpr int32_t kUserDataGroup = 2;
// CreateNextUserDataSet counts on from the last data set of this selection, so the placeholder run
// must not be in it.
constexpr int32_t kRunDataSetsOnly =
    ZDataMeasurement::kOrdinaryDataSets | ZDataMeasurement::kSkipPlaceholderRun;

QString CurrentDecimalPoint()
{
    // Asked for on each call instead of being kept, so a scan works with the decimal point in
    // force when it starts.
    return ZLocaleSettings::GetInstance().GetDecimalPoint();
}

// The text of a cell; false for an empty cell. A cell that cannot be read counts as text.
bool CellText(const ZDataSet& dataSet, uint32_t index, QString& text)
{
    ZStoredString cell;
    // The cleared text still returns true, and ParsesAsNumber refuses an empty string, so an
    // unreadable cell ends up as a word in the scans.
    if (dataSet.GetText(index, cell) != 0) {
        text.clear();
        return true;
    }
    if (cell.IsEmpty()) {
        return false;
    }
    text = cell.GetText();
    return true;
}

// A number storage keeps numbers, whose cell texts are the formatter's own: none of them is a word,
// and their decimals are the formatter's. Reading them as texts would format and parse every value.
bool HoldsNumbers(const ZDataSet& dataSet)
{
    return dataSet.GetValueKind() == 1;
}

// A saved decimal point is one punctuation mark other than a sign: any other text would rewrite the
// digits or signs of the numbers it is replaced in.
bool CanBeDecimalPoint(const QString& text)
{
    // The minus sign needs its own test because Qt counts it as punctuation: taken as a decimal
    // point and replaced by ".", it would turn "-5" into ".5". A plus sign is a symbol to Qt, so
    // isPunct already refuses it.
    return text.size() == 1 && text.at(0).isPunct() && text.at(0) != QLatin1Char('-');
}

// On a failed parse fractionDigits may hold whatever the formatter reported, and for an empty text
// it is left untouched, so callers may use it after a true result only.
bool ParsesAsNumber(const QString& text, const QString& decimalPoint, int32_t& fractionDigits)
{
    if (text.isEmpty()) {
        return false;
    }
    bool error = false;
    int digits = 0;
    ZNumberFormatter::StringToDouble(text, decimalPoint, &error, &digits);
    fractionDigits = digits;
    return !error;
}

} // namespace

ZUserEnteredDataMeasurement::ZUserEnteredDataMeasurement(const QUuid& euid, int32_t storageKind,
                                                         int32_t independentType, bool tracksRuns,
                                                         bool saveEnabled)
    : ZDataMeasurementBinding(euid)
{
    // The storage kind also declares the type here. A kind that is neither numbers nor text leaves
    // the type to detection, and Init below then gets text storage for it.
    const int32_t type = storageKind == kNumberStorage ? kNumbers
                         : storageKind == kTextStorage ? kText
                                                       : kDetected;
    mSaveEnabled = saveEnabled;
    // Only numbers and text have a storage; text storage holds whatever is typed.
    Init(storageKind == kNumberStorage ? kNumberStorage : kTextStorage, type, independentType, 2, tracksRuns);
}

// Cells are kept as text whatever type is declared, so a measurement declared as numbers still
// stores strings here.
ZUserEnteredDataMeasurement::ZUserEnteredDataMeasurement(const QUuid& euid, int32_t userDataType,
                                                         int32_t independentType, bool tracksRuns)
    : ZDataMeasurementBinding(euid)
{
    Init(kTextStorage, userDataType, independentType, 2, tracksRuns);
}

ZUserEnteredDataMeasurement::ZUserEnteredDataMeasurement(const QUuid& euid, int32_t userDataType,
                                                         int32_t independentType,
                                                         int32_t naturalIndependentType, bool tracksRuns)
    : ZDataMeasurementBinding(euid)
{
    Init(kTextStorage, userDataType, independentType, naturalIndependentType, tracksRuns);
}

// Sets the data group alone and skips Init; Open can then take type, storage kind and run flags
// from the saved element.
ZUserEnteredDataMeasurement::ZUserEnteredDataMeasurement() : ZDataMeasurementBinding(QUuid())
{
    mDataGroup = kUserDataGroup;
}

// The fields must be set before the run flag is handled: SetDataSetsTrackRuns may build a data set
// for each existing run at once, and BuildUserDataSet reads the storage kind, the independent type
// and the user data type. It also replaces the data group set first here.
void ZUserEnteredDataMeasurement::Init(int32_t storageKind, int32_t userDataType, int32_t independentType,
                                       int32_t naturalType, bool tracksRuns)
{
    mDataGroup = kUserDataGroup;
    mStorageKind = storageKind;
    mUserDataType = userDataType;
    mIndependentType = independentType;
    mNaturalIndependentType = naturalType;
    ZNumberFormatter formatter;
    formatter.SetOutputFormatMode(ZNumberFormatter::kFixedDecimals);
    // Starting at no decimals lets FollowDecimals raise the count as values arrive: a typed "1.25"
    // takes it to 2.
    formatter.SetFixedDecimals(0);
    // Assigned directly, because SetNumberFormatter would switch the automatic number format off.
    mNumberFormatter = formatter;
    mNextDataSetNumber = 1;
    if (tracksRuns) {
        SetDataSetsTrackRuns(true);
    }
}

ZUserEnteredDataMeasurement::~ZUserEnteredDataMeasurement()
{
    // Deletions are announced at once; no alias makes a replacement on the way out.
    mDeferringEvents = false;
    // DeleteDataSet builds a replacement when it finds an alias record for a watched data set, so
    // the records have to go before the deletion below.
    mDataSetAliases.clear();
    DeleteAllDataSets();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

// A declared type wins. Otherwise one known text cell makes the whole measurement text, and any
// data without such a cell makes it numbers. With no data at all the last evaluated type stays, so
// emptying the measurement does not change its type. The answer is as good as mTextDataSetId,
// which OnDataSetDataChanged and Open maintain.
int32_t ZUserEnteredDataMeasurement::GetDataType() const
{
    if (mUserDataType != kDetected) {
        return mUserDataType;
    }
    if (!mTextDataSetId.isNull()) {
        return kText;
    }
    return HasData() ? kNumbers : mEvaluatedType;
}

// A format set from outside ends the automatic one: FollowDecimals returns at once from then on,
// so typed values no longer change the decimals.
void ZUserEnteredDataMeasurement::SetNumberFormatter(const ZNumberFormatter& formatter)
{
    mAutoDetectNumberFormat = false;
    ZDataMeasurementBinding::SetNumberFormatter(formatter);
}

// ---- Aliases ----

QUuid ZUserEnteredDataMeasurement::ResolveAlias(const QUuid& id) const
{
    // Deleted records are passed over. After DeleteDataSet has made a replacement, two records can
    // carry the same alias, one deleted and one live, and the live one must win. A null result
    // means that the id is no live alias.
    for (const auto& record : mDataSetAliases) {
        if (record->mAliasId == id && !record->mDeleted) {
            return record->mDataSetId;
        }
    }
    return QUuid();
}

// An id that is no live alias is handed back unchanged, so the lookups below take an alias or a
// data set's own id alike.
QUuid ZUserEnteredDataMeasurement::Resolved(const QUuid& id) const
{
    const QUuid resolved = ResolveAlias(id);
    return resolved.isNull() ? id : resolved;
}

ZData::IDataRead* ZUserEnteredDataMeasurement::GetDataRead(const QUuid& id)
{
    return ZDataMeasurement::GetDataRead(Resolved(id));
}

ZData::IDataInfo* ZUserEnteredDataMeasurement::GetDataInfo(const QUuid& id)
{
    return ZDataMeasurement::GetDataInfo(Resolved(id));
}

ZDataSetAdapter* ZUserEnteredDataMeasurement::CreateDataSetAdapter(const QUuid& id)
{
    return ZDataMeasurement::CreateDataSetAdapter(Resolved(id));
}

// Gives null for an unknown id, so callers have to test the result.
ZData::IDataEdit* ZUserEnteredDataMeasurement::GetOptionalDataAccess(const QUuid& id)
{
    ZDataSet* dataSet = GetDataSet(id);
    return dataSet != nullptr ? static_cast<ZData::IDataEdit*>(dataSet) : nullptr;
}

ZDataSet* ZUserEnteredDataMeasurement::GetDataSet(const QUuid& id) const
{
    return ZDataMeasurement::GetDataSet(Resolved(id));
}

ZDataSet* ZUserEnteredDataMeasurement::GetDeletedDataSet(const QUuid& id) const
{
    return ZDataMeasurement::GetDeletedDataSet(Resolved(id));
}

// ---- Building data sets ----

ZDataSet* ZUserEnteredDataMeasurement::BuildUserDataSet(int32_t groupKind, int32_t groupNumber,
                                                        const QString& nameTemplate, const QUuid& copyFromId,
                                                        QUuid& inOutId)
{
    // The id is settled in steps: the caller's own, else that of the run with this number when
    // creation follows runs, else that of a run created here, else a fresh one. The choice goes
    // back through inOutId.
    QUuid id = inOutId;
    QString name = nameTemplate;
    if (!name.isEmpty() && name.contains(QLatin1String("%1"))) {
        // A template such as "Set %1" becomes "Set 3" for group number 3; a template without the
        // mark is used as it is.
        name.replace(QLatin1String("%1"), QString::number(groupNumber));
    }
    // Data set and run share one id. BeginRecording, RegisterMissingRuns and SetDataSetsTrackRuns
    // rely on this when they look for a run's data set by the run's id.
    if (id.isNull() && GetDataSetCreationFollowsRuns() && groupNumber > 0) {
        const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
        if (runs != nullptr && runs->HasRunNumber(static_cast<uint32_t>(groupNumber))) {
            id = runs->GetRunId(static_cast<uint32_t>(groupNumber));
        } else if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
            id = QUuid::createUuid();
            repository->CreateUserRun(id, groupNumber, name);
        }
    }
    if (id.isNull()) {
        id = QUuid::createUuid();
    }
    IDataStorage* independent = nullptr;
    // Independent type 2 gets an index cache; any other type gets a value cache of its own.
    if (mIndependentType == 2) {
        independent = StorageFactory::CreateIndexCache();
    } else {
        independent =
            StorageFactory::CreateStorageCache(StorageFactoryCode::ValueCache, 0, kEpsilon, false, false);
    }
    IDataStorage* dependent = StorageFactory::CreateStorageCache(mStorageKind, 0, kEpsilon, false, false);
    auto* dataSet =
        new ZDataSet(id, groupNumber, groupKind, false, mIndependentType, independent, dependent, this);
    // When data sets follow runs the name is not put on the data set; it is passed to
    // CreateUserRun above if a run has to be made.
    if (!GetDataSetCreationFollowsRuns()) {
        dataSet->SetName(name);
    }
    RegisterDataSet(dataSet);
    // Watched before the copy below, so that any change event the copy raises reaches
    // OnDataSetDataChanged and the copied cells count for type and decimals.
    if (mUserDataType == kDetected) {
        Watch(*dataSet);
    }
    if (!copyFromId.isNull()) {
        const ZDataSet* source = GetDataSet(copyFromId);
        // An unknown source leaves the new data set empty, and a data set is not copied onto
        // itself.
        if (source != nullptr && source != dataSet) {
            dataSet->CopyFrom(*source, id, false, false, false);
        }
    }
    inOutId = id;
    return dataSet;
}

ZDataSet* ZUserEnteredDataMeasurement::BuildAliasedUserDataSet(int32_t groupKind, int32_t groupNumber,
                                                               const QString& nameTemplate,
                                                               const QUuid& copyFromId, QUuid& inOutId)
{
    ZDataSet* dataSet = BuildUserDataSet(groupKind, groupNumber, nameTemplate, copyFromId, inOutId);
    // From here on the caller holds the alias instead of the data set's own id. The alias keeps
    // working when DeleteDataSet puts a replacement in the place of the data set.
    inOutId = AddAlias(*dataSet);
    return dataSet;
}

QUuid ZUserEnteredDataMeasurement::AddAlias(const ZDataSet& dataSet)
{
    auto record = std::make_unique<UserDataSetAlias>();
    record->mAliasId = QUuid::createUuid();
    record->mDataSetId = dataSet.GetDataSetID();
    // The name is taken as it is now; DeleteDataSet gives it to a replacement.
    record->mName = dataSet.GetName();
    mDataSetAliases.push_back(std::move(record));
    return mDataSetAliases.back()->mAliasId;
}

// Data sets of sensor runs are left without an alias, the same split that SetDataSetsTrackRuns
// makes when it fills an empty measurement.
void ZUserEnteredDataMeasurement::CreateAliasesForUserRuns(const std::vector<int32_t>& sensorRunNumbers)
{
    QList<ZDataSet*> dataSets;
    GetDataSets(dataSets, kOrdinaryDataSets);
    for (ZDataSet* dataSet : dataSets) {
        if (std::find(sensorRunNumbers.begin(), sensorRunNumbers.end(), dataSet->GetDataGroupNumber()) !=
            sensorRunNumbers.end()) {
            continue;
        }
        AddAlias(*dataSet);
    }
}

// Ids that the parameter manager does not know are left out. Without a repository or a manager the
// list is empty, and callers then treat no run as a sensor run.
std::vector<int32_t> ZUserEnteredDataMeasurement::SensorRunNumbers()
{
    std::vector<int32_t> numbers;
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    if (repository == nullptr || runs == nullptr) {
        return numbers;
    }
    QList<QUuid> ids;
    repository->CollectSensorRunIDs(ids);
    for (const QUuid& id : ids) {
        if (runs->HasRun(id)) {
            numbers.push_back(static_cast<int32_t>(runs->GetRunNumber(id)));
        }
    }
    return numbers;
}

// Restores the rule that a data set following runs has a run with the same id: each data set whose
// id is unknown to the parameter manager gets a run made with that id and its own group number.
// Does nothing when data sets do not track runs.
void ZUserEnteredDataMeasurement::RegisterMissingRuns()
{
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    if (!GetDataSetsTrackRuns() || repository == nullptr || runs == nullptr) {
        return;
    }
    QList<ZDataSet*> dataSets;
    GetDataSets(dataSets, kOrdinaryDataSets);
    for (const ZDataSet* dataSet : dataSets) {
        if (!runs->HasRun(dataSet->GetDataSetID())) {
            // An empty name takes the repository's run-name template.
            repository->CreateUserRun(dataSet->GetDataSetID(), dataSet->GetDataGroupNumber(), QString());
        }
    }
}

// ---- Operations of the interface ----

ZDataSet* ZUserEnteredDataMeasurement::CreateNextUserDataSet(QUuid& outId, const QString& nameTemplate)
{
    // Cleared first for two reasons: the caller sees a null id when no data set is made, and
    // BuildUserDataSet chooses an id only when it is given a null one.
    outId = QUuid();
    if (!mDataSetCreationFollowsRuns) {
        if (!IsGroupNumberFree(mNextDataSetNumber)) {
            return nullptr;
        }
        ZDataSet* dataSet = BuildUserDataSet(mDataGroup, static_cast<int32_t>(mNextDataSetNumber),
                                             nameTemplate, QUuid(), outId);
        // Advanced after the build, so a refused number leaves the counter where it was.
        ++mNextDataSetNumber;
        return dataSet;
    }
    QList<ZDataSet*> dataSets;
    GetDataSets(dataSets, kRunDataSetsOnly);
    int64_t number = 1;
    QUuid prior;
    if (!dataSets.isEmpty()) {
        // Widened before adding: after a data set numbered 2147483647 the sum is 2147483648, which
        // IsGroupNumberFree refuses, where a 32-bit sum would overflow. With a last number of 5
        // the next is 6, and with no data sets it is 1. mNextDataSetNumber plays no part in this
        // branch.
        number = int64_t(dataSets.last()->GetDataGroupNumber()) + 1;
        prior = dataSets.last()->GetDataSetID();
    }
    if (!IsGroupNumberFree(number)) {
        return nullptr;
    }
    return BuildAliasedUserDataSet(mDataGroup, static_cast<int32_t>(number), nameTemplate,
                                   mNewDataSetCopiesPriorDataSet ? prior : QUuid(), outId);
}

// Tests the range alone and does not look whether a data set already has the number. 2147483647
// still passes; the callers' casts to int32_t depend on this check.
bool ZUserEnteredDataMeasurement::IsGroupNumberFree(int64_t number)
{
    // Numbers follow the largest one in use; a file may already hold the largest a set can have.
    if (number > INT32_MAX) {
        qWarning() << "ZUserEnteredDataMeasurement: no data set numbered" << number
                   << "can be made; the numbers are used up";
        return false;
    }
    return true;
}

// Makes a data set for one given group number. If the number is taken, or group and flags match
// neither branch, nothing is made and outId stays null. Outside run tracking the caller gets the
// data set's own id; in group 1 with creation following runs it gets an alias.
void ZUserEnteredDataMeasurement::CreateUserDataSet(QUuid& outId, const QString& nameTemplate,
                                                    int32_t groupNumber)
{
    outId = QUuid();
    const bool exists = !mDataSets.empty() && FindDataSetByGroup(mDataGroup, groupNumber) != nullptr;
    if (mDataGroup != 1 && !GetDataSetsTrackRuns()) {
        if (!exists) {
            outId = QUuid::createUuid();
            BuildUserDataSet(mDataGroup, groupNumber, nameTemplate, QUuid(), outId);
        }
    } else if (mDataGroup == 1 && mDataSetCreationFollowsRuns) {
        if (!exists) {
            BuildAliasedUserDataSet(mDataGroup, groupNumber, nameTemplate, QUuid(), outId);
        }
    }
}

void ZUserEnteredDataMeasurement::DeleteUserDataSet(const QUuid& id, bool keepForUndo)
{
    // With deletion not following runs the id is used as given; otherwise it is first read as an
    // alias.
    QUuid target = id;
    if (mDataSetDeletionFollowsRuns) {
        target = ResolveAlias(id);
        // A deletion for good also accepts an alias whose data set is already deleted but kept for
        // undo, so that the kept data can still be dropped.
        if (target.isNull() && !keepForUndo) {
            for (const auto& record : mDataSetAliases) {
                if (record->mAliasId == id && record->mDeleted) {
                    target = record->mDataSetId;
                    break;
                }
            }
        }
        // The base lookup leaves aliases aside, so this accepts a data set's own id. If this finds
        // nothing either, the target stays null and nothing is deleted.
        if (target.isNull() && ZDataMeasurement::GetDataSet(id) != nullptr) {
            target = id;
        }
    }
    if (!target.isNull()) {
        // Reason 1 keeps DeleteDataSet from building a replacement under the same alias.
        DeleteDataSet(target, keepForUndo, 1);
    }
}

void ZUserEnteredDataMeasurement::UndeleteUserDataSet(const QUuid& id)
{
    QUuid target = id;
    UserDataSetAlias* record = nullptr;
    // Searched from the newest record back, so that among several deleted records with one alias
    // the one added last is restored.
    for (auto it = mDataSetAliases.rbegin(); it != mDataSetAliases.rend(); ++it) {
        if ((*it)->mDeleted && (*it)->mAliasId == id) {
            target = (*it)->mDataSetId;
            record = it->get();
            break;
        }
    }
    const ZDataSet* deleted = ZDataMeasurement::GetDeletedDataSet(target);
    if (deleted == nullptr) {
        return;
    }
    // Takes back the step that DeleteDataSet made: with data sets 1 to 3 the next number is 4,
    // deleting 3 makes it 3, and restoring 3 makes it 4 again. The number is read before the data
    // set leaves the deleted ones.
    if (deleted->GetDataGroupNumber() == mNextDataSetNumber) {
        ++mNextDataSetNumber;
    }
    // The base method has to be called by name here: this class's own UndeleteDataSet ends in the
    // present method, so the two would call each other.
    ZDataMeasurement::UndeleteDataSet(target);
    if (record != nullptr) {
        // Live again, the record makes ResolveAlias accept the alias once more.
        record->mDeleted = false;
    }
    ZDataSet* restored = ZDataMeasurement::GetDataSet(target);
    // DeleteDataSet took the handlers off, so they have to be put back on for further changes to
    // count.
    if (mUserDataType == kDetected && restored != nullptr) {
        Watch(*restored);
    }
}

// Type 0 and the present type are ignored. Handlers are attached just while the type is detected,
// so a change to or from detection has to visit the data sets; a change between two declared types
// does not. Cells and storage kind stay as they are.
void ZUserEnteredDataMeasurement::SetUserDataType(int32_t type)
{
    if (type == mUserDataType || type == 0) {
        return;
    }
    if (mUserDataType == kDetected || type == kDetected) {
        QList<ZDataSet*> dataSets;
        GetDataSets(dataSets, kOrdinaryDataSets);
        for (ZDataSet* dataSet : dataSets) {
            if (type == kDetected) {
                Watch(*dataSet);
            } else {
                Unwatch(*dataSet);
            }
        }
    }
    mUserDataType = type;
}

void ZUserEnteredDataMeasurement::SetDataSetsTrackRuns(bool track)
{
    if (track == GetDataSetsTrackRuns()) {
        return;
    }
    // Set before the loop below, because BuildUserDataSet reads the creation flag to decide about
    // the name.
    mDataSetCreationFollowsRuns = track;
    mDataSetDeletionFollowsRuns = track;
    mNewDataSetCopiesPriorDataSet = track;
    mDataGroup = track ? kRunDataGroup : kUserDataGroup;
    const ZDataParameterManager* runs = ZDataParameterManager::GetInstance();
    if (track && runs != nullptr) {
        QList<QUuid> ids;
        // Taken once, before the loop adds data sets. The test for an empty list therefore gives
        // the same answer for every run: a measurement that started empty gets empty data sets
        // throughout and no copies.
        GetDataSetIDs(ids, kOrdinaryDataSets);
        const std::vector<int32_t> sensorRuns = SensorRunNumbers();
        // Follows the loop as the source for copies. With runs 1, 2 and 3 listed in that order and
        // data sets for 1 and 3 present, run 2 gets a copy of 1. Until a run with its own data set
        // turns up, the first existing data set is the source.
        QUuid prior = ids.isEmpty() ? QUuid() : ids.first();
        for (int32_t number : runs->GetRunNumbers()) {
            if (number <= 0) {
                continue;
            }
            QUuid runId = runs->GetRunId(static_cast<uint32_t>(number));
            if (runId.isNull() || runId == FixedIds::kAutomaticDataSetID) {
                continue;
            }
            if (ids.isEmpty()) {
                // Data sets of sensor runs are known by the run's id and get no alias; those of
                // other runs do.
                if (std::find(sensorRuns.begin(), sensorRuns.end(), number) != sensorRuns.end()) {
                    BuildUserDataSet(kRunDataGroup, number, QString(), QUuid(), runId);
                } else {
                    BuildAliasedUserDataSet(kRunDataGroup, number, QString(), QUuid(), runId);
                }
            } else if (ids.contains(runId)) {
                prior = runId;
            } else {
                QVariant name;
                runs->GetRunParameterValueByNumber(name, static_cast<uint32_t>(number),
                                                   FixedIds::kRunNameParameterID);
                BuildUserDataSet(kRunDataGroup, number, name.toString(), prior, runId);
            }
        }
    }
    // Raised after the data sets have been built, so handlers find them in place; switching
    // tracking off raises it too.
    ZData::ZDataSetsTrackRunsChangedEventArgs args(track);
    RaiseDataSetsTrackRunsChanged(args);
}

// ---- Recording and deletion ----

int32_t ZUserEnteredDataMeasurement::BeginRecording(const QUuid& runId, int32_t groupKind,
                                                    int32_t groupNumber, int32_t mode, double startValue,
                                                    bool flag, double endLimit, bool live)
{
    // Data sets that do not follow runs take no part in a recording; 0 is returned and the base
    // class is not called.
    if (!GetDataSetCreationFollowsRuns()) {
        return 0;
    }
    const int32_t result = ZDataMeasurement::BeginRecording(runId, groupKind, groupNumber, mode, startValue,
                                                            flag, endLimit, live);
    // A data set that already carries the run's id is recorded into as it is; the steps below are
    // for a run without one.
    if (ZDataSet* dataSet = GetDataSet(runId)) {
        mRecordingDataSet = dataSet;
        return result;
    }
    // Looked up before the new data set is built, since both then have the same group and number.
    // The id is kept because the deletion at the end needs it.
    const ZDataSet* existing = FindDataSetByGroup(groupKind, groupNumber);
    const QUuid existingId = existing != nullptr ? existing->GetDataSetID() : QUuid();
    QUuid copySource;
    if (mNewDataSetCopiesPriorDataSet) {
        ZData::IDataRead* latest = ZDataMeasurement::GetLatestDataRead(groupKind);
        ZData::IDataInfo* info = latest != nullptr ? latest->GetDataInfo() : nullptr;
        if (info != nullptr) {
            copySource = info->GetDataSetID();
        }
    }
    QUuid id = runId;
    mRecordingDataSet = BuildUserDataSet(groupKind, groupNumber, QString(), copySource, id);
    // Deleted after the build, because the old data set may be the very one the new data set is
    // copied from. Reason 1 again prevents a replacement.
    if (!existingId.isNull() && existingId != id) {
        DeleteDataSet(existingId, false, 1);
    }
    return result;
}

int32_t ZUserEnteredDataMeasurement::BeginRecordingWithoutStream(const QUuid& runId, int32_t groupKind,
                                                                 int32_t groupNumber, int32_t mode)
{
    return BeginRecording(runId, groupKind, groupNumber, mode, 0.0, false, 0.0, true);
}

void ZUserEnteredDataMeasurement::EndRecording(double endLimit)
{
    mRecordingDataSet = nullptr;
    ZDataMeasurement::EndRecording(endLimit);
}

void ZUserEnteredDataMeasurement::DeleteDataSet(const QUuid& id, bool keepForUndo, int32_t reason)
{
    // The id must be the data set's own: the base lookup does not translate aliases.
    ZDataSet* dataSet = ZDataMeasurement::GetDataSet(id);
    // Gives the highest number free again: with a next number of 4, deleting 3 makes it 3, while
    // deleting 2 leaves it at 4.
    if (dataSet != nullptr && dataSet->GetDataGroupNumber() == mNextDataSetNumber - 1) {
        --mNextDataSetNumber;
    }
    // Stays null unless the type is detected, and a replacement further down is built just in that
    // case. The handlers come off even when the data set is kept for undo; UndeleteUserDataSet
    // puts them back.
    ZDataSet* watched = nullptr;
    if (mUserDataType == kDetected && dataSet != nullptr) {
        watched = dataSet;
        Unwatch(*watched);
    }
    if (GetDataSetDeletionFollowsRuns()) {
        auto it = std::find_if(mDataSetAliases.begin(), mDataSetAliases.end(),
                               [&](const auto& record) { return record->mDataSetId == id; });
        if (it != mDataSetAliases.end()) {
            UserDataSetAlias* record = it->get();
            record->mDeleted = true;
            // Reasons 1 and 2 delete without a substitute. For other reasons an aliased data set
            // is copied into a new one, so that the typed values survive under the alias the
            // caller holds.
            if (watched != nullptr && reason != 1 && reason != 2) {
                // A fresh id: the run's own id still names the data set being deleted.
                QUuid replacementId = QUuid::createUuid();
                // Built while the old data set is still registered, since it is the source of the
                // copy; the base deletion therefore comes last.
                ZDataSet* replacement = BuildUserDataSet(
                    watched->GetDataGroup(), watched->GetDataGroupNumber(), record->mName, id, replacementId);
                replacement->SetSymbol(watched->GetSymbol());
                auto substitute = std::make_unique<UserDataSetAlias>();
                // The same alias id now leads to the replacement, because ResolveAlias skips the
                // record marked deleted above.
                substitute->mAliasId = record->mAliasId;
                substitute->mDataSetId = replacementId;
                substitute->mName = replacement->GetName();
                mDataSetAliases.push_back(std::move(substitute));
                // Adding to the vector may move its elements and invalidate the iterator. The
                // record itself lives on the heap and keeps its address, so it can be found again
                // by pointer.
                it = std::find_if(mDataSetAliases.begin(), mDataSetAliases.end(),
                                  [&](const auto& entry) { return entry.get() == record; });
            }
            // Kept for undo, the record stays in the list marked as deleted, which is how
            // UndeleteUserDataSet finds it; otherwise it goes with the data set.
            if (!keepForUndo) {
                mDataSetAliases.erase(it);
            }
        }
    }
    ZDataMeasurement::DeleteDataSet(id, keepForUndo);
}

void ZUserEnteredDataMeasurement::UndeleteDataSet(const QUuid& id)
{
    // Searches by the data set's own id, live or deleted. Without a record the id goes straight to
    // UndeleteUserDataSet.
    auto it = std::find_if(mDataSetAliases.begin(), mDataSetAliases.end(),
                           [&](const auto& record) { return record->mDataSetId == id; });
    if (it == mDataSetAliases.end()) {
        UndeleteUserDataSet(id);
        return;
    }
    const UserDataSetAlias* record = it->get();
    const QUuid aliasId = record->mAliasId;
    for (auto i = static_cast<std::ptrdiff_t>(mDataSetAliases.size()) - 1; i >= 0; --i) {
        UserDataSetAlias* other = mDataSetAliases[static_cast<size_t>(i)].get();
        if (other != record && !other->mDeleted && other->mAliasId == aliasId) {
            // The base deletion leaves the alias records and mNextDataSetNumber alone; this
            // class's own version would change the list while the loop walks it.
            ZDataMeasurement::DeleteDataSet(other->mDataSetId, false);
            mDataSetAliases.erase(mDataSetAliases.begin() + i);
        }
    }
    // Passed on by alias, so that the record is found and marked live as well.
    UndeleteUserDataSet(aliasId);
}

// ---- Watching typed data ----

// A data set cleared as a whole tells only its cleared event: without it a word in it stayed known.
void ZUserEnteredDataMeasurement::Watch(ZDataSet& dataSet)
{
    const auto handler = MakeDelegate(this, &ZUserEnteredDataMeasurement::OnDataSetDataChanged);
    for (auto* event : {&dataSet.mDataSetChangedEvent, &dataSet.mDataSetClearedEvent}) {
        // Removed before it is added, so that watching a data set a second time does not make the
        // handler run twice for one change.
        event->RemoveHandler(handler);
        event->AddHandler(handler);
    }
}

void ZUserEnteredDataMeasurement::Unwatch(ZDataSet& dataSet)
{
    const auto handler = MakeDelegate(this, &ZUserEnteredDataMeasurement::OnDataSetDataChanged);
    dataSet.mDataSetChangedEvent.RemoveHandler(handler);
    dataSet.mDataSetClearedEvent.RemoveHandler(handler);
}

// Returns the index of the first cell in the range that is neither empty nor a number, or -1 if
// there is none. maxDecimals is raised but not lowered, so a caller can gather it over several
// calls; when a word is found it covers the cells before it.
int32_t ZUserEnteredDataMeasurement::FindTextCell(const ZDataSet& dataSet, uint32_t first, uint32_t last,
                                                  int32_t& maxDecimals) const
{
    if (HoldsNumbers(dataSet)) {
        // No cell is read: the formatter's own decimals stand for the whole storage, but an empty
        // range must not add any.
        if (first <= last) {
            maxDecimals = std::max(maxDecimals, mNumberFormatter.GetFixedDecimals());
        }
        return -1;
    }
    const QString decimalPoint = CurrentDecimalPoint();
    QString text;
    // The counter is wider than the limit: a 32-bit one would wrap to 0 after the largest index
    // and the loop would not end.
    for (uint64_t i = first; i <= last; ++i) {
        if (!CellText(dataSet, static_cast<uint32_t>(i), text)) {
            continue;
        }
        int32_t digits = 0;
        if (!ParsesAsNumber(text, decimalPoint, digits)) {
            return static_cast<int32_t>(i);
        }
        maxDecimals = std::max(maxDecimals, digits);
    }
    return -1;
}

// Looks through the data sets other than excludeId and stops at the first text cell. A null
// excludeId leaves none out, which FollowDecimals uses to look at them all. scanned tells whether
// a data set with cells was looked at, so that callers can tell "just numbers" from "no data".
int32_t ZUserEnteredDataMeasurement::FindTextCellInOtherDataSets(const QUuid& excludeId, QUuid& outId,
                                                                 bool& scanned, int32_t& maxDecimals) const
{
    scanned = false;
    for (const auto& entry : mDataSets) {
        const ZDataSet& dataSet = *entry.second;
        const uint32_t count = dataSet.GetCount();
        // Empty data sets must be skipped before the scan, since count - 1 would wrap around for a
        // count of 0.
        if (entry.first == excludeId || count == 0) {
            continue;
        }
        const int32_t index = FindTextCell(dataSet, 0, count - 1, maxDecimals);
        scanned = true;
        if (index != -1) {
            outId = entry.first;
            return index;
        }
    }
    outId = QUuid();
    return -1;
}

// Works like FindTextCell but learns the decimal point from the cells instead of taking the
// locale's. separator is both input and result: once it is set, later cells, and later data sets
// given the same string, are read with it alone.
int32_t ZUserEnteredDataMeasurement::FindTextCellDetectingSeparator(const ZDataSet& dataSet, uint32_t first,
                                                                    uint32_t last, int32_t& decimals,
                                                                    QString& separator) const
{
    // Tried in this order for as long as no separator is known, and the first that parses is
    // taken. The last is U+066B, the Arabic decimal separator.
    static const QString kCandidates[] = {QStringLiteral("."), QStringLiteral(","), QString(QChar(0x066B))};
    if (HoldsNumbers(dataSet)) {
        return FindTextCell(dataSet, first, last, decimals);
    }
    QString text;
    for (uint64_t i = first; i <= last; ++i) {
        if (!CellText(dataSet, static_cast<uint32_t>(i), text)) {
            continue;
        }
        int32_t digits = 0;
        bool parsed = false;
        if (!separator.isEmpty()) {
            parsed = ParsesAsNumber(text, separator, digits);
        } else {
            for (const QString& candidate : kCandidates) {
                if (ParsesAsNumber(text, candidate, digits)) {
                    parsed = true;
                    // A whole number such as "12" parses with the first candidate without
                    // containing it, so it teaches nothing and the search stays open for the next
                    // cell.
                    if (text.contains(candidate)) {
                        separator = candidate;
                    }
                    break;
                }
            }
        }
        if (!parsed) {
            return static_cast<int32_t>(i);
        }
        decimals = std::max(decimals, digits);
    }
    return -1;
}

// Keeps mTextDataSetId and mTextIndex pointing at one known text cell, or at none. While none is
// known, added cells are scanned for one. While one is known, further words change nothing, and a
// new search is needed just when a change touches that very cell. This spares a scan of everything
// on each edit.
void ZUserEnteredDataMeasurement::OnDataSetDataChanged(ZDataSet& dataSet, ZData::ZDataChangedEventArgs& args)
{
    const int32_t previous = mEvaluatedType;
    int32_t maxDecimals = 0;
    const QUuid id = dataSet.GetDataSetID();
    const int32_t kind = args.ChangeKind;
    const bool adds = kind == DataChangeKind::Appended || kind == DataChangeKind::Inserted ||
                      kind == DataChangeKind::Modified;
    // A modified cell counts as both added and removed: it may bring a word in or take the known
    // one away.
    const bool removes = kind == DataChangeKind::Modified || kind == DataChangeKind::Deleted;
    const int32_t count = static_cast<int32_t>(dataSet.GetCount());
    // An index of -1 stands for the whole data set.
    const int32_t first = std::max(args.FirstIndex, 0);
    const int32_t last = args.LastIndex < 0 ? count - 1 : args.LastIndex;

    // Cells inserted or deleted before the known text cell move it.
    if (mTextDataSetId == id && args.FirstIndex >= 0 && args.LastIndex >= args.FirstIndex) {
        // Both ends are included in the range. With the known cell at 7, deleting 2 to 4 moves it
        // to 4, and inserting two cells at 7 moves it to 9. A deletion that covers the cell is
        // left to the search below.
        const int32_t moved = args.LastIndex - args.FirstIndex + 1;
        if (kind == DataChangeKind::Deleted && args.LastIndex < mTextIndex) {
            mTextIndex -= moved;
        } else if (kind == DataChangeKind::Inserted && args.FirstIndex <= mTextIndex) {
            mTextIndex += moved;
        }
    }
    bool decide = true;
    if (adds && mTextDataSetId.isNull()) {
        // A range that is empty or reaches past the present cells is not scanned.
        const int32_t found =
            first <= last && last < count ? FindTextCell(dataSet, first, last, maxDecimals) : -1;
        if (found != -1) {
            mTextDataSetId = id;
            mTextIndex = found;
            // The text cell is noted before the event, so a detected measurement asked for its
            // type by a handler already answers text.
            if (previous != kText) {
                RaiseDataTypeChanged(previous, kText);
            }
            mEvaluatedType = GetDataType();
            return;
        }
        if (!removes) {
            if (previous != kNumbers) {
                RaiseDataTypeChanged(previous, kNumbers);
            }
            decide = false;
        }
    }
    if (decide && removes && mTextDataSetId == id && first <= mTextIndex && mTextIndex <= last) {
        int32_t found = -1;
        // Modified cells are still in place and are looked at first. After a deletion the same
        // indexes hold other cells, so that case goes straight to the wider search.
        if (kind == DataChangeKind::Modified && last < count) {
            found = FindTextCell(dataSet, first, last, maxDecimals);
        }
        bool scannedHere = false;
        if (found == -1 && count > 0) {
            if (first > 0) {
                // Bounded by the present count, because first may lie beyond the end of a data set
                // that has just shrunk.
                found = FindTextCell(dataSet, 0, std::min(first, count) - 1, maxDecimals);
            }
            // After a deletion the later cells have moved down to the first deleted index.
            const int32_t resume = kind == DataChangeKind::Deleted ? first : last + 1;
            if (found == -1 && count - 1 >= resume) {
                found = FindTextCell(dataSet, resume, count - 1, maxDecimals);
            }
            scannedHere = true;
        }
        // Another word in the same data set keeps the type as text, so no event is due.
        if (found != -1) {
            mTextIndex = found;
        } else {
            QUuid other;
            bool scannedOther = false;
            found = FindTextCellInOtherDataSets(id, other, scannedOther, maxDecimals);
            if (found != -1) {
                mTextDataSetId = other;
                mTextIndex = found;
            } else {
                mTextDataSetId = QUuid();
                mTextIndex = -1;
                // The change to numbers is announced if there were cells to look at. With no data
                // left GetDataType keeps the last evaluated type, so there is no change to tell.
                if (scannedHere || scannedOther) {
                    RaiseDataTypeChanged(kText, kNumbers);
                }
            }
        }
    }
    // maxDecimals covers just the cells scanned in this call; FollowDecimals looks further when
    // that is not enough to decide.
    FollowDecimals(maxDecimals);
    mEvaluatedType = GetDataType();
}

// More decimals can be taken over at once. Fewer need a scan of all data sets, because another
// cell may still use the present count: at 3 decimals, editing a cell to "1.5" gives 1, but a
// "2.125" elsewhere keeps the count at 3. Data sets in number storage report the present count and
// so hold it where it is.
void ZUserEnteredDataMeasurement::FollowDecimals(int32_t maxDecimals)
{
    if (!mAutoDetectNumberFormat || GetDataType() != kNumbers) {
        return;
    }
    const int32_t current = mNumberFormatter.GetFixedDecimals();
    if (maxDecimals > current) {
        SetFixedDecimals(maxDecimals, true);
    } else if (maxDecimals < current) {
        int32_t most = 0;
        QUuid other;
        bool scanned = false;
        if (FindTextCellInOtherDataSets(QUuid(), other, scanned, most) == -1 && most != current) {
            SetFixedDecimals(most, true);
        }
    }
}

// Changes the member directly, so the automatic format stays on. The old formatter is copied first
// because the event carries both.
void ZUserEnteredDataMeasurement::SetFixedDecimals(int32_t decimals, bool announce)
{
    const ZNumberFormatter old = mNumberFormatter;
    mNumberFormatter.SetFixedDecimals(decimals);
    if (announce) {
        ZData::ZNumberFormatterChangedEventArgs args(old, mNumberFormatter);
        RaiseNumberFormatterChanged(args);
    }
}

// Does not touch mEvaluatedType; the change handler updates that after the call.
void ZUserEnteredDataMeasurement::RaiseDataTypeChanged(int32_t oldType, int32_t newType)
{
    if (DataTypeChanged.HasHandlers()) {
        ZData::ZDataTypeChangedEventArgs args(oldType, newType);
        DataTypeChanged.Raise(*this, args);
    }
}

// ---- XML ----

bool ZUserEnteredDataMeasurement::Save(QDomElement& element)
{
    if (!ZDataMeasurementBinding::Save(element)) {
        return false;
    }
    const int32_t type = GetDataType();
    WriteIntAttribute(element, kUserDataType, mUserDataType);
    WriteIntAttribute(element, kStorageKind, mStorageKind);
    WriteBoolAttribute(element, kCreationFollowsRuns, mDataSetCreationFollowsRuns);
    WriteBoolAttribute(element, kDeletionFollowsRuns, mDataSetDeletionFollowsRuns);
    WriteBoolAttribute(element, kCopiesPrior, mNewDataSetCopiesPriorDataSet);
    WriteBoolAttribute(element, kAutoDetect, mAutoDetectNumberFormat);
    // Saved beside the declared type, so that Open can skip detection when the cells were already
    // known to be numbers.
    WriteIntAttribute(element, kEvaluatedType, type);
    WriteIntAttribute(element, kNaturalIndependentType, mNaturalIndependentType);
    WriteIntAttribute(element, kIndependentType, mIndependentType);
    // Texts of numbers depend on the decimal point in use, so it is saved with them and lets Open
    // rewrite the cells under another locale.
    if (type == kNumbers) {
        element.setAttribute(kDecimalSeparator, CurrentDecimalPoint());
    }
    return true;
}

bool ZUserEnteredDataMeasurement::Open(const QDomElement& element)
{
    // Comes first, since the steps below walk through mDataSets and may rewrite its cells.
    if (!ZDataMeasurementBinding::Open(element)) {
        return false;
    }
    int value = 0;
    if (ReadIntAttribute(element, kNaturalIndependentType, value)) {
        mNaturalIndependentType = value;
    }
    if (ReadIntAttribute(element, kIndependentType, value)) {
        mIndependentType = value;
    }
    // A missing type falls back to detection, which also decides whether the data sets are watched
    // at the end.
    mUserDataType = ReadIntAttribute(element, kUserDataType, value) ? value : kDetected;
    // Typed-in numbers stay in number storage: only the two known kinds are taken.
    if (ReadIntAttribute(element, kStorageKind, value) &&
        (value == kNumberStorage || value == kTextStorage)) {
        mStorageKind = value;
    }
    bool flag = false;
    // If the single older attribute is present it sets all three flags, and the three separate
    // attributes are not read.
    if (ReadBoolAttribute(element, kOlderTracksRuns, flag)) {
        mDataSetCreationFollowsRuns = mDataSetDeletionFollowsRuns = mNewDataSetCopiesPriorDataSet = flag;
    } else {
        flag = false;
        // A missing or unreadable attribute counts as false.
        mDataSetCreationFollowsRuns = ReadBoolAttribute(element, kCreationFollowsRuns, flag) && flag;
        flag = false;
        mDataSetDeletionFollowsRuns = ReadBoolAttribute(element, kDeletionFollowsRuns, flag) && flag;
        flag = false;
        mNewDataSetCopiesPriorDataSet = ReadBoolAttribute(element, kCopiesPrior, flag) && flag;
    }
    // Only runs and typed-in data are its groups: another kind (0 when unreadable, or the preview's,
    // never saved) would leave new data sets unseen or unsaved, so the run flag decides.
    if (!ReadIntAttribute(element, kDataGroup, value) ||
        (value != kRunDataGroup && value != kUserDataGroup)) {
        mDataGroup = mDataSetCreationFollowsRuns ? kRunDataGroup : kUserDataGroup;
    }
    flag = true;
    // Automatic format is the default: it is off just when the attribute is there and says so.
    mAutoDetectNumberFormat = !ReadBoolAttribute(element, kAutoDetect, flag) || flag;

    bool numeric = false;
    bool detect = true;
    bool convert = false;
    QString savedSeparator;
    QString separator;
    // Cells saved as numbers need no detection, just the decimal point they were written with. For
    // any other saved type the scan below learns it from the cells.
    if (ReadIntAttribute(element, kEvaluatedType, value) && value == kNumbers) {
        numeric = true;
        detect = false;
        savedSeparator = element.attribute(kDecimalSeparator);
        if (!CanBeDecimalPoint(savedSeparator)) {
            savedSeparator.clear();
        }
        separator = CurrentDecimalPoint();
        // Rewriting is needed when a usable saved decimal point differs from the present one: with
        // "," saved and "." in use, "1,25" has to become "1.25" before later scans can read it as
        // a number.
        convert = !savedSeparator.isEmpty() && savedSeparator != separator;
    }

    // 64 bits wide, so that the next number after 2147483647 does not overflow; IsGroupNumberFree
    // then refuses it. Without data sets the next number is 1.
    int64_t largest = 0;
    for (const auto& entry : mDataSets) {
        largest = std::max<int64_t>(largest, entry.second->GetDataGroupNumber());
    }
    mNextDataSetNumber = largest + 1;

    int32_t decimals = 0;
    int32_t found = -1;
    // Shared by all data sets, so a decimal point learned in one also serves those after it.
    QString learned;
    for (const auto& entry : mDataSets) {
        ZDataSet& dataSet = *entry.second;
        const uint32_t count = dataSet.GetCount();
        if (count == 0) {
            continue;
        }
        if (detect) {
            found = FindTextCellDetectingSeparator(dataSet, 0, count - 1, decimals, learned);
            if (found != -1) {
                // One word settles the type as text, so the remaining data sets need no look.
                mTextDataSetId = entry.first;
                mTextIndex = found;
                break;
            }
            if (!learned.isEmpty()) {
                savedSeparator = learned;
                separator = CurrentDecimalPoint();
                convert = savedSeparator != separator;
            }
        }
        if (convert && !HoldsNumbers(dataSet)) {
            QString text;
            for (uint32_t i = 0; i < count; ++i) {
                if (!CellText(dataSet, i, text)) {
                    continue;
                }
                const int position = text.indexOf(savedSeparator);
                if (position < 0) {
                    continue;
                }
                // The decimals are the characters after the separator: "1,25" has 4 characters and
                // the separator at 1, which gives 2.
                decimals = std::max(decimals, static_cast<int32_t>(text.size() - position - 1));
                ZStoredValue number;
                ZStoredValue independent;
                // The independent value is needed to write the cell back; a cell for which either
                // value cannot be read keeps its text.
                if (dataSet.GetValue(i, number) == 0 && dataSet.GetIndependentValue(i, independent) == 0) {
                    text.replace(savedSeparator, separator);
                    dataSet.ModifyStringDataAtIndex(i, independent, ZStoredString(text));
                }
            }
        } else if (numeric) {
            // Nothing to rewrite here, but the scan is still needed for the decimals.
            found = FindTextCell(dataSet, 0, count - 1, decimals);
        }
    }
    if (found == -1 && mAutoDetectNumberFormat) {
        // Set without raising the formatter event, unlike in FollowDecimals.
        SetFixedDecimals(decimals, false);
    }
    // Evaluated after the scan, because the answer depends on the text cell found there.
    mEvaluatedType = GetDataType();
    // Handlers go on after the cells have been rewritten, so the changes made above do not run
    // OnDataSetDataChanged.
    if (mUserDataType == kDetected) {
        for (const auto& entry : mDataSets) {
            Watch(*entry.second);
        }
    }
    return true;
}
