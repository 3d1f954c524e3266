/*
 * Gives tests a frequency measurement they can instantiate, by answering the open operations with
 * null ids, zeros, null pointers or empty bodies. Calls on it therefore reach the behaviour
 * inherited from ZFrequencyMeasurement and its bases, whose constructors it takes over. It holds
 * no state of its own, and output arguments are left as the caller passed them.
 */
#pragma once

#include "data/measurements/independent/ZFrequencyMeasurement.h"

#include <QUuid>

// The least concrete frequency measurement: every operation the class leaves open answers nothing.
class TestFrequency : public ZFrequencyMeasurement
{
public:
    using ZComputedAxisMeasurement::GetDataRead;
    using ZFrequencyMeasurement::ZFrequencyMeasurement;

    QUuid GetReplacementSourceID() const override { return QUuid(); }
    QUuid GetReplacedSourceID() const override { return QUuid(); }
    // Agrees with the data set count of 0 and the recorded count of 0 below; a test that changes
    // one of these should change the others too.
    bool HasData() const override { return false; }
    QUuid GetLatestDataSetID(int32_t) const override { return QUuid(); }
    QUuid GetDefaultLatestDataSetID() const override { return QUuid(); }
    // The list is not cleared, so entries the caller already had in it remain.
    void GetDataSets(QList<ZData::IDataInfo*>&, int32_t) const override {}
    void GetDataSetIDs(QList<QUuid>&, int32_t) const override {}
    int32_t GetDataSetCount(int32_t) const override { return 0; }
    double GetIndependentAccuracy() const override { return 0.0; }
    // The id is not written, so a null id passed in is still null afterwards.
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    ZDataSet* GetOrCreateDataSet(int32_t, int32_t, QUuid&) override { return nullptr; }
    void SetDataSetSymbols(const QMap<QUuid, ZDataSymbol>&) override {}
    void UsePreferredColor(ZColor) override {}
    void RefreshCrossRunData(const std::vector<int32_t>&) override {}
    void UpdateCrossRunDataSource(int32_t, bool) override {}
    void AddDataSet(ZDataSet*) override {}
    void CreateReservedDataSets() override {}
    int32_t GetIndependentKind() const override { return 0; }
    void ReplaceAssociationDataSet(const ZDataToken&, const QUuid&) override {}
    void SuspendRebuild() override {}
    void ResumeRebuild() override {}
    void SetIgnoreAssociations(bool) override {}
    bool GetIgnoreAssociations() const override { return false; }
    bool IsMaster() const override { return false; }
    void SetStartTime(const QDateTime&) override {}
    QDateTime GetStartTime() const override { return QDateTime(); }
    QDateTime GetStopTime() const override { return QDateTime(); }
    // The one yes-or-no answer here that is true.
    bool IsDataSet() const override { return true; }
    // An override hides the base class overloads of the same name. The using declaration above
    // keeps those of ZComputedAxisMeasurement callable.
    ZData::IDataRead* GetDataRead() override { return nullptr; }
    ZData::IDataReadFilter* GetDataReadFilter() override { return nullptr; }
    bool IsLiveRecordingInMode(int, int) const override { return false; }
    bool HasDeletions() const override { return false; }
    bool HasExcludedData() const override { return false; }
    bool HasExcludedDataIn(uint32_t, uint32_t) const override { return false; }
    bool HasIncludedDataIn(uint32_t, uint32_t) const override { return false; }
    bool HasTransactions() const override { return false; }
    bool HasOffsets() const override { return false; }
    uint32_t GetRecordedCount() const override { return 0; }
    // Neither count is written. A caller has to initialise both before the call.
    void GetCounts(uint32_t&, uint32_t&) const override {}
    // The 0 comes back with the count and the vector untouched, so a caller cannot take their
    // contents as a result.
    uint32_t GetValues(uint32_t, uint32_t&, std::vector<ZStoredValue>&) const override { return 0; }
    uint32_t GetTextAtIndependent(const ZStoredValue&, int&, ZStoredString&) const override { return 0; }
    uint32_t GetValueAtIndependent(const ZStoredValue&, int&, ZStoredValue&) const override { return 0; }
    uint32_t EvaluateAt(const ZStoredValue&, ZStoredValue&) const override { return 0; }
    uint32_t GetIndependentValue(uint32_t, ZStoredValue&) const override { return 0; }
    uint32_t GetIndependentValues(uint32_t, uint32_t&, std::vector<ZStoredValue>&) const override
    {
        return 0;
    }
    // Index 0 does not mean that a value was found, since GetRecordedCount reports no values.
    int FindIndex(const ZStoredValue&, bool, bool) const override { return 0; }
    int FindIndexOfIndependentValue(const ZStoredValue&) const override { return 0; }
    uint32_t GetElapsedIndependentValue(uint32_t, ZStoredValue&) const override { return 0; }
};
