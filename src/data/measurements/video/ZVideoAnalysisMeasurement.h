#pragma once

#include "core/ids/SharedEnums.h"
#include "data/api/IVideoAnalysisMeasurement.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/measurements/ZPlainSeriesMeasurement.h"

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

// The values of one tracked object of a video (type 1009): one data set of numbers per run, whose
// independent values are stored or generated from an interval. Every name carries the object's name.
class ZVideoAnalysisMeasurement
    : public ZPlainSeriesMeasurement<ZData::IVideoAnalysisMeasurement>
{
    using Binding = ZPlainSeriesMeasurement<ZData::IVideoAnalysisMeasurement>;

public:
    // For opening: the rest comes from Open.
    ZVideoAnalysisMeasurement();
    ZVideoAnalysisMeasurement(const QUuid& euid, int32_t genericType, int32_t independentType);
    ~ZVideoAnalysisMeasurement() override;

    // Makes the repository create and load video-analysis measurements.
    static void RegisterSourceClass();

    int32_t GetDataSourceType() const override { return DataMeasSourceType::VideoAnalysis; }
    int32_t GetDataSourceCategory() const override { return 1; }
    int32_t GetDataType() const override { return 1; }
    int32_t GetDataGroup() const override { return kRunDataGroup; }
    QString GetName(int32_t kind, uint32_t flags) const override;
    QString GetDisplayLongName() const override;
    QString GetDisplayShortName() const override;
    QString GetDisplaySymbolName() const override;
    void SetChannelLabel(const QString& objectName) override;
    QString GetChannelLabel() const override { return mObjectName; }
    bool GetShowChannelLabel() const override { return true; }
    void ResetDisplayRangeAndAccuracy() override {}
    bool AcceptsCustomUnit() const override { return false; }
    void SetCustomUnitString(const QString&, bool) override {}
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return true; }
    bool AcceptsBaseUnitChange() const override { return true; }
    void SetGenericTypeWithCustomUnit(int32_t, const QString&, bool) override {}
    // Announced, unlike the silent copy of the measurement base.
    void SetNumberFormatter(const ZNumberFormatter& formatter) override
    {
        ZDataSource::SetNumberFormatter(formatter);
    }
    bool GetDataSetsTrackRuns() const override { return true; }
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    ZData::IDataEdit* GetOptionalDataAccess(const QUuid& id) override;
    int32_t GetStorageKind(int32_t) const override { return 1; }
    int32_t GetIndependentVariableType() const override { return mIndependentType; }
    int32_t GetIndependentSource(const QUuid&, QUuid&) const override { return mIndependentType; }
    int32_t GetIndependentSource(QUuid&) const override { return mIndependentType; }
    bool IsRegularlySampledInRun(const QUuid& id) const override;
    void UndeleteDataSet(const QUuid& id) override;

    // ---- ZData::IVideoAnalysisMeasurement ----
    void CreateRunDataSet(QUuid& dataSetId, int32_t runNumber, double interval) override;
    void DeleteRunDataSet(const QUuid& dataSetId, bool keepForUndo) override;
    void SetVideoAnalysisSensor(Halyx::IVideoAnalysisSensor* sensor) override { mSensor = sensor; }
    Halyx::IVideoAnalysisSensor* GetVideoAnalysisSensor() const override { return mSensor; }
    // A context from outside replaces the one the measurement made for itself when it was opened.
    void SetAnalysisContext(ZData::IVideoAnalysisContext* context) override;
    ZData::IVideoAnalysisContext* GetAnalysisContext() const override { return mContext; }
    ZData::IFullReplayDataReadAccess* GetDataSetReplayAccess(const QUuid& id) override;

    int32_t GetValueStorageType() const { return mValueStorageType; }

private:
    // The name with the object's name, in the engine's pair format.
    QString WithObjectName(const QString& name) const;

    int32_t mIndependentType = 0;
    // 1 numbers, -1 text; any other kind read from a file makes number data sets.
    int32_t mValueStorageType = 0;
    Halyx::IVideoAnalysisSensor* mSensor = nullptr;   // not owned
    ZData::IVideoAnalysisContext* mContext = nullptr; // not owned, unless it is mOwnContext
    // Names the video the measurement was saved with until the analysis gives a context of its own.
    std::unique_ptr<ZData::IVideoAnalysisContext> mOwnContext;
    QString mObjectName;
};
