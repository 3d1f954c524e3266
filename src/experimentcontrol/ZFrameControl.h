#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/threads/ZTimer.h"

#include <QList>
#include <QMap>
#include <QUuid>

#include <cstdint>

class IBundleDetail;
class SoftTriggerAdapter;
class ZDataInput;
class ZFrameAdapter;

namespace Conditions {
class ICondition;
class ZConditionTriggeredEventArgs;
} // namespace Conditions

namespace ZData {
class IDataBundle;
class IDataRead;
} // namespace ZData

// Cuts the data of one run of one trigger manager into frames: a frame adapter on every editable run-data
// input of the bundles it serves, the software-trigger adapter on the one input that carries the trigger
// test. A fired trigger starts a frame in every frame adapter; once all have completed, the trigger
// adapter is armed again and FrameComplete follows on the next turn of the event loop.
// Data-engine worker only.
class ZFrameControl : public ZEventHandlerHost
{
public:
    ZEvent<ZFrameControl&> FrameComplete;

    ZFrameControl();
    ~ZFrameControl() override;
    ZFrameControl(const ZFrameControl&) = delete;
    ZFrameControl& operator=(const ZFrameControl&) = delete;

    // Bundles the repository does not know, inputs that do not exist and repeated additions do nothing.
    void AddDataBundle(ZData::IDataBundle* bundle);
    void RemoveDataBundle(ZData::IDataBundle* bundle);
    // The input that tests the trigger; an adapter left on a previous trigger input is removed.
    void SetTriggerInput(ZData::IDataBundle* bundle, int32_t inputIndex, Conditions::ICondition* trigger);
    void ClearTriggerInput();
    // The trigger is going: no adapter may test it any more.
    void ForgetTrigger(const Conditions::ICondition* trigger);
    // Seconds before and after the trigger, for every frame adapter now and later.
    void SetBufferLengths(double pre, double post);
    // FrameMode, passed to every bundle.
    void SetFrameMode(int32_t mode);
    void SetFramingEnabled(bool enabled);

    bool IsFramingEnabled() const { return mEnabled; }
    int32_t GetFrameMode() const { return mFrameMode; }
    int32_t GetBundleCount() const { return mBundles.size(); }
    const QList<ZFrameAdapter*>& GetFrameAdapters() const { return mFrameAdapters; }
    SoftTriggerAdapter* GetTriggerAdapter() const { return mTriggerAdapter; }
    int32_t GetTriggerInputIndex() const { return mTriggerInput; }
    Conditions::ICondition* GetTrigger() const { return mTrigger; }

    // The detail view of a bundle the repository holds; null for any other.
    static IBundleDetail* FindDetail(ZData::IDataBundle* bundle);
    // The bundle follows frames in that mode (0 Off, 1 CompleteFrame, 2 AsDataIsAvailable).
    static void SetBundleFrameMode(ZData::IDataBundle* bundle, int32_t mode);

private:
    static ZDataInput* InputOf(IBundleDetail* detail, int32_t index);
    bool QualifiesForFrames(ZDataInput* input) const;
    void InstallFrameAdapters(IBundleDetail* detail);
    void RemoveFrameAdapters(IBundleDetail* detail);
    void InstallTriggerAdapter(ZDataInput* input, Conditions::ICondition* trigger);
    void RemoveTriggerAdapter(ZDataInput* input);
    void ForgetTriggerInput();
    // The trigger input's bundle detail when it is still served.
    IBundleDetail* TriggerDetail() const;

    void OnBundleDeleted(IBundleDetail& detail);
    void OnTriggerFired(Conditions::ICondition& trigger, Conditions::ZConditionTriggeredEventArgs& args);
    void OnFrameAdapterDone(ZData::IDataRead& adapter);
    void OnCompletionTimer(ZTimer& timer, ZTimerElapsedEventArgs& args);
    void OnFrameAdapterDeleted(ZFrameAdapter& adapter);
    void OnTriggerAdapterDeleted(SoftTriggerAdapter& adapter);

    bool mEnabled = true;
    SoftTriggerAdapter* mTriggerAdapter = nullptr;     // not owned: the trigger input's chain owns it
    Conditions::ICondition* mAdapterTrigger = nullptr; // the trigger mTriggerAdapter fires; not owned
    QMap<QUuid, IBundleDetail*> mBundles;              // not owned
    QList<ZFrameAdapter*> mFrameAdapters;              // not owned: the input chains own them
    QUuid mTriggerBundleId;
    int32_t mTriggerInput = -1;
    Conditions::ICondition* mTrigger = nullptr; // not owned
    double mPreTrigger = 0.0;
    double mPostTrigger = 10.0;
    int32_t mFrameMode = 0;
    // A trigger started frames that have not all completed yet.
    bool mFrameStarted = false;
    ZTimer mCompletionTimer{1};
};
