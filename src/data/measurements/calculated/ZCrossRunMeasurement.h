#pragma once

#include "core/ids/SharedEnums.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/measurements/calculated/ZCrossRunCalculationExpression.h"

#include <QUuid>
#include <QVector>

#include <cstdint>
#include <memory>

// The mean (data group 14) or the sample standard deviation (data group 15) of one measurement across
// chosen runs, computed point by point into the reserved data set the source keeps for it. Hidden and
// never saved; the repository makes the pair and hands it the run selection.
class ZCrossRunMeasurement : public ZCalculationMeasurement
{
public:
    ZCrossRunMeasurement(const QUuid& euid, const QUuid& sourceId, int32_t dataGroup);
    ~ZCrossRunMeasurement() override;

    // Registers the creating form of type 1018 (no loading form: the pair is never saved).
    static void RegisterSourceClass();

    // Takes the run list and computes the statistic over it anew.
    void SetRunNumbers(const QVector<int32_t>& runNumbers);
    // Changes only the list; it takes effect at the next recomputation.
    void AddOrRemoveRunNumber(int32_t runNumber, bool add);
    void SetComputesMean(bool computesMean) { mComputesMean = computesMean; }
    bool GetComputesMean() const { return mComputesMean; }
    QUuid GetSourceId() const { return mSourceId; }
    const QVector<int32_t>& GetRunNumbers() const { return mRunNumbers; }

    int32_t GetDataSourceType() const override { return DataMeasSourceType::CrossRun; }
    // The source's reserved data set of this measurement's group, where the statistic lands.
    ZDataSet* GetDataSet(const QUuid& id) const override;
    void CreateDataSet(QUuid&, const QString&, int32_t, int32_t) override {}
    QUuid CreateDataSetWithStorages(int32_t, int32_t, const QUuid&, const QString&, int32_t, bool,
                                    IDataStorage*, IDataStorage*, double) override
    {
        return QUuid();
    }
    void DeleteDataSet(const QUuid&, bool) override {}
    int32_t BeginRecording(const QUuid&, int32_t, int32_t, int32_t, double, bool, double, bool) override
    {
        return 0;
    }
    void SetRecordingMode(double, double, int32_t, double) override {}
    void EndRecording(double) override {}
    int32_t BeginRecordingWithoutStream(const QUuid&, int32_t, int32_t, int32_t) override { return 0; }
    void EndRecordingWithoutLimit() override {}

protected:
    // The one data set computed: the source's reserved data set of this measurement's group.
    void BuildRunList(bool keepSingle) override;

private:
    ZDataMeasurement* Source() const;

    QVector<int32_t> mRunNumbers;
    QUuid mSourceId;
    bool mComputesMean = true;
    // The bound formula; a new one replaces it at every SetRunNumbers, after the old one is unbound.
    std::unique_ptr<ZCrossRunCalculationExpression> mFormula;
};
