#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "data/bundles/IRecoverableDataListenerOwner.h"

#include <QDomDocument>
#include <QUuid>

#include <cstdint>
#include <memory>

namespace ZData {
class IDataMeasurement;
class IDataSource;
} // namespace ZData

// Keeps the saved state of one bundle input whose data set or source was lost in a way that may be
// undone, and tells the bundle when the loss is undone or made final. Runs on the thread that raises
// the source's events (the data-engine worker).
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
    ZRecoverableDataListener(const ZRecoverableDataListener&) = delete;
    ZRecoverableDataListener& operator=(const ZRecoverableDataListener&) = delete;

    int32_t GetMode() const { return mMode; }
    int32_t GetInputIndex() const { return mInputIndex; }
    ZData::IDataSource* GetSource() const { return mSource; }
    const QUuid& GetDataSetId() const { return mDataSetId; }
    const QDomDocument* GetSavedState() const { return mSavedState.get(); }
    int32_t GetSavedUnit() const { return mSavedUnit; }

    // Each sets the mode; a listener that listened before stops first. A null source stores nothing.
    // The listener takes the snapshot.
    void ListenForDataSetRecovery(ZData::IDataSource* source, const QUuid& dataSetId,
                                  std::unique_ptr<QDomDocument> snapshot);
    void ListenForDataSourceRecovery(ZData::IDataSource* source, const QUuid& dataSetId,
                                     std::unique_ptr<QDomDocument> snapshot);
    void ListenForTypeChange(ZData::IDataSource* source, std::unique_ptr<QDomDocument> snapshot);
    void ListenForUnitChange(ZData::IDataSource* source, int32_t savedUnit);
    // Unsubscribes every handler; source, id and snapshot stay.
    void StopListening();
    // Only the trigger of a type-change or unit listener: an older listener waits until the newer one
    // of its input is consumed.
    void Suspend();
    void Resume();

private:
    // Sets the mode, stops listening to an earlier source; with a source, stores it, the id and the
    // snapshot and listens to the source's deletion. False for a null source.
    bool Begin(int32_t mode, ZData::IDataSource* source, const QUuid& dataSetId,
               std::unique_ptr<QDomDocument> snapshot);

    void OnDataSetUndeleted(ZData::IDataMeasurement& sender, ZData::ZDataSetUndeletedEventArgs& args);
    void OnDataSetDeleted(ZData::IDataMeasurement& sender, ZData::ZDataSetDeletedEventArgs& args);
    void OnDataSourceUndeleted(ZData::IDataSource& sender, ZData::ZDataSourceUndeletedEventArgs& args);
    void OnDataSourceDeleted(ZData::IDataSource& sender, ZData::ZDataSourceDeletedEventArgs& args);
    void OnDataSourceTypeChanging(ZData::IDataSource& sender, ZData::ZDataSourceTypeChangingArgs& args);
    void OnUnitChanged(ZData::IDataSource& sender, ZData::ZUnitChangedEventArgs& args);

    IRecoverableDataListenerOwner* mOwner; // not owned
    int32_t mMode = None;
    int32_t mInputIndex;
    ZData::IDataSource* mSource = nullptr; // not owned
    // mSource as a data measurement, taken when it is stored: a source may be gone by the time the
    // listener stops.
    ZData::IDataMeasurement* mMeasurement = nullptr;
    QUuid mDataSetId;
    std::unique_ptr<QDomDocument> mSavedState;
    int32_t mSavedUnit = -1;
};
