/*
 * Keeps the settings of a condition together with the data it watches: a source known by its id, a
 * main bundle, further bundles and the sensors behind them. Setters store first and raise Changed
 * afterwards, and the methods that change bundles then work out the target sensors and the
 * calculation flag again. Handlers on sources and bundles let the condition drop what is deleted.
 * Losing the source makes it inactive and stacks a recovery listener, and Recover puts the
 * settings back. Save and Open exchange the settings with XML attributes, and an opened source may
 * arrive later than the condition.
 */
#include "experimentcontrol/ZCondition.h"

#include <QDebug>

#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IBundleDetail.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataBundle.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "experimentcontrol/ConditionTester.h"
#include "experimentcontrol/ZRecoverableConditionDataSourceListener.h"
#include "hardware/api/IMeasurement.h"

#include <QDebug>

#include <cmath>

namespace Conditions {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kNotSupported = 2;
constexpr int32_t kInvalidParameterValue = 3;
constexpr int32_t kItemDoesNotExist = 4;
constexpr int32_t kIgnored = 5;
constexpr UnitType kSeconds = 256;

// A missing bundle, an index out of range or an empty input counts as no calculation, so callers
// may pass mMainInputIndex without checking it.
bool IsCalculationInput(const ZData::IDataBundle* bundle, int32_t index)
{
    if (bundle == nullptr || index < 0 || static_cast<uint32_t>(index) >= bundle->GetInputCount()) {
        return false;
    }
    const ZData::IDataSource* source = bundle->GetInputDataSource(static_cast<uint32_t>(index));
    return source != nullptr && source->GetDataSourceType() == DataMeasSourceType::Calculation;
}

double SecondsOf(const ZDuration& duration)
{
    // The copy is converted so that the caller's duration keeps its own unit.
    ZDuration copy(duration);
    copy.ConvertTo(kSeconds);
    return copy.GetValue().GetRealOrNaN();
}

bool AreDurationsEqual(const ZDuration& a, const ZDuration& b)
{
    const double x = SecondsOf(a);
    const double y = SecondsOf(b);
    // NaN differs from itself, so two lengths without a real value need their own test; without it
    // SetBuffers would report a change each time such lengths were set again.
    return x == y || (std::isnan(x) && std::isnan(y));
}

} // namespace

ZCondition::ZCondition(const QUuid& dataSource) : mDataSourceId(dataSource) {}

// Takes the handlers off the bundles, which may outlive the condition and would otherwise call
// into a destroyed object. The recovery listeners are owned here and deleted with it.
ZCondition::~ZCondition()
{
    if (mMainBundle != nullptr) {
        LeaveBundle(mMainBundle);
        mMainBundle = nullptr;
    }
    for (ZData::IDataBundle* bundle : mFurtherBundles) {
        LeaveBundle(bundle);
    }
    mFurtherBundles.clear();
    qDeleteAll(mRecoveryListeners);
    mRecoveryListeners.clear();
}

ZData::IRepository* ZCondition::Repository()
{
    return ZData::GetRepository();
}

// Changes are not grouped in this class: BeginUpdate and EndUpdate only answer kIgnored, and a
// setter called between them raises Changed at once.
int32_t ZCondition::BeginUpdate()
{
    return kIgnored;
}

int32_t ZCondition::EndUpdate()
{
    return kIgnored;
}

// The new state is stored before Changed goes out, so handlers read it already. Setting the same
// state again is silent, which also ends the loop when a handler sets it once more.
void ZCondition::SetActive(bool active)
{
    if (mActive != active) {
        mActive = active;
        RaiseChanged();
    }
}

int32_t ZCondition::SetOneShot(bool oneShot)
{
    if (mOneShot != oneShot) {
        mOneShot = oneShot;
        RaiseChanged();
    }
    return kOk;
}

int32_t ZCondition::SetFrameMode(uint32_t mode)
{
    if (mFrameMode == mode) {
        return kOk;
    }
    mFrameMode = mode;
    // The bundles are switched before Changed is raised, so handlers find them in the new mode.
    // Bundles that join later get the stored mode when they are added.
    ApplyFrameMode(mMainBundle);
    for (ZData::IDataBundle* bundle : mFurtherBundles) {
        ApplyFrameMode(bundle);
    }
    RaiseChanged();
    return kOk;
}

namespace {

// Equal numbers (1e-9) count as the same quantity whatever their units.
bool SameNumber(const ZPhysicalQuantity& a, const ZPhysicalQuantity& b)
{
    const ZStoredValue& x = a.GetValue();
    const ZStoredValue& y = b.GetValue();
    if (x.GetState() != y.GetState()) {
        return false;
    }
    // A threshold of 5 set again as 5 in another unit counts as unchanged, so the stored quantity
    // keeps its old unit and no event goes out. NaN matches nothing, so setting it stores and
    // raises each time.
    return std::fabs(x.GetValue() - y.GetValue()) <= 1e-9;
}

} // namespace

int32_t ZCondition::SetThreshold(const ZPhysicalQuantity& threshold)
{
    if (!SameNumber(mThreshold, threshold)) {
        mThreshold = threshold;
        RaiseChanged();
    }
    return kOk;
}

int32_t ZCondition::SetOffset(const ZPhysicalQuantity& offset)
{
    if (!SameNumber(mOffset, offset)) {
        mOffset = offset;
        RaiseChanged();
    }
    return kOk;
}

int32_t ZCondition::SetBehavior(int32_t behavior)
{
    if (mBehavior != behavior) {
        mBehavior = behavior;
        RaiseChanged();
    }
    return kOk;
}

int32_t ZCondition::SetDataSourceId(const QUuid& id)
{
    ZData::IRepository* repository = Repository();
    ZData::IDataSource* source = nullptr;
    // Both refusals come before anything is changed, so a failed call leaves the old source in
    // place. A null id is valid and means no source.
    if (!id.isNull()) {
        source = repository != nullptr ? repository->GetDataSource(id) : nullptr;
        if (source == nullptr) {
            return kItemDoesNotExist;
        }
        if (!IsDataMeasurementSourceType(source->GetDataSourceType())) {
            return kInvalidParameterValue;
        }
        JoinSource(source, true);
        mSourceUnit = source->GetUnit();
    } else {
        mSourceUnit = 0;
    }
    const QUuid previous = mDataSourceId;
    mDataSourceId = id;
    RaiseChanged();
    if (!previous.isNull() && repository != nullptr) {
        ZData::IDataSource* old = repository->GetDataSource(previous);
        // Setting the same id again finds the same object here, and its handlers must then stay,
        // or its deletion would go unnoticed.
        if (old != nullptr && old != source) {
            LeaveSource(old);
        }
    }
    return kOk;
}

// A bundle qualifies through a hardware sensor at the given index or, whatever that index is,
// through a calculation at input 1. The lookup's code can be ignored because the sensor is null on
// each failure; a null bundle meets neither test.
bool ZCondition::AcceptsBundle(ZData::IDataBundle* bundle, int32_t index)
{
    Halyx::ISensor* sensor = nullptr;
    FindInputSensor(bundle, index, sensor);
    if (sensor != nullptr) {
        return true;
    }
    return bundle != nullptr && IsCalculationInput(bundle, 1);
}

int32_t ZCondition::SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex)
{
    if (bundle == mMainBundle && inputIndex == mMainInputIndex) {
        return kIgnored;
    }
    if (!AcceptsBundle(bundle, inputIndex)) {
        return kIgnored;
    }
    if (bundle != mMainBundle && mMainBundle != nullptr) {
        LeaveBundle(mMainBundle);
    }
    mMainBundle = bundle;
    if (bundle != nullptr) {
        JoinBundle(bundle);
        ApplyFrameMode(bundle);
    }
    // The index must be stored before the next two calls, since UpdateTargets and
    // HasCalculationInput both read it.
    mMainInputIndex = inputIndex;
    UpdateTargets();
    mHasCalculationInput = HasCalculationInput();
    RaiseChanged();
    return kOk;
}

int32_t ZCondition::AddDataBundle(ZData::IDataBundle* bundle)
{
    // A further bundle is judged by input 1, the same input from which UpdateTargets takes its
    // sensor.
    if (bundle == nullptr || mFurtherBundles.contains(bundle) || !AcceptsBundle(bundle, 1)) {
        return kIgnored;
    }
    mFurtherBundles.insert(bundle, bundle);
    JoinBundle(bundle);
    ApplyFrameMode(bundle);
    mHasCalculationInput = HasCalculationInput();
    UpdateTargets();
    RaiseChanged();
    return kOk;
}

// Looks among the further bundles alone, so mMainBundle is not touched even when the same pointer
// is passed. The entry goes before UpdateTargets runs, so that sensors used by this bundle alone
// drop out of the list.
int32_t ZCondition::RemoveDataBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr || !mFurtherBundles.contains(bundle)) {
        return kIgnored;
    }
    mFurtherBundles.remove(bundle);
    LeaveBundle(bundle);
    UpdateTargets();
    mHasCalculationInput = HasCalculationInput();
    RaiseChanged();
    return kOk;
}

QList<ZData::IDataBundle*> ZCondition::GetDataBundles() const
{
    QList<ZData::IDataBundle*> bundles;
    if (mMainBundle != nullptr) {
        bundles.append(mMainBundle);
    }
    for (ZData::IDataBundle* bundle : mFurtherBundles) {
        bundles.append(bundle);
    }
    return bundles;
}

int32_t ZCondition::GetDataBundle(ZData::IDataBundle*& bundle, int32_t& inputIndex) const
{
    // The answer is kOk even without a main bundle, so the caller has to test the pointer for
    // null.
    bundle = mMainBundle;
    inputIndex = mMainInputIndex;
    return kOk;
}

// Stores the rate without raising Changed, unlike the setters around it, so listeners do not learn
// of it from here.
int32_t ZCondition::SetSamplingRate(const SamplingRate& rate)
{
    mSamplingRate = rate;
    return kOk;
}

// Accepts any value, so FindFirstPassing settles on the first testable one unless a derived class
// overrides Test; the lambda there calls Test virtually.
bool ZCondition::Test(const ZStoredValue&)
{
    return true;
}

int64_t ZCondition::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    return FindFirstTestable(values, count, [this](const ZStoredValue& value) { return Test(value); });
}

int32_t ZCondition::SetKeepPreData(bool keep)
{
    if (mKeepPreData != keep) {
        mKeepPreData = keep;
        RaiseChanged();
    }
    return kOk;
}

int32_t ZCondition::SetBuffers(const std::pair<ZDuration, ZDuration>& buffers)
{
    // Both lengths have to match for the call to do nothing. If one differs, both are replaced and
    // Changed is raised once, never between the two.
    if (AreDurationsEqual(mPreData, buffers.first) && AreDurationsEqual(mPostData, buffers.second)) {
        return kOk;
    }
    mPreData = buffers.first;
    mPostData = buffers.second;
    RaiseChanged();
    return kOk;
}

// Looks at neither mActive nor mOneShot: whoever calls it decides whether the condition may fire,
// as ConditionTesterAdapter does by testing IsActive beforehand.
void ZCondition::Fire(double time)
{
    ZConditionTriggeredEventArgs args{ZStoredValue(time)};
    Triggered.Raise(*this, args);
}

void ZCondition::RaiseChanged()
{
    ZConditionEventArgs args;
    Changed.Raise(*this, args);
}

void ZCondition::OnDataSourceUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs&) {}

// ---- lookups ----

int32_t ZCondition::FindInputHardwareMeasurement(const ZData::IDataBundle* bundle, int32_t index,
                                                 Halyx::IMeasurement*& measurement)
{
    // Cleared first, so that callers who look only at the pointer see null on each failure. The
    // codes tell the cases apart: kIgnored for no bundle, kInvalidParameterValue for a bad index
    // or an input that is no sensor measurement, kNotSupported for a sensor measurement without
    // hardware.
    measurement = nullptr;
    if (bundle == nullptr) {
        return kIgnored;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= bundle->GetInputCount()) {
        return kInvalidParameterValue;
    }
    const ZData::IDataSource* source = bundle->GetInputDataSource(static_cast<uint32_t>(index));
    const QUuid id = source != nullptr ? source->GetEUID() : QUuid();
    ZData::IRepository* repository = Repository();
    ZData::ISensorMeasurement* sensorMeasurement =
        !id.isNull() && repository != nullptr ? repository->GetSensorMeasurement(id) : nullptr;
    if (sensorMeasurement == nullptr) {
        return kInvalidParameterValue;
    }
    measurement = sensorMeasurement->GetHardwareMeasurement();
    return measurement != nullptr ? kOk : kNotSupported;
}

// The code describes the measurement, not the sensor: kOk can come with a null sensor when the
// measurement has none, so callers test the pointer.
int32_t ZCondition::FindInputSensor(const ZData::IDataBundle* bundle, int32_t index, Halyx::ISensor*& sensor)
{
    Halyx::IMeasurement* measurement = nullptr;
    const int32_t code = FindInputHardwareMeasurement(bundle, index, measurement);
    sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    return code;
}

// The main bundle is asked at input 0 and at the chosen input, the further bundles at the chosen
// input only. Methods that change the bundles keep the result in mHasCalculationInput and must
// call this after the change.
bool ZCondition::HasCalculationInput() const
{
    if (IsCalculationInput(mMainBundle, 0) || IsCalculationInput(mMainBundle, mMainInputIndex)) {
        return true;
    }
    for (const ZData::IDataBundle* bundle : mFurtherBundles) {
        if (IsCalculationInput(bundle, mMainInputIndex)) {
            return true;
        }
    }
    return false;
}

// Null and repeated sensors are dropped here, so callers hand over lookup results unchecked and a
// sensor that feeds several inputs is listed once.
void ZCondition::AddSensor(Halyx::ISensor* sensor)
{
    if (sensor != nullptr && !mTargetSensors.contains(sensor)) {
        mTargetSensors.append(sensor);
    }
}

void ZCondition::AddInputSensor(ZData::IDataBundle* bundle, int32_t index)
{
    Halyx::ISensor* sensor = nullptr;
    FindInputSensor(bundle, index, sensor);
    AddSensor(sensor);
}

void ZCondition::AddCalculationSensors(ZData::IDataBundle* bundle, int32_t index)
{
    if (!IsCalculationInput(bundle, index)) {
        return;
    }
    ZData::ICalculationMeasurement* calculation =
        bundle->GetInputCalculationMeasurement(static_cast<uint32_t>(index));
    ZData::IRepository* repository = Repository();
    if (calculation == nullptr || repository == nullptr) {
        return;
    }
    QList<ZDataToken> tokens;
    // The tokens name the sources the calculation draws on. One that is no sensor measurement, or
    // has no hardware behind it, ends as a null sensor and adds nothing.
    calculation->CollectDataTokens(true, true, tokens);
    for (const ZDataToken& token : tokens) {
        ZData::ISensorMeasurement* measurement = repository->GetSensorMeasurement(token.GetDataSourceID());
        Halyx::IMeasurement* hardware =
            measurement != nullptr ? measurement->GetHardwareMeasurement() : nullptr;
        AddSensor(hardware != nullptr ? hardware->GetSensor() : nullptr);
    }
}

// Rebuilds the list from nothing, and the order of calls sets the order of sensors. With input
// index 1, sensor A at input 0 and sensor B at input 1, the list starts B, A; were both the same
// sensor, it would appear once, in first place.
int32_t ZCondition::UpdateTargets()
{
    mTargetSensors.clear();
    AddInputSensor(mMainBundle, mMainInputIndex);
    AddInputSensor(mMainBundle, 0);
    AddCalculationSensors(mMainBundle, mMainInputIndex);
    for (ZData::IDataBundle* bundle : mFurtherBundles) {
        AddInputSensor(bundle, 1);
        AddCalculationSensors(bundle, mMainInputIndex);
    }
    return kOk;
}

// ---- copying ----

void ZCondition::CopyFrom(const ICondition& other)
{
    // Copying from itself has to stop here: the further bundles are cleared below before the other
    // condition's list is read, so they would be lost.
    if (&other == this) {
        return;
    }
    // The members are written directly instead of through the setters, so a copy raises no Changed
    // event.
    const std::pair<ZDuration, ZDuration> buffers = other.GetBuffers();
    mPreData = buffers.first;
    mPostData = buffers.second;
    mActive = other.IsActive();
    mOneShot = other.IsOneShot();
    mThreshold = other.GetThreshold();
    // Has to be copied before the bundles are taken over, because ApplyFrameMode sends them this
    // value.
    mFrameMode = other.GetFrameMode();
    mOffset = other.GetOffset();
    mBehavior = other.GetBehavior();
    mDataSourceId = other.GetDataSourceId();
    mSamplingRate = other.GetSamplingRate();
    mKeepPreData = other.GetKeepPreData();

    ZData::IDataBundle* main = nullptr;
    int32_t ignoredIndex = 0;
    other.GetDataBundle(main, ignoredIndex);
    mMainBundle = main;
    if (main != nullptr) {
        JoinBundle(main);
        ApplyFrameMode(main);
    }
    for (ZData::IDataBundle* bundle : mFurtherBundles) {
        LeaveBundle(bundle);
        ApplyFrameMode(bundle);
    }
    mFurtherBundles.clear();
    QList<ZData::IDataBundle*> others = other.GetDataBundles();
    // GetDataBundles lists the main bundle first when there is one. It is taken off so that it
    // does not become a further bundle as well: M, A, B leaves A and B.
    if (main != nullptr && !others.isEmpty()) {
        others.removeFirst();
    }
    for (ZData::IDataBundle* bundle : others) {
        mFurtherBundles.insert(bundle, bundle);
        JoinBundle(bundle);
        ApplyFrameMode(bundle);
    }
}

// ---- events of sources and bundles ----

void ZCondition::JoinSource(ZData::IDataSource* source, bool withUnit)
{
    source->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZCondition::OnDataSourceDeleted));
    // Only SetDataSourceId asks for unit changes; a source bound by opening, by late arrival or by
    // recovery is followed for its deletion alone.
    if (withUnit) {
        source->UnitChanged.AddHandler(MakeDelegate(this, &ZCondition::OnDataSourceUnitChanged));
    }
}

// Removes both handlers however the source was joined, and so relies on RemoveHandler putting up
// with one that was never added.
void ZCondition::LeaveSource(ZData::IDataSource* source)
{
    source->DataSourceDeleted.RemoveHandler(MakeDelegate(this, &ZCondition::OnDataSourceDeleted));
    source->UnitChanged.RemoveHandler(MakeDelegate(this, &ZCondition::OnDataSourceUnitChanged));
}

void ZCondition::JoinBundle(ZData::IDataBundle* bundle)
{
    bundle->BundleDeletedEvent.AddHandler(MakeDelegate(this, &ZCondition::OnDataBundleDeleted));
}

void ZCondition::LeaveBundle(ZData::IDataBundle* bundle)
{
    bundle->BundleDeletedEvent.RemoveHandler(MakeDelegate(this, &ZCondition::OnDataBundleDeleted));
}

void ZCondition::ApplyFrameMode(ZData::IDataBundle* bundle) const
{
    // The cast gives null for a bundle without IBundleDetail and also for a null bundle, which is
    // why SetFrameMode can pass mMainBundle without checking it.
    if (auto* detail = dynamic_cast<IBundleDetail*>(bundle)) {
        detail->SetBurstMode(static_cast<int32_t>(mFrameMode));
    }
}

// The pointer has to go while the bundle still exists; if it stayed, the destructor would later
// call LeaveBundle on a deleted object.
void ZCondition::OnDataBundleDeleted(ZData::IDataBundle& bundle, ZData::ZDataBundleDeletedEventArgs&)
{
    LeaveBundle(&bundle);
    if (&bundle == mMainBundle) {
        mMainBundle = nullptr;
    } else {
        mFurtherBundles.remove(&bundle);
    }
}

void ZCondition::OnDataSourceAdded(ZData::IRepository& repository, ZData::ZDataSourceEventArgs& args)
{
    // Completes what BindOpenedSource began: the handler stays through the arrival of other
    // sources and is removed once the awaited id has come.
    if (args.mSource == nullptr || args.mSource->GetEUID() != mDataSourceId) {
        return;
    }
    JoinSource(args.mSource, false);
    repository.DataSourceAdded.RemoveHandler(MakeDelegate(this, &ZCondition::OnDataSourceAdded));
}

// ---- recovery ----

void ZCondition::OnDataSourceDeleted(ZData::IDataSource& source, ZData::ZDataSourceDeletedEventArgs&)
{
    if (source.GetEUID() == mDataSourceId) {
        auto* listener = new ZRecoverableConditionDataSourceListener(source.GetEUID(), this);
        // The state is captured while the condition still has its id and its active flag; both are
        // cleared further down, so this cannot move below them.
        listener->CaptureState(this);
        listener->Subscribe(&source);
        // Only the newest listener stays subscribed, and the check runs before the append so that
        // last() is still the previous one. If A and then B are deleted, the stack is A, B with A
        // silent; Recover removes B's listener and wakes A's.
        if (!mRecoveryListeners.isEmpty() && mRecoveryListeners.last()->IsSubscribed()) {
            mRecoveryListeners.last()->Unsubscribe();
        }
        mRecoveryListeners.append(listener);
    }
    mDataSourceId = QUuid();
    SetActive(false);
    source.DataSourceDeleted.RemoveHandler(MakeDelegate(this, &ZCondition::OnDataSourceDeleted));
}

const ZRecoverableConditionDataSourceListener* ZCondition::GetTopRecoveryListener() const
{
    return mRecoveryListeners.isEmpty() ? nullptr : mRecoveryListeners.last();
}

void ZCondition::Recover(const QUuid& id, int32_t behavior, double threshold, bool keepPreData,
                         double preDataLength)
{
    ZData::IRepository* repository = Repository();
    // The lookup has to come before the listener is deleted: id is a reference and could point
    // into that listener. After the deletion the id is taken from the source instead.
    ZData::IDataSource* source = repository != nullptr ? repository->GetDataSource(id) : nullptr;
    if (!mRecoveryListeners.isEmpty()) {
        delete mRecoveryListeners.takeLast();
        if (!mRecoveryListeners.isEmpty() && !mRecoveryListeners.last()->IsSubscribed()) {
            mRecoveryListeners.last()->Resubscribe();
        }
    }
    if (source == nullptr) {
        return;
    }
    mDataSourceId = source->GetEUID();
    SetActive(true);
    mBehavior = behavior;
    mThreshold = ZPhysicalQuantity(threshold, 0);
    mKeepPreData = keepPreData;
    mPreData = ZDuration(preDataLength, kSeconds);
    // If SetActive changed the state, Changed has already gone out with the old behavior,
    // threshold and pre-data; this second event reports the restored ones.
    RaiseChanged();
    JoinSource(source, false);
}

// ---- experiment XML ----

bool ZCondition::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    // The file holds plain seconds, so the members themselves are converted: 500 ms is written as
    // 0.5 and stays in seconds afterwards. The length is unchanged, so no event is raised.
    mPreData.ConvertTo(kSeconds);
    mPostData.ConvertTo(kSeconds);
    WriteIntAttribute(element, QStringLiteral("Active"), mActive ? 1 : 0);
    WriteIntAttribute(element, QStringLiteral("KeepPreData"), mKeepPreData ? 1 : 0);
    element.setAttribute(QStringLiteral("PreDataLength"),
                         DoubleToXmlText(mPreData.GetValue().GetRealOrNaN()));
    element.setAttribute(QStringLiteral("PostDataLength"),
                         DoubleToXmlText(mPostData.GetValue().GetRealOrNaN()));
    WriteIntAttribute(element, QStringLiteral("OneShot"), mOneShot ? 1 : 0);
    // Only the number is written, without its unit; Open reads threshold and offset back with unit
    // 0.
    element.setAttribute(QStringLiteral("Threshold"), DoubleToXmlText(mThreshold.GetValue().GetRealOrNaN()));
    element.setAttribute(QStringLiteral("Offset"), DoubleToXmlText(mOffset.GetValue().GetRealOrNaN()));
    element.setAttribute(QStringLiteral("Behavior"), BehaviorToText(mBehavior));
    element.setAttribute(QStringLiteral("DataSource"), mDataSourceId.toString());
    return true;
}

bool ZCondition::Open(const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    // An absent attribute leaves its member as it was, so opening lays the file's values over the
    // current settings and does not reset them first. No Changed event is raised on the way.
    ReadFlag(element, QStringLiteral("Active"), mActive);
    ReadFlag(element, QStringLiteral("KeepPreData"), mKeepPreData);
    double number = 0.0;
    if (ReadDataLength(element, QStringLiteral("PreDataLength"), number)) {
        mPreData = ZDuration(number, kSeconds);
    }
    if (ReadDataLength(element, QStringLiteral("PostDataLength"), number)) {
        mPostData = ZDuration(number, kSeconds);
    }
    ReadFlag(element, QStringLiteral("OneShot"), mOneShot);
    if (ReadDoubleAttribute(element, QStringLiteral("Threshold"), number)) {
        mThreshold = ZPhysicalQuantity(number, 0);
    }
    if (ReadDoubleAttribute(element, QStringLiteral("Offset"), number)) {
        mOffset = ZPhysicalQuantity(number, 0);
    }
    const QString behavior = element.attribute(QStringLiteral("Behavior"));
    if (!behavior.isEmpty()) {
        mBehavior = TextToBehavior(behavior);
    }
    const QString source = element.attribute(QStringLiteral("DataSource"));
    if (!source.isEmpty()) {
        // Text that is no valid id becomes a null QUuid, which clears the source. Save writes a
        // null id as text too, so a condition saved without a source also clears it on opening.
        BindOpenedSource(QUuid(source));
    }
    return true;
}

void ZCondition::BindOpenedSource(const QUuid& id)
{
    ZData::IRepository* repository = Repository();
    if (!mDataSourceId.isNull() && mDataSourceId != id && repository != nullptr) {
        if (ZData::IDataSource* old = repository->GetDataSource(mDataSourceId)) {
            LeaveSource(old);
        }
    }
    // The id is stored even if no such source exists yet, because OnDataSourceAdded compares
    // arrivals with it. SetDataSourceId, in contrast, refuses an unknown id.
    mDataSourceId = id;
    if (id.isNull() || repository == nullptr) {
        return;
    }
    ZData::IDataSource* source = repository->GetDataSource(id);
    if (source == nullptr) {
        repository->DataSourceAdded.AddHandler(MakeDelegate(this, &ZCondition::OnDataSourceAdded));
    } else if (IsDataMeasurementSourceType(source->GetDataSourceType())) {
        JoinSource(source, false);
    }
}

bool ZCondition::ReadDataLength(const QDomElement& element, const QString& name, double& seconds)
{
    // Frames and pre-data are cut by these lengths: a negative, endless or absurd one would make them
    // empty or unbounded.
    constexpr double kLongestSeconds = 1.0e6;
    double number = 0.0;
    if (!ReadDoubleAttribute(element, name, number)) {
        return false;
    }
    // The test is negated so that NaN, for which both comparisons are false, is refused along with
    // -1 and 2000000; 0 and exactly 1000000 pass. On refusal the output is untouched and the
    // condition keeps its length.
    if (!(number >= 0.0 && number <= kLongestSeconds)) {
        qWarning().noquote() << QStringLiteral("Refused the data length %1=\"%2\" of a condition in the file")
                                    .arg(name, element.attribute(name));
        return false;
    }
    seconds = number;
    return true;
}

bool ZCondition::ReadFlag(const QDomElement& element, const QString& name, bool& out)
{
    int32_t value = 0;
    const QString text = element.attribute(name);
    if (text.isEmpty() || !XmlTextToInt(text, value)) {
        return false;
    }
    // Save writes 0 or 1, but each other number reads as true too, such as 2 or -1.
    out = value != 0;
    return true;
}

namespace {

struct BehaviorName
{
    int32_t code;
    const char* name;
};

// These names are stored in experiment files: renaming one makes files that hold the old name
// unreadable for that behavior. A new code needs an entry here, or it is saved as the bad-value
// text.
constexpr BehaviorName kBehaviors[] = {
    {kBehaviorNone, "None"},
    {kBehaviorImmediate, "Immediate"},
    {kBehaviorPositiveEdge, "PositiveEdge"},
    {kBehaviorNegativeEdge, "NegativeEdge"},
    {kBehaviorIsAbove, "IsAbove"},
    {kBehaviorIsBelow, "IsBelow"},
    {kBehaviorEquals, "Equals"},
};

} // namespace

QString ZCondition::BehaviorToText(int32_t behavior)
{
    for (const BehaviorName& entry : kBehaviors) {
        if (entry.code == behavior) {
            return QLatin1String(entry.name);
        }
    }
    return QStringLiteral("***Bad value***");
}

// Names are matched with their exact case, so "isabove" finds no entry.
int32_t ZCondition::TextToBehavior(const QString& text)
{
    for (const BehaviorName& entry : kBehaviors) {
        if (text == QLatin1String(entry.name)) {
            return entry.code;
        }
    }
    // Text that is no known name may still be a number and is then taken as the code itself: "4"
    // gives kBehaviorIsAbove, and 99 stays 99. Anything else becomes kBehaviorNone.
    int32_t code = 0;
    return XmlTextToInt(text, code) ? code : 0;
}

} // namespace Conditions
