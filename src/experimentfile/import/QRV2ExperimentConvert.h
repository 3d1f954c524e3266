#pragma once

#include "experimentfile/IExperimentFileImport.h"
#include "experimentfile/import/ImportHardware.h"
#include "experimentfile/import/ImportRuns.h"
#include "experimentfile/import/QRV2PageUpgrade.h"
#include "experimentfile/import/QRVExperimentConvertBase.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ImportHelper {
class DataMeasurement;
class DataSource;
} // namespace ImportHelper

namespace QRV2Package {
struct NumberFormat;
struct Variable;
} // namespace QRV2Package

// Converts a second-generation package (experiment.json, toc.json, page JSON and run CSV files in the
// workbook's config folder) into the sections of the experiment XML, and upgrades its pages in place.
// One object per conversion; the sections must be written in the interface's order.
class QRV2ExperimentConvert : public QRVExperimentConvertBase,
                              public IExperimentFileImport,
                              private IQRV2MeasurementLookup
{
public:
    // Reads experiment.json into experiment (an empty object when it cannot be read); throws
    // ImportFormatError when it has no usable "samplingTimeInterval".
    QRV2ExperimentConvert(JsonValue& experiment, IQRVConversionHelper& helper, const std::string& version);
    ~QRV2ExperimentConvert() override;
    QRV2ExperimentConvert(const QRV2ExperimentConvert&) = delete;
    QRV2ExperimentConvert& operator=(const QRV2ExperimentConvert&) = delete;

    void WriteHeader(QDomElement& header) override;
    void WriteHardware(QDomElement& hardware) override;
    void WriteDataRepository(QDomElement& repository) override;
    void WriteCalculationManager(QDomElement& calculations) override;
    void WriteExperimentControl(QDomElement& control) override;
    void WriteWorkbook(QDomElement& workbook) override;
    // Deletes the run files the conversion read or passed over as calculated.
    void OnWritten() override;
    // A second-generation package adds nothing.
    QString GetExtraText() const override { return QString(); }

    // The run files OnWritten will delete, in the order they were met.
    const std::vector<QString>& GetFilesToDelete() const { return mFilesToDelete; }

private:
    struct TimerName
    {
        int sensorIndex;
        int measurementId;
        QString name;
    };
    struct CalculationState
    {
        bool resolved = false;
        bool dependsOnData = false;
        std::vector<int> inputs;
    };
    struct SignalGeneratorState
    {
        bool present = false;
        bool enableOnRecord = false;
        bool recordVoltage = false;
        bool recordCurrent = false;
        double maximumFrequency = 0.0;
    };
    class PointSetView;

    // Measurements.
    std::unique_ptr<ImportHelper::DataMeasurement> CreateDataMeasurement(const JsonValue& entry,
                                                                         const QUuid& id, int sourceType,
                                                                         bool isText, bool& formatRead);
    void ImportSensorRuns(int sensorId, const JsonValue& entry, ImportHelper::DataMeasurement& measurement);
    void ImportUserEnteredRuns(const JsonValue& entry, ImportHelper::DataMeasurement& measurement,
                               bool isText);
    static void TakeNumberFormat(ImportHelper::DataSource& source, const QRV2Package::NumberFormat& format);
    ImportHelper::RunInfo FindOrAddRun(int number, int samplingMode, double period, bool counted);

    // Calculations.
    void ImportCalculations(const JsonValue& list, std::map<int, bool>& done);
    std::unique_ptr<ImportHelper::DataSource> CreateCalculatedSource(const JsonValue& entry, const QUuid& id);
    bool AddCalculationExpression(const JsonValue& entry, int index);
    bool MakeVariableReference(const QRV2Package::Variable& variable, QString& from, QString& to);

    // What the page upgrade looks up.
    bool FindMeasurement(int index, QRV2MeasurementInfo& info) override;
    const IQRV2PointSet* FindRunDataSet(const QUuid& measurementId, int runNumber) override;
    int GetLargestRunNumber() override;
    QString GetUnitName(int unitCode) override;

    IQRVConversionHelper& mConversionHelper; // not owned
    JsonValue& mExperiment;                  // the caller's
    double mSamplingInterval = 0.0;
    std::vector<QString> mUsedNames;
    std::vector<ImportHelper::SensorInfo> mSensors; // by position in "sensorList"
    // By measurement index: 0 time, 1 index, then one slot per "measurementList" entry.
    std::vector<std::unique_ptr<ImportHelper::DataMeasurement>> mMeasurements;
    std::vector<std::unique_ptr<ImportHelper::DataSource>> mSingleValueSources;
    std::vector<TimerName> mTimerNames;
    std::map<int, QUuid> mMeasurementIds;
    std::map<int, CalculationState> mCalculationInfo;
    ImportHelper::InterfaceInfo mHardware;
    ImportHelper::RunParameters mRuns;
    int64_t mRunDataSets = 0; // run entries met, each one data set
    SignalGeneratorState mSigGen;
    std::vector<QString> mFilesToDelete;
    std::unique_ptr<PointSetView> mPointSet;
};
