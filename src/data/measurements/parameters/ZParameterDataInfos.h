#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/ITrialInfo.h"
#include "data/adapters/ZDataParameterMeasurementRunAdapter.h"
#include "data/adapters/ZDataParameterMeasurementTrialAdapter.h"

#include <QUuid>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace ZData {
class IDataParameterReferenceMeasurementAccess;
}

// One run or trial of a run or trial parameter measurement answering as a data set: it stores nothing
// but its number and symbol; name and times live in the parameter manager, values are read through
// the measurement.
template <class Interface> class ZDataParameterDataInfo : public Interface, public ZEventHandlerHost
{
public:
    QUuid GetDataSetID() const override { return mDataSetID; }
    bool IsReadOnly() const override { return false; }
    bool IsRunDataSet() const override { return true; }
    bool IsDataSet() const override { return true; }
    ZData::IDataMeasurement* GetDataMeasurement() const override;
    ZData::IDataRead* GetDataRead() override { return &mAdapter; }
    ZData::IDataReadFilter* GetDataReadFilter() override { return nullptr; }
    ZDataToken GetDataToken() const override;
    bool MatchesToken(const ZDataToken& token) const override;
    ZColor GetColor() override { return mSymbol ? mSymbol->GetColor() : ZColor(0xFFFFFFFFu); }
    ZDataSymbol& GetSymbol() override;
    int32_t GetIndVarType() const override { return 2; }
    bool HasFixedIndependentInterval() const override { return false; }
    bool IsTimeBased() const override { return true; }
    double GetIndependentInterval() const override { return 0.0; }
    bool IsDependentIncreasing() const override { return true; }
    bool HasFixedDependentInterval() const override { return false; }
    double GetDependentInterval() const override { return 0.0; }
    bool GetOwnerFlag(int, int) const override { return false; }
    double GetRunSampleRate(int) const override { return 0.0; }
    bool IsLiveRecording() const override { return false; }
    bool IsReplayRecording() const override { return false; }
    bool IsReplayActive() const override { return false; }
    bool IsLiveRecordingInMode(int, int) const override { return false; }
    int32_t GetDataGroupNumber() const override { return static_cast<int32_t>(mNumber); }
    int64_t GetFrameCounter() const override { return 0; }
    bool HasData() const override { return true; }
    bool HasDeletions() const override { return false; }
    bool HasExcludedData() const override { return false; }
    bool HasExcludedDataIn(uint32_t, uint32_t) const override { return false; }
    bool HasIncludedDataIn(uint32_t, uint32_t) const override { return true; }
    bool HasTransactions() const override { return false; }
    bool HasOffsets() const override { return false; }
    int32_t GetRecordingMode() const override { return 0; }
    bool IndependentSupportsDataOffset() const override { return false; }
    bool DependentSupportsDataOffset() const override { return false; }
    double GetIndependentDataOffset() const override { return 0.0; }
    double GetDependentDataOffset() const override { return 0.0; }

    uint32_t GetNumber() const { return mNumber; }

protected:
    ZDataParameterDataInfo(ZData::IDataParameterReferenceMeasurementAccess* owner, const QUuid& dataSetId,
                           uint32_t number);
    // Copies the symbol in unless it already has that shape and colour; false when nothing changed.
    bool StoreSymbol(const ZDataSymbol& symbol);
    // Whether a manager name notice is about this run or trial.
    bool IsAbout(const ZData::ZDataParameterValueChangedEventArgs& args) const;

    ZData::IDataParameterReferenceMeasurementAccess* mOwner; // not owned; outlives the info
    QUuid mDataSetID;
    uint32_t mNumber;
    std::unique_ptr<ZDataSymbol> mSymbol; // made on first use
    // Reads this run's or trial's value through the measurement.
    std::conditional_t<std::is_same<Interface, ZData::ITrialInfo>::value,
                       ZDataParameterMeasurementTrialAdapter, ZDataParameterMeasurementRunAdapter>
        mAdapter;
};

// One run of a run-parameter measurement (data group Run, number = run number).
class ZRunParameterDataInfo : public ZDataParameterDataInfo<ZData::IDataInfo>
{
public:
    ZRunParameterDataInfo(ZData::IDataParameterReferenceMeasurementAccess* owner, const QUuid& dataSetId,
                          uint32_t runNumber);
    ~ZRunParameterDataInfo() override;

    QString GetName() const override;
    void SetName(const QString& name) override;
    void SetStartTime(const QDateTime& time) override;
    QDateTime GetStartTime() const override;
    QDateTime GetStopTime() const override;
    void SetSymbol(const ZDataSymbol& symbol) override;
    int32_t GetDataGroup() const override { return ZData::ParameterGroupKind::Run; }

private:
    void OnRunNameChanged(ZData::IDataParameterControl& sender,
                          ZData::ZDataParameterValueChangedEventArgs& args);
};

// One trial of a trial-parameter measurement (data group Trial, number = trial number).
class ZTrialParameterTrialInfo : public ZDataParameterDataInfo<ZData::ITrialInfo>
{
public:
    ZTrialParameterTrialInfo(ZData::IDataParameterReferenceMeasurementAccess* owner, const QUuid& dataSetId,
                             uint32_t trialNumber);
    ~ZTrialParameterTrialInfo() override;

    QString GetName() const override;
    void SetName(const QString& name) override;
    void SetStartTime(const QDateTime&) override {}
    QDateTime GetStartTime() const override { return QDateTime(); }
    QDateTime GetStopTime() const override { return QDateTime(); }
    void SetSymbol(const ZDataSymbol& symbol) override;
    int32_t GetDataGroup() const override { return ZData::ParameterGroupKind::Trial; }

    ZData::ITrialMeasurement* GetTrialMeasurement() const override;
    bool ContainsRun(uint32_t runNumber) const override;
    bool HasTrialValue() const override;

private:
    void OnTrialNameChanged(ZData::IDataParameterControl& sender,
                            ZData::ZDataParameterValueChangedEventArgs& args);
};
