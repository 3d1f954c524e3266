#pragma once

#include "data/api/IDataBundleOwner.h"
#include "experimentcontrol/ConditionTester.h"
#include "experimentcontrol/ZCondition.h"

#include <memory>

class ConditionTesterAdapter;

namespace ZData {
class ZDataBundleDeletedEventArgs;
class ZDataSourceReplacedEventArgs;
} // namespace ZData

// A condition that starts or stops a run's data. Arming compiles the threshold into a tester and opens a
// one-input bundle on the watched measurement; the first new value that passes fires the condition
// once, with that value's time, and disarms it. Data-engine worker only.
class ZStartStopCondition : public Conditions::ZCondition, public ZData::IDataBundleOwner
{
public:
    ~ZStartStopCondition() override;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;
    // Always one-shot: 2 (NotSupported).
    int32_t SetOneShot(bool oneShot) override;
    int32_t SetDataSourceId(const QUuid& id) override;
    // False while no tester is built.
    bool Test(const ZStoredValue& value) override;
    int64_t FindFirstPassing(const ZStoredValue* values, uint32_t count) override;
    bool GetUseHardwareTriggering() const override { return mUseHardwareTriggering; }
    bool SetUseHardwareTriggering(bool use) override;
    // Disarms, then raises Triggered.
    void Fire(double time) override;
    void CopyFrom(const Conditions::ICondition& other) override;
    // Keeps the threshold's number in the source's new unit.
    void OnDataSourceUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args) override;
    // Nothing unless active.
    virtual void Arm();
    // Arms, then tests the values already stored after the recording-clock time too, so that a value
    // that arrived in the same block as that instant is not missed.
    void ArmAfter(double elapsedTime);
    virtual void Disarm();

    bool IsStart() const { return mIsStart; }
    const Conditions::ConditionTester* GetTester() const { return mTester.get(); }
    ZData::IDataBundle* GetTestBundle() const { return mTestBundle; }

    QString GetOwnerName() const override;
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

protected:
    explicit ZStartStopCondition(bool isStart);

private:
    // The repository's replaced event; joined once a repository exists.
    void JoinRepository();
    void OnDataSourceReplaced(ZData::IRepository& repository, ZData::ZDataSourceReplacedEventArgs& args);
    void OnTestBundleDeleted(ZData::IDataBundle& bundle, ZData::ZDataBundleDeletedEventArgs& args);
    void DeleteTestBundle();

    ZData::IDataBundle* mTestBundle = nullptr;      // made and deleted through the repository
    ConditionTesterAdapter* mTestAdapter = nullptr; // owned by the test bundle's chain
    std::unique_ptr<Conditions::ConditionTester> mTester;
    bool mUseHardwareTriggering = false;
    bool mIsStart;
};

class ZStartCondition : public ZStartStopCondition
{
public:
    ZStartCondition() : ZStartStopCondition(true) {}
};

class ZStopCondition : public ZStartStopCondition
{
public:
    ZStopCondition() : ZStartStopCondition(false) {}
};
