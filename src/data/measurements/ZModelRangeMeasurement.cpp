/*
 * Keeps one data set whose values are computed from a range, paired with a column of indexes.
 * Setting an expression subscribes to its changes and asks it for begin, end and either a count or
 * an increment; these become a pair of storages that go into the data set, which is created the
 * first time and has its last segment replaced afterwards. The XML carries the data group and the
 * data set's attributes but no values, so after loading, the real range returns only when an
 * expression is set again.
 */
#include "data/measurements/ZModelRangeMeasurement.h"

#include "core/constants/ProcessConstants.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZModelRangeCache.h"

#include <QDebug>

#include <memory>

namespace {
const QString kDataGroupAttribute = QStringLiteral("DataGroup");
const QString kDataSetAttributesElement = QStringLiteral("DataSetAttributes");
constexpr int32_t kIndexVariable = 2;
} // namespace

// A key until the engine start sets the language's name.
QString ZModelRangeMeasurement::ModelRangeDataSetName = kModelRangeLabel;

// The data set's id is drawn now although no data set exists yet; ApplyRangeStorages tells the
// first range from later ones by whether this id is registered.
ZModelRangeMeasurement::ZModelRangeMeasurement(const QUuid& euid)
    : ZDataMeasurementBinding(euid), mDataSetId(ZExperimentUIDManager::GetInstance()->CreateUID())
{
    // Holds until SetExpression lets the expression fill in its own format.
    mNumberFormatter.SetFixedDecimals(2);
    mDataGroup = DataGroup::NaturalIndependent;
}

ZModelRangeMeasurement::~ZModelRangeMeasurement()
{
    // The deletion of the data set is announced at once.
    mDeferringEvents = false;
    Unsubscribe();
    // This has to happen in this destructor: the deletion is announced through virtual hooks that
    // are pure in ZDataMeasurement and could no longer be called from its destructor.
    DeleteAllDataSets();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

void ZModelRangeMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mLoad = [] { return new ZModelRangeMeasurement(QUuid()); };
    // The factory passes the steps, and begin and end, only when it asks for a range.
    maker.mCreate = [](const SourceMakeArgs& args) {
        auto* range = new ZModelRangeMeasurement(args.mID);
        // Integers {10} with further arguments {0.0, 5.0} give a range from 0 to 5 by a count of
        // 10. The pointer form of any_cast yields null unless exactly a double is held, so an int
        // 5 leaves the new measurement without a range instead of throwing.
        if (!args.mIntegers.empty() && args.mIntegers.front() > 0 && args.mMore.size() >= 2) {
            const double* begin = std::any_cast<double>(&args.mMore[0]);
            const double* end = std::any_cast<double>(&args.mMore[1]);
            if (begin != nullptr && end != nullptr) {
                range->SetRangeByCount(*begin, *end, static_cast<uint32_t>(args.mIntegers.front()));
            }
        }
        return range;
    };
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* range = dynamic_cast<ZModelRangeMeasurement*>(source);
        // The cast to the interface must come before the pointer becomes void*, which forgets the
        // type; the receiver can only cast back to that same interface.
        return range != nullptr ? static_cast<ZData::IModelRangeMeasurement*>(range) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::ModelRange, std::move(maker));
}

bool ZModelRangeMeasurement::SetHidden(bool hidden)
{
    const bool visible = ZDataSource::SetHidden(hidden);
    // Saving follows what the base call returns, not the argument.
    mSaveEnabled = visible;
    return visible;
}

// False only when the expression supplies range information and its first flag is set, the same
// flag that makes RefreshRange store just the two endpoints.
bool ZModelRangeMeasurement::IsPlainCalculation() const
{
    bool continuous = false;
    bool infiniteBound = false;
    return mExpression == nullptr || !mExpression->GetRangeInfo(continuous, infiniteBound) || !continuous;
}

// Accepts ownership only to destroy the data set, as the measurement's own one is entered through
// RegisterDataSet.
void ZModelRangeMeasurement::AddDataSet(ZDataSet* dataSet)
{
    if (dataSet != nullptr) {
        qDebug().noquote() << QStringLiteral("ZModelRangeMeasurement::AddDataSet: dropped a data set");
        delete dataSet;
    }
}

void ZModelRangeMeasurement::DeleteDataSet(const QUuid& id, bool)
{
    // The caller's undoable flag is ignored and the deletion is final. The base's form with the
    // extra argument ends up here too.
    ZDataMeasurement::DeleteDataSet(id, false);
}

// ---- The range ----

IDataStorage* ZModelRangeMeasurement::IndexesUpTo(uint32_t last)
{
    ZIndexCache* indexes = StorageFactory::CreateIndexCache();
    // A single insertion describes the column: for a last index of 5, the value 5.0 is written at
    // index 5.
    indexes->InsertValue(last, ZStoredValue(static_cast<double>(last)));
    return indexes;
}

void ZModelRangeMeasurement::SetRangeByCount(double begin, double end, uint32_t count)
{
    IDataStorage* range = StorageFactory::CreateModelRangeCache(begin, end, count);
    // OnExpressionChanged compares against this flag to notice a switch between count and
    // increment, so each range setter has to update it.
    mRangeByIncrement = false;
    ApplyRangeStorages(IndexesUpTo(count), range);
}

void ZModelRangeMeasurement::SetRangeByIncrement(double begin, double end, double increment)
{
    IDataStorage* range = StorageFactory::CreateModelRangeCacheByIncrement(begin, end, increment);
    // The storage works out how many values the increment gives. It is read before
    // ApplyRangeStorages hands the storage over to the data set.
    const uint32_t count = range->GetCount();
    mRangeByIncrement = true;
    ApplyRangeStorages(IndexesUpTo(count), range);
}

void ZModelRangeMeasurement::SetRangeEndpoints(double begin, double end)
{
    // Both endpoints: a range by a count of 0 would hold the end alone.
    IDataStorage* range = new ZModelRangeCache(begin, end);
    mRangeByIncrement = false;
    ApplyRangeStorages(IndexesUpTo(2), range);
}

void ZModelRangeMeasurement::ApplyRangeStorages(IDataStorage* indexStorage, IDataStorage* rangeStorage)
{
    if (ZDataSet* existing = GetDataSet(mDataSetId)) {
        // Replacing the contents keeps the data set's id and registration. Mind the argument
        // order: the range comes first here, while the constructor below takes the indexes first.
        existing->ReplaceLastSegment(rangeStorage, indexStorage);
        return;
    }
    auto* dataSet = new ZDataSet(mDataSetId, mDataSetNumber, mDataGroup, true, kIndexVariable, indexStorage,
                                 rangeStorage, this);
    // The name is set before registration because registering announces the data set.
    dataSet->SetName(ModelRangeDataSetName);
    RegisterDataSet(dataSet);
}

void ZModelRangeMeasurement::RefreshRange()
{
    if (mExpression == nullptr) {
        return;
    }
    bool endpointsOnly = false;
    bool infiniteBound = false;
    // The result is not checked; both flags start as false, and a range by count or increment is
    // the default path.
    mExpression->GetRangeInfo(endpointsOnly, infiniteBound);
    bool byIncrement = false;
    double begin = 0.0;
    double end = 0.0;
    double increment = 0.0;
    int count = 0;
    if (!mExpression->GetModelRange(byIncrement, begin, end, increment, count)) {
        // Without a range from the expression, the previous one stays in place.
        return;
    }
    if (endpointsOnly) {
        SetRangeEndpoints(begin, end);
        return;
    }
    if (byIncrement) {
        SetRangeByIncrement(begin, end, increment);
    } else {
        // A negative count would wrap into billions of steps.
        SetRangeByCount(begin, end, count > 0 ? static_cast<uint32_t>(count) : 0u);
    }
    // Looked up after the range is applied, since the first range is what creates the data set.
    mRecordingDataSet = GetDataSet(mDataSetId);
}

// ---- The formula ----

void ZModelRangeMeasurement::Unsubscribe()
{
    // The delegate must name the same object and method as the one added in SetExpression.
    // mExpression itself stays set.
    if (mExpression != nullptr) {
        mExpression->ExpressionChanged.RemoveHandler(
            MakeDelegate(this, &ZModelRangeMeasurement::OnExpressionChanged));
    }
}

void ZModelRangeMeasurement::SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool,
                                           bool)
{
    // Setting the same expression again skips this block, so the handler is not added twice, yet
    // the range is still rebuilt and both events are raised. With null, the last range remains.
    if (expression != mExpression) {
        Unsubscribe();
        mExpression = expression;
        if (mExpression != nullptr) {
            mExpression->ExpressionChanged.AddHandler(
                MakeDelegate(this, &ZModelRangeMeasurement::OnExpressionChanged));
        }
    }
    // The range and format are updated first so that handlers of the events below see the new
    // state.
    RefreshRange();
    if (mExpression != nullptr) {
        mExpression->GetRangeNumberFormat(mNumberFormatter);
    }
    if (ExpressionChanged.HasHandlers()) {
        ExpressionChanged.Raise(*this);
    }
    if (ModelRangeMeasurementChanged.HasHandlers()) {
        ModelRangeMeasurementChanged.Raise(*this);
    }
}

void ZModelRangeMeasurement::OnExpressionChanged(ZCalculationSupport::ICalculationExpression& expression,
                                                 ZExpressionChangedEventArgs& args)
{
    // A line whose range is edited is replaced; only a switch between count and increment counts here,
    // the binding that follows the edit rebuilds the rest.
    if (args.mReason != ZExpressionChangedEventArgs::Replaced) {
        return;
    }
    bool byIncrement = false;
    double begin = 0.0;
    double end = 0.0;
    double increment = 0.0;
    int count = 0;
    // With a range by count in place, an expression that now reports an increment passes this
    // test, while another count returns here. A range of endpoints counts as one by count.
    if (!expression.GetModelRange(byIncrement, begin, end, increment, count) ||
        byIncrement == mRangeByIncrement) {
        return;
    }
    if (byIncrement) {
        SetRangeByIncrement(begin, end, increment);
    } else {
        SetRangeByCount(begin, end, count > 0 ? static_cast<uint32_t>(count) : 0u);
    }
}

bool ZModelRangeMeasurement::RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType)
{
    return RaiseTypeChangingOf(sourceId, newType);
}

void ZModelRangeMeasurement::RaiseExpressionChanged()
{
    // Despite the method's name, this raises CalculationUpdated; ExpressionChanged is raised by
    // SetExpression.
    if (CalculationUpdated.HasHandlers()) {
        CalculationUpdated.Raise(*this);
    }
}

// ---- Experiment XML ----

bool ZModelRangeMeasurement::Save(QDomElement& element)
{
    if (!ZDataSource::Save(element)) {
        return false;
    }
    WriteIntAttribute(element, kDataGroupAttribute, mDataGroup);
    // Before any range is set there is no data set, so the element is left out, and Open then
    // succeeds without creating one.
    if (ZDataSet* dataSet = GetDataSet(mDataSetId)) {
        QDomElement attributes = CreateChildElement(element, kDataSetAttributesElement);
        dataSet->SaveAttributes(attributes);
    }
    return true;
}

bool ZModelRangeMeasurement::Open(const QDomElement& element)
{
    if (!ZDataSource::Open(element)) {
        return false;
    }
    int32_t group = 0;
    XmlTextToInt(element.attribute(kDataGroupAttribute), group);
    // Replaces the constructor's group, and must precede the creation of the data set, which is
    // given this value.
    mDataGroup = group;
    // Clears the old data set while mDataSetId still matches it, because the attributes read below
    // may bring another id.
    DeleteAllDataSets();
    const QDomElement attributes = element.firstChildElement(kDataSetAttributesElement);
    if (attributes.isNull()) {
        return true;
    }
    // A stand-in range until the calculation manager binds the formula again.
    IDataStorage* range = StorageFactory::CreateModelRangeCacheByIncrement(0.0, 10.0, 1.0);
    auto dataSet = std::make_unique<ZDataSet>(mDataSetId, mDataSetNumber, mDataGroup, true, kIndexVariable,
                                              StorageFactory::CreateIndexCache(), range, this);
    dataSet->OpenAttributes(attributes);
    // The id and number are taken back from the loaded attributes. With a stale id,
    // ApplyRangeStorages would not find this data set and would register a second one.
    mDataSetId = dataSet->GetDataSetID();
    mDataSetNumber = dataSet->GetDataGroupNumber();
    RegisterDataSet(dataSet.release());
    return true;
}
