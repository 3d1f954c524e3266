#include "experimentcontrol/ZStartStopCondition.h"

#include "core/xml/XmlAttributes.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IDataBundle.h"
#include "data/api/IRepository.h"
#include "experimentcontrol/ValueTestingAdapters.h"

namespace {
constexpr int32_t kNotSupported = 2;
}

ZStartStopCondition::ZStartStopCondition(bool isStart) : ZCondition(QUuid()), mIsStart(isStart)
{
    StoreOneShot(true);
    JoinRepository();
}

ZStartStopCondition::~ZStartStopCondition()
{
    DeleteTestBundle();
    mTester.reset();
}

void ZStartStopCondition::JoinRepository()
{
    ZData::IRepository* repository = Repository();
    if (repository != nullptr && !HasJoined(&repository->DataSourceReplaced)) {
        repository->DataSourceReplaced.AddHandler(
            MakeDelegate(this, &ZStartStopCondition::OnDataSourceReplaced));
    }
}

bool ZStartStopCondition::Save(QDomElement& element)
{
    if (!ZCondition::Save(element)) {
        return false;
    }
    WriteIntAttribute(element, QStringLiteral("UseHardwareTriggering"), mUseHardwareTriggering ? 1 : 0);
    return true;
}

bool ZStartStopCondition::Open(const QDomElement& element)
{
    JoinRepository();
    if (!ZCondition::Open(element)) {
        return false;
    }
    ReadFlag(element, QStringLiteral("UseHardwareTriggering"), mUseHardwareTriggering);
    return true;
}

int32_t ZStartStopCondition::SetOneShot(bool)
{
    return kNotSupported;
}

int32_t ZStartStopCondition::SetDataSourceId(const QUuid& id)
{
    JoinRepository();
    return ZCondition::SetDataSourceId(id);
}

bool ZStartStopCondition::Test(const ZStoredValue& value)
{
    return mTester != nullptr && mTester->Test(value);
}

int64_t ZStartStopCondition::FindFirstPassing(const ZStoredValue* values, uint32_t count)
{
    return mTester != nullptr ? mTester->FindFirstPassing(values, count) : -1;
}

bool ZStartStopCondition::SetUseHardwareTriggering(bool use)
{
    mUseHardwareTriggering = use;
    return true;
}

void ZStartStopCondition::Fire(double time)
{
    Disarm();
    ZCondition::Fire(time);
}

void ZStartStopCondition::CopyFrom(const Conditions::ICondition& other)
{
    ZCondition::CopyFrom(other);
    if (const auto* condition = dynamic_cast<const ZStartStopCondition*>(&other)) {
        mUseHardwareTriggering = condition->mUseHardwareTriggering;
        mIsStart = condition->mIsStart;
    }
}

void ZStartStopCondition::OnDataSourceUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs&)
{
    ZData::IRepository* repository = Repository();
    ZData::IDataSource* source =
        repository != nullptr ? repository->GetDataSource(GetDataSourceId()) : nullptr;
    if (source == nullptr) {
        return;
    }
    const UnitType newUnit = source->GetUnit();
    ZUnitConverter converter;
    converter.SetBaseUnit(GetSourceUnit());
    converter.SetConverterUnit(newUnit);
    ZPhysicalQuantity threshold = GetThreshold();
    ZStoredValue number = threshold.GetValue();
    converter.ConvertFromBaseUnit(number);
    threshold.SetValue(number);
    StoreThreshold(threshold);
    SetSourceUnit(newUnit);
}

void ZStartStopCondition::Arm()
{
    if (!IsActive()) {
        return;
    }
    JoinRepository();
    ZStoredValue testValue = ZStoredValue::Subtract(GetThreshold().GetValue(), GetOffset().GetValue());
    ZData::IRepository* repository = Repository();
    ZData::IDataSource* source =
        repository != nullptr ? repository->GetDataSource(GetDataSourceId()) : nullptr;
    if (source != nullptr) {
        ZUnitConverter converter;
        converter.SetBaseUnit(source->GetUnit());
        converter.SetConverterUnit(source->GetBaseUnit());
        converter.ConvertFromBaseUnit(testValue);
    }
    // Immediate builds the always-true tester; an unknown behavior leaves none, so nothing passes.
    mTester = Conditions::ConditionTester::Create(GetBehavior(), testValue);

    if (mTestBundle != nullptr || repository == nullptr) {
        return;
    }
    const ZDataToken token = repository->GetToken(GetDataSourceId(), QUuid());
    mTestBundle = repository->CreateDataBundle1D(this);
    if (mTestBundle == nullptr) {
        return;
    }
    mTestBundle->BundleDeletedEvent.AddHandler(MakeDelegate(this, &ZStartStopCondition::OnTestBundleDeleted));
    mTestBundle->DisableInputStats();
    mTestBundle->SetOwnerFlag(false);
    mTestBundle->SetInputSource(0, token);
    auto* adapter = new ConditionTesterAdapter(this);
    if (mTestBundle->AddInputAdapter(0, adapter)) {
        mTestAdapter = adapter;
    } else {
        delete adapter;
    }
}

void ZStartStopCondition::ArmAfter(double elapsedTime)
{
    Arm();
    if (mTestAdapter != nullptr) {
        mTestAdapter->TestStoredAfter(elapsedTime);
    }
}

void ZStartStopCondition::Disarm()
{
    if (!IsActive()) {
        return;
    }
    SetActive(false);
    mTester.reset();
    DeleteTestBundle();
}

void ZStartStopCondition::DeleteTestBundle()
{
    if (mTestAdapter != nullptr) {
        // The bundle is released later; its adapter must not reach this condition meanwhile.
        mTestAdapter->ForgetCondition();
        mTestAdapter = nullptr;
    }
    if (mTestBundle == nullptr) {
        return;
    }
    ZData::IDataBundle* bundle = mTestBundle;
    mTestBundle = nullptr;
    bundle->BundleDeletedEvent.RemoveHandler(MakeDelegate(this, &ZStartStopCondition::OnTestBundleDeleted));
    if (ZData::IRepository* repository = Repository()) {
        repository->DeleteDataBundle(bundle);
    }
}

void ZStartStopCondition::OnTestBundleDeleted(ZData::IDataBundle& bundle, ZData::ZDataBundleDeletedEventArgs&)
{
    if (&bundle == mTestBundle) {
        bundle.BundleDeletedEvent.RemoveHandler(
            MakeDelegate(this, &ZStartStopCondition::OnTestBundleDeleted));
        mTestBundle = nullptr;
        mTestAdapter = nullptr;
    }
}

void ZStartStopCondition::OnDataSourceReplaced(ZData::IRepository&, ZData::ZDataSourceReplacedEventArgs& args)
{
    if (!GetDataSourceId().isNull() && args.mReplacedID == GetDataSourceId()) {
        SetDataSourceId(args.mReplacementID);
    }
}

QString ZStartStopCondition::GetOwnerName() const
{
    return QStringLiteral("Start/Stop condition.");
}
