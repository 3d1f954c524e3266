/*
 * Gives a data set a container to report to: the group number set at construction is the one
 * answer that can differ between instances, the other getters return constants, and the callbacks
 * keep nothing, so call order does not matter.
 */
#pragma once

#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataToken.h"
#include "core/util/ZColor.h"
#include "data/api/IDataSetContainer.h"

#include <QUuid>

#include <cstdint>

// A data-set owner for the fuzz targets that answers every question with "no", in its data group.
class SilentDataSetOwner : public ZData::IDataSetContainer
{
public:
    explicit SilentDataSetOwner(int32_t dataGroup) : mDataGroup(dataGroup) {}
    ZDataToken GetDataToken() const override { return ZDataToken(); }
    QUuid GetEUID() const override { return QUuid(); }
    double GetSamplePeriod() const override { return 0.0; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return false; }
    // Agrees with the 0.0 from GetRunSamplePeriod, which ignores the run id.
    bool HasRunSamplePeriods() const override { return false; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    ZNumberFormatter GetNumberFormatter() const override { return {}; }
    int32_t GetDataGroup() const override { return mDataGroup; }
    // No measurement stands behind this container, so callers must handle null.
    ZData::IDataMeasurement* GetOwnerInterface() override { return nullptr; }
    void OnStorageError() override {}
    void RefreshDataSet(const QUuid&) override {}
    bool IsRecordingManually() const override { return false; }
    bool IsRecording() const override { return false; }
    void OnRecordingEndLimitReached() override {}
    // The one bool getter here that answers true.
    bool GetUsePreferredColor() const override { return true; }
    ZColor GetNewDataSetColor() const override { return ZColor(0xFF102030); }

private:
    int32_t mDataGroup;
};
