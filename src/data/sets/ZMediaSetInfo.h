#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZDataSymbol.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataParameterControl.h"

#include <QDateTime>
#include <QUuid>

#include <cstdint>

namespace ZData {
class IDataSource;
}

// The data-info answers that a run of video files and a run of snapshots give alike: neither holds
// values of a measurement, so the questions about values, intervals and offsets answer nothing.
class ZMediaSetInfo : public ZData::IDataInfo, public ZEventHandlerHost
{
public:
    void SetStartTime(const QDateTime&) override {}
    bool IsDataSet() const override { return true; }
    ZData::IDataMeasurement* GetDataMeasurement() const override { return nullptr; }
    ZData::IDataReadFilter* GetDataReadFilter() override { return nullptr; }
    int32_t GetIndVarType() const override { return 0; }
    bool HasFixedIndependentInterval() const override { return false; }
    bool IsTimeBased() const override { return false; }
    double GetIndependentInterval() const override { return 0.0; }
    bool IsDependentIncreasing() const override { return false; }
    bool HasFixedDependentInterval() const override { return false; }
    double GetDependentInterval() const override { return 0.0; }
    bool GetOwnerFlag(int, int) const override { return false; }
    double GetRunSampleRate(int) const override { return 0.0; }
    bool IsLiveRecordingInMode(int, int) const override { return false; }
    int64_t GetFrameCounter() const override { return 0; }
    bool HasData() const override { return false; }
    bool HasDeletions() const override { return false; }
    bool HasExcludedData() const override { return false; }
    bool HasExcludedDataIn(uint32_t, uint32_t) const override { return false; }
    bool HasIncludedDataIn(uint32_t, uint32_t) const override { return false; }
    bool HasTransactions() const override { return false; }
    bool HasOffsets() const override { return false; }
    int32_t GetRecordingMode() const override { return 0; }
    bool IndependentSupportsDataOffset() const override { return false; }
    bool DependentSupportsDataOffset() const override { return false; }
    double GetIndependentDataOffset() const override { return 0.0; }
    double GetDependentDataOffset() const override { return 0.0; }

protected:
    // A set of a run follows the run's name parameter from creation to destruction.
    void FollowRunName();
    void StopFollowingRunName();
    // Keeps the new symbol and tells the listeners; nothing happens when it is the one held.
    void ChangeSymbol(ZDataSymbol& held, const ZDataSymbol& symbol);
    // Passes a change of this set's run name parameter on as a change of its name.
    void ForwardRunNameChange(const ZData::ZDataParameterValueChangedEventArgs& args, int32_t group,
                              const QUuid& id);
    // The owner's token for the set of that id; the set id alone without an owner.
    static ZDataToken OwnedToken(const ZData::IDataSource* owner, const QUuid& id);
    // Whether the token names the set of that id in that owner; never without an owner.
    static bool IsOwnedToken(const ZData::IDataSource* owner, const QUuid& id, const ZDataToken& token);

private:
    void OnRunParameterValueChanged(ZData::IDataParameterControl& control,
                                    ZData::ZDataParameterValueChangedEventArgs& args);

    bool mFollowingRunName = false;
};
