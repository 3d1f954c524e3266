#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "data/bundles/IRecoverableDataListenerOwner.h"

#include <QDomDocument>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace ZData {
class IDataSource;
}

// Keeps the saved state of one bundle input whose data set or source was lost in a way that may be
// undone, and tells the bundle when the loss is undone or made final.
class ZRecoverableDataListener : public ZEventHandlerHost
{
public:
    // What the listener waits for.
    enum RecoveryMode : int32_t
    {
        None = 0,
        DataSet = 1,
        DataSource = 2,
        TypeChange = 3,
        Unit = 4
    };

    ZRecoverableDataListener(IRecoverableDataListenerOwner* owner, int32_t inputIndex);
    ~ZRecoverableDataListener() override;

    int32_t GetMode() const { return mMode; }
    int32_t GetInputIndex() const { return mInputIndex; }
    ZData::IDataSource* GetSource() const { return mSource; }
    const QUuid& GetDataSetId() const { return mDataSetId; }
    const QDomDocument* GetSavedState() const { return mSavedState.get(); }
    int32_t GetSavedUnit() const { return mSavedUnit; }

private:
    IRecoverableDataListenerOwner* mOwner; // not owned
    int32_t mMode = None;
    int32_t mInputIndex;
    ZData::IDataSource* mSource = nullptr; // not owned
    QUuid mDataSetId;
    std::unique_ptr<QDomDocument> mSavedState;
    int32_t mSavedUnit = -1;
};
