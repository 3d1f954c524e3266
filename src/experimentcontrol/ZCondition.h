#pragma once

#include "core/constants/ProcessConstants.h"
#include "core/events/ZEventHandlerHost.h"
#include "experimentcontrol/ICondition.h"

#include <QMap>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace Halyx {
class IMeasurement;
class ISensor;
} // namespace Halyx

namespace ZData {
class IDataBundle;
class IDataSource;
class IRepository;
class ZDataBundleDeletedEventArgs;
class ZDataSourceDeletedEventArgs;
class ZDataSourceEventArgs;
class ZUnitChangedEventArgs;
} // namespace ZData

namespace Conditions {

class ZRecoverableConditionDataSourceListener;

// Gets a condition back to work when its deleted source is undeleted.
class IRecoverableConditionDataSourceListenerOwner
{
public:
    virtual ~IRecoverableConditionDataSourceListenerOwner() = default;
    virtual void Recover(const QUuid& source, int32_t behavior, double threshold, bool keepPreData,
                         double preDataLength) = 0;
};

// The base of every condition: its settings, the data measurement it watches (by EUID), the bundles
// that show that data, the hardware sensors behind them, and the recovery of a condition whose source
// was deleted and later undeleted. Data-engine worker only.
class ZCondition : public ICondition,
                   public IRecoverableConditionDataSourceListenerOwner,
                   public ZEventHandlerHost
{
public:
    explicit ZCondition(const QUuid& dataSource);
    ~ZCondition() override;
    ZCondition(const ZCondition&) = delete;
    ZCondition& operator=(const ZCondition&) = delete;

    // The condition attributes of the experiment XML; Open binds the source read.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    bool IsValid() const override { return true; }
    int32_t BeginUpdate() override;
    int32_t EndUpdate() override;
    bool IsActive() const override { return mActive; }
    void SetActive(bool active) override;
    int32_t SetOneShot(bool oneShot) override;
    bool IsOneShot() const override { return mOneShot; }
    int32_t SetFrameMode(uint32_t mode) override;
    uint32_t GetFrameMode() const override { return mFrameMode; }
    ZPhysicalQuantity GetThreshold() const override { return mThreshold; }
    // Nothing when the numbers are equal (1e-9), whatever the units.
    int32_t SetThreshold(const ZPhysicalQuantity& threshold) override;
    ZPhysicalQuantity GetOffset() const override { return mOffset; }
    int32_t SetOffset(const ZPhysicalQuantity& offset) override;
    int32_t GetBehavior() const override { return mBehavior; }
    int32_t SetBehavior(int32_t behavior) override;
    QUuid GetDataSourceId() const override { return mDataSourceId; }
    // 4 for an EUID the repository does not know, 3 for a source that is no data measurement.
    int32_t SetDataSourceId(const QUuid& id) override;
    int32_t AddDataBundle(ZData::IDataBundle* bundle) override;
    int32_t RemoveDataBundle(ZData::IDataBundle* bundle) override;
    int32_t SetDataBundle(ZData::IDataBundle* bundle, int32_t inputIndex) override;
    QList<ZData::IDataBundle*> GetDataBundles() const override;
    int32_t GetDataBundle(ZData::IDataBundle*& bundle, int32_t& inputIndex) const override;
    int32_t SetSamplingRate(const SamplingRate& rate) override;
    SamplingRate GetSamplingRate() const override { return mSamplingRate; }
    bool Test(const ZStoredValue& value) override;
    bool GetKeepPreData() const override { return mKeepPreData; }
    int32_t SetKeepPreData(bool keep) override;
    int32_t SetBuffers(const std::pair<ZDuration, ZDuration>& buffers) override;
    std::pair<ZDuration, ZDuration> GetBuffers() const override { return {mPreData, mPostData}; }
    bool GetUseHardwareTriggering() const override { return false; }
    bool SetUseHardwareTriggering(bool) override { return false; }
    void Fire(double time) override;
    QString GetDebugText() const override { return QString(); }

    int64_t FindFirstPassing(const ZStoredValue* values, uint32_t count) override;
    // Rebuilds the hardware sensors behind the watched data; 0.
    virtual int32_t UpdateTargets();
    // Takes over the other's settings and bundles (not the main input index); raises nothing, joins no
    // source event and does not rebuild the targets.
    virtual void CopyFrom(const ICondition& other);
    void RaiseChanged();
    virtual void OnDataSourceUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args);

    void Recover(const QUuid& source, int32_t behavior, double threshold, bool keepPreData,
                 double preDataLength) override;

    // Distinct sensors, in the order UpdateTargets found them.
    const QVector<Halyx::ISensor*>& GetTargetSensors() const { return mTargetSensors; }
    bool GetHasCalculationInput() const { return mHasCalculationInput; }
    int32_t GetRecoveryListenerCount() const { return mRecoveryListeners.size(); }
    // The newest listener, null when there is none.
    const ZRecoverableConditionDataSourceListener* GetTopRecoveryListener() const;

    // The hardware sensor (or measurement) behind a bundle's input: 5 null bundle; 3 no input there, a
    // null EUID or no sensor measurement with it; 2 the sensor measurement has no hardware measurement;
    // else 0.
    static int32_t FindInputSensor(const ZData::IDataBundle* bundle, int32_t index, Halyx::ISensor*& sensor);
    static int32_t FindInputHardwareMeasurement(const ZData::IDataBundle* bundle, int32_t index,
                                                Halyx::IMeasurement*& measurement);
    // Whether input 0 or the main input of the main bundle, or the main input of a further bundle, is
    // a calculation measurement.
    bool HasCalculationInput() const;

    // "None" ... "Equals", "***Bad value***" for any other code; reading takes the names, else the text
    // as an integer (0 when it is none).
    static QString BehaviorToText(int32_t behavior);
    static int32_t TextToBehavior(const QString& text);

protected:
    // An attribute read as an integer, true when not 0; false (out untouched) when empty or no integer.
    static bool ReadDataLength(const QDomElement& element, const QString& name, double& seconds);
    static bool ReadFlag(const QDomElement& element, const QString& name, bool& out);
    // The repository, or null before the engine start made it.
    static ZData::IRepository* Repository();
    ZData::IDataBundle* GetMainBundle() const { return mMainBundle; }
    int32_t GetMainInputIndex() const { return mMainInputIndex; }
    const QMap<ZData::IDataBundle*, ZData::IDataBundle*>& GetFurtherBundles() const
    {
        return mFurtherBundles;
    }
    // The watched source's unit when it was bound.
    int32_t GetSourceUnit() const { return mSourceUnit; }
    void SetSourceUnit(int32_t unit) { mSourceUnit = unit; }
    // Takes over another condition's target sensors (a copy made without rebuilding them).
    void SetTargetSensors(const QVector<Halyx::ISensor*>& sensors) { mTargetSensors = sensors; }
    // Stores without raising anything.
    void StoreThreshold(const ZPhysicalQuantity& threshold) { mThreshold = threshold; }
    void StoreOneShot(bool oneShot) { mOneShot = oneShot; }
    void StoreFrameMode(uint32_t mode) { mFrameMode = mode; }

    virtual void OnDataSourceDeleted(ZData::IDataSource& source, ZData::ZDataSourceDeletedEventArgs& args);
    void OnDataSourceAdded(ZData::IRepository& repository, ZData::ZDataSourceEventArgs& args);
    void OnDataBundleDeleted(ZData::IDataBundle& bundle, ZData::ZDataBundleDeletedEventArgs& args);

private:
    // Open's binding: joins the live source's deletion only, or waits for the source to be added.
    void BindOpenedSource(const QUuid& id);
    void JoinSource(ZData::IDataSource* source, bool withUnit);
    void LeaveSource(ZData::IDataSource* source);
    void JoinBundle(ZData::IDataBundle* bundle);
    void LeaveBundle(ZData::IDataBundle* bundle);
    void ApplyFrameMode(ZData::IDataBundle* bundle) const;
    // A bundle without a sensor behind the input is accepted only when its input 1 is a calculation.
    static bool AcceptsBundle(ZData::IDataBundle* bundle, int32_t index);
    void AddSensor(Halyx::ISensor* sensor);
    void AddInputSensor(ZData::IDataBundle* bundle, int32_t index);
    void AddCalculationSensors(ZData::IDataBundle* bundle, int32_t index);

    ZData::IDataBundle* mMainBundle = nullptr; // not owned
    int32_t mMainInputIndex = 1;
    QMap<ZData::IDataBundle*, ZData::IDataBundle*> mFurtherBundles; // not owned
    QVector<Halyx::ISensor*> mTargetSensors;                        // not owned
    QUuid mDataSourceId;
    bool mKeepPreData = false;
    ZDuration mPreData = ZDuration(0.0, 0);
    ZDuration mPostData = ZDuration(0.0, 0);
    SamplingRate mSamplingRate = GetNoSamplingRate();
    bool mActive = false;
    uint32_t mFrameMode = 0;
    bool mOneShot = false;
    ZPhysicalQuantity mThreshold = ZPhysicalQuantity(0.0, 0);
    ZPhysicalQuantity mOffset = ZPhysicalQuantity(0.0, 0);
    int32_t mSourceUnit = 0;
    int32_t mBehavior = kBehaviorNone;
    bool mHasCalculationInput = false;
    QVector<ZRecoverableConditionDataSourceListener*> mRecoveryListeners; // owned; the last one is the newest
};

} // namespace Conditions
