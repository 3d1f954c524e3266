/*
 * Builds the data sets of a measurement whose value storage, independent variable and data-set
 * limit are settings held in the object. The settings come from the constructor or, after Open,
 * from the data sets that were read. Named, run and unnamed creation each settle an id and then
 * meet in CreateConfiguredDataSet, which makes the storages and registers the result.
 * RegisterSourceClass supplies the two ways to make such a measurement: unconfigured for loading,
 * or configured from positional arguments.
 */
#include "data/measurements/ZConfigurableMeasurement.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZStorageCacheBase.h"

#include <utility>

namespace {

constexpr double kEpsilon = 1e-9;

QUuid NewDataSetID()
{
    return ZExperimentUIDManager::GetInstance()->CreateUID();
}

} // namespace

ZConfigurableMeasurementCommon::ZConfigurableMeasurementCommon() : ZDataMeasurement(QUuid())
{
    // Saving stays off until Open turns it on through DeriveConfigurationFromDataSets.
    mSaveEnabled = false;
}

ZConfigurableMeasurementCommon::ZConfigurableMeasurementCommon(const QUuid& euid, int32_t genericType,
                                                               int32_t dataGroup, int32_t valueStorageKind,
                                                               int32_t valueKind, int32_t independentType,
                                                               int32_t naturalIndependentType,
                                                               bool singleDataSet, bool recordable,
                                                               bool saveWithExperiment)
    : ZDataMeasurement(euid), mValueStorageKind(valueStorageKind), mValueKind(valueKind),
      mIndependentType(independentType), mNaturalIndependentType(naturalIndependentType),
      mSingleDataSet(singleDataSet), mRecordable(recordable)
{
    // These three are inherited members, so they are set here and cannot go in the initializer
    // list.
    mGenericType = genericType;
    mDataGroup = dataGroup;
    mSaveEnabled = saveWithExperiment;
}

bool ZConfigurableMeasurementCommon::CanCreateDataSet() const
{
    // Tests the setting and not the contents: a single-data-set measurement refuses even while it
    // is empty, whereas HoldsItsOnlyDataSet lets its first data set through.
    return !mSingleDataSet;
}

bool ZConfigurableMeasurementCommon::HoldsItsOnlyDataSet() const
{
    return mSingleDataSet && !mDataSets.empty();
}

void ZConfigurableMeasurementCommon::CreateConfiguredDataSet(const QUuid& id, const QString& name,
                                                             int32_t groupNumber)
{
    // The limit is checked here as well because the run and unnamed paths arrive without a check
    // of their own.
    if (HoldsItsOnlyDataSet()) {
        return;
    }
    // A kind other than text, such as the 0 of a measurement loaded without data sets, stores numbers.
    const int32_t kind = mValueStorageKind == kTextStorage ? kTextStorage : kNumberStorage;
    IDataStorage* dependent = StorageFactory::CreateStorageCache(kind, 0, kEpsilon, false, false);
    IDataStorage* independent = StorageFactory::CreateStorageCache(kNumberStorage, 0, kEpsilon, false, false);
    auto* dataSet =
        new ZDataSet(id, groupNumber, mDataGroup, false, mIndependentType, independent, dependent, this);
    // Set before registration, so the name is in place when RegisterDataSet gets the data set.
    if (!name.isEmpty()) {
        dataSet->SetName(name);
    }
    RegisterDataSet(dataSet);
}

void ZConfigurableMeasurementCommon::CreateNamedDataSet(QUuid& dataSetId, const QString& nameTemplate,
                                                        int32_t groupNumber)
{
    // Checked before an id is made, so a refused call leaves the caller's id as it was.
    if (HoldsItsOnlyDataSet()) {
        return;
    }
    if (dataSetId.isNull()) {
        dataSetId = NewDataSetID();
    }
    // With group number 3, "Set %1" becomes "Set 3", while "Set" stays as it is. QString::arg
    // warns when it finds no placeholder, hence the test.
    const QString name =
        nameTemplate.contains(QLatin1String("%1")) ? nameTemplate.arg(groupNumber) : nameTemplate;
    CreateConfiguredDataSet(dataSetId, name, groupNumber);
}

void ZConfigurableMeasurementCommon::CreateRunDataSet(QUuid& dataSetId, int32_t runNumber)
{
    // A call turned away by the checks below returns a null id, whatever the caller passed in.
    dataSetId = QUuid();
    // Recorded measurements get their run data sets from recording.
    if (mDataGroup != kRunDataGroup || mRecordable || runNumber < 0) {
        return;
    }
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // Negative run numbers are already gone here; -1 would turn into 4294967295 in this cast.
    if (parameters == nullptr || !parameters->HasRunNumber(static_cast<uint32_t>(runNumber))) {
        return;
    }
    dataSetId = parameters->GetRunId(static_cast<uint32_t>(runNumber));
    CreateConfiguredDataSet(dataSetId, QString(), runNumber);
    // When the new data set is the one named for replay, its control is attached now. GetDataSet
    // confirms that it exists, since CreateConfiguredDataSet can return without making one.
    if (!dataSetId.isNull() && dataSetId == mReplayDataSetID && mReplayControl != nullptr &&
        GetDataSet(dataSetId) != nullptr) {
        AttachReplayControl(mReplayDataSetID, mReplayControl);
    }
}

void ZConfigurableMeasurementCommon::CreateUnnamedDataSet(QUuid& dataSetId)
{
    if (dataSetId.isNull()) {
        dataSetId = NewDataSetID();
    }
    CreateConfiguredDataSet(dataSetId, QString(), 0);
}

bool ZConfigurableMeasurementCommon::Open(const QDomElement& element)
{
    const bool opened = ZDataMeasurement::Open(element);
    // Works from the data sets the base class has just read, so it must come second.
    DeriveConfigurationFromDataSets();
    return opened;
}

void ZConfigurableMeasurementCommon::DeriveConfigurationFromDataSets()
{
    // Set before the count is tested, so a measurement opened without data sets has saving enabled
    // too; its other settings keep their constructor values.
    mSaveEnabled = true;
    const int32_t count = GetDataSetCount(kOrdinaryDataSets);
    if (count == 0) {
        return;
    }
    const ZDataSet* first = mDataSets.begin()->second.get();
    // A data set without a value storage counts as numbers.
    const IDataStorage* values = first != nullptr && first->GetSegmentCount() > 0
                                     ? first->GetSegment(0)->GetDependentStorage()
                                     : nullptr;
    // Two data sets with text values give storage kind -1, value kind 2 and mSingleDataSet false;
    // one data set with numbers gives 1, 1 and true.
    mValueStorageKind = values != nullptr && values->IsTextStorage() ? kTextStorage : kNumberStorage;
    mValueKind = mValueStorageKind == kNumberStorage ? 1 : 2;
    if (first != nullptr) {
        mIndependentType = first->GetIndVarType();
        mNaturalIndependentType = mIndependentType;
    }
    mSingleDataSet = count == 1;
}

ZConfigurableMeasurement::~ZConfigurableMeasurement()
{
    mDeferringEvents = false;
    // The data sets go first and the deletion notice follows, both while this class's part of the
    // object still exists. In a base destructor, virtual calls would no longer reach the overrides
    // of this class.
    DeleteAllDataSets();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

ZData::IDataEdit* ZConfigurableMeasurement::GetOptionalDataAccess(const QUuid& id)
{
    ZDataSet* dataSet = GetDataSet(id);
    return dataSet != nullptr ? static_cast<ZData::IDataEdit*>(dataSet) : nullptr;
}

void ZConfigurableMeasurement::CreateDataSet(QUuid& id, const QString& nameTemplate, int32_t groupNumber,
                                             int32_t type)
{
    if (CanCreateDataSet()) {
        ZDataMeasurement::CreateDataSet(id, nameTemplate, groupNumber, type);
    }
}

void ZConfigurableMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mLoad = [] { return new ZConfigurableMeasurement; };
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // Arguments are read by position in constructor order, and a missing one counts as 0 or
        // false. With only four integers supplied, both independent types become 0.
        const auto integer = [&args](size_t i) { return i < args.mIntegers.size() ? args.mIntegers[i] : 0; };
        const auto flag = [&args](size_t i) { return i < args.mFlags.size() && args.mFlags[i]; };
        return new ZConfigurableMeasurement(args.mID, integer(0), integer(1), integer(2), integer(3),
                                            integer(4), integer(5), flag(0), flag(1), flag(2));
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::Configurable, std::move(maker));
}
