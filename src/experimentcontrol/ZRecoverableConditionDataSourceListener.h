#pragma once

#include "core/events/ZEventHandlerHost.h"

#include <QUuid>

#include <cstdint>

namespace ZData {
class IDataSource;
class ZDataSourceDeletedEventArgs;
class ZDataSourceUndeletedEventArgs;
} // namespace ZData

namespace Conditions {

class IRecoverableConditionDataSourceListenerOwner;
class ZCondition;

// Remembers a condition's settings when its watched source is deleted and hands them back when the
// deletion is undone. Forgets the source when it is deleted for good. Data-engine worker only.
class ZRecoverableConditionDataSourceListener : public ZEventHandlerHost
{
public:
    ZRecoverableConditionDataSourceListener(const QUuid& source,
                                            IRecoverableConditionDataSourceListenerOwner* owner);
    ~ZRecoverableConditionDataSourceListener() override;
    ZRecoverableConditionDataSourceListener(const ZRecoverableConditionDataSourceListener&) = delete;
    ZRecoverableConditionDataSourceListener&
    operator=(const ZRecoverableConditionDataSourceListener&) = delete;

    // Copies the condition's Behavior, threshold number, KeepPreData and pre-data number (Behavior 4 and
    // zeros without a condition).
    void CaptureState(const ZCondition* condition);
    void Subscribe(ZData::IDataSource* source);
    void Unsubscribe();
    void Resubscribe();

    bool IsSubscribed() const { return mSubscribed; }
    const QUuid& GetSourceId() const { return mSourceId; }
    int32_t GetBehavior() const { return mBehavior; }
    double GetThreshold() const { return mThreshold; }
    bool GetKeepPreData() const { return mKeepPreData; }
    double GetPreDataLength() const { return mPreDataLength; }

private:
    // The remembered source, live or deleted; null when the repository has neither.
    ZData::IDataSource* FindSource() const;
    void OnRememberedSourceDeleted(ZData::IDataSource& source, ZData::ZDataSourceDeletedEventArgs& args);
    void OnRememberedSourceUndeleted(ZData::IDataSource& source, ZData::ZDataSourceUndeletedEventArgs& args);

    bool mSubscribed = false;
    QUuid mSourceId;
    int32_t mBehavior = 4;
    double mThreshold = 0.0;
    bool mKeepPreData = false;
    double mPreDataLength = 0.0;
    IRecoverableConditionDataSourceListenerOwner* mOwner; // not owned
};

} // namespace Conditions
