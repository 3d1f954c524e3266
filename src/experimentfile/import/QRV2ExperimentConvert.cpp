#include "experimentfile/import/QRV2ExperimentConvert.h"

#include "core/ids/ZExperimentUIDManager.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "experimentfile/IQRVConversionHelper.h"
#include "experimentfile/import/ImportDataSet.h"
#include "experimentfile/import/ImportDataSource.h"
#include "experimentfile/import/ImportExperimentSettings.h"
#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2ImportLimits.h"
#include "experimentfile/import/QRV2PackageJson.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <set>
#include <string>

namespace {

constexpr int kRotaryMotionSensor = 1131;
constexpr int kRotaryMotionSensorNew = 21131;
constexpr int kRotaryMotionSensorNewer = 23013;
constexpr int kTimer = 1128;
constexpr int kTimerBase = 23000;
constexpr int kTimerSensorGroup = 20;
constexpr int kSignalGeneratorOutput = 4;
constexpr int kUniversalInterface = 22;

// The sensor id a package's sensor entry stands for today.
int CurrentSensorId(const QRV2Package::SensorEntry& sensor)
{
    const int id = sensor.sensorId;
    if (id == kTimer) {
        if (!sensor.timerType) {
            return id;
        }
        const int64_t timer = static_cast<int64_t>(kTimerBase) + *sensor.timerType;
        if (timer < 0 || timer > INT32_MAX) {
            return id;
        }
        const bool known = ZDatasheetDatabase::GetInstance()->IsSensorInGroup(static_cast<int32_t>(timer),
                                                                              kTimerSensorGroup);
        return known || *sensor.timerType == 7 || *sensor.timerType == 15 ? static_cast<int>(timer) : id;
    }
    if (id == 21130) {
        return 23012;
    }
    if (id == 21131) {
        return 23013;
    }
    return id;
}

} // namespace

QRV2ExperimentConvert::QRV2ExperimentConvert(JsonValue& experiment, IQRVConversionHelper& helper,
                                             const std::string& version)
    : QRVExperimentConvertBase(&helper, QString::fromStdString(version)), mConversionHelper(helper),
      mExperiment(experiment)
{
    ImportHelper::ClearSensorPeriods();
    JsonValue read = JsonValue::object();
    if (helper.ReadExperimentJSON(read)) {
        mExperiment = std::move(read);
        mSamplingInterval = ImportJson::Number(mExperiment, "samplingTimeInterval");
    } else {
        mExperiment = JsonValue::object();
    }
}

QRV2ExperimentConvert::~QRV2ExperimentConvert() = default;

void QRV2ExperimentConvert::WriteHeader(QDomElement& header)
{
    QRVExperimentConvertBase::WriteHeader(header);
}

void QRV2ExperimentConvert::WriteHardware(QDomElement& hardware)
{
    // A "sensorList" that is not a list holds no sensors.
    const auto listed = mExperiment.find("sensorList");
    const JsonValue* sensors = listed != mExperiment.end() && listed->is_array() ? &*listed : nullptr;
    if (sensors != nullptr) {
        QRV2ImportLimits::RequireAtMost(static_cast<int64_t>(sensors->size()), 1,
                                        QRV2ImportLimits::kMaxSensors, "sensors");
    }
    for (std::size_t i = 0; sensors != nullptr && i < sensors->size(); ++i) {
        const QRV2Package::SensorEntry entry = QRV2Package::ReadSensorEntry((*sensors)[i]);
        // Sensors the program no longer knows keep their position, so later indexes still match.
        if (entry.sensorId == 5151 || entry.sensorId == 5208) {
            mSensors.emplace_back(0);
            continue;
        }
        const int id = CurrentSensorId(entry);
        ImportHelper::SensorInfo sensor(id);
        sensor.mSamplePeriod = mSamplingInterval;
        if (entry.hasConfig) {
            if (id == kRotaryMotionSensor || id == kRotaryMotionSensorNew || id == kRotaryMotionSensorNewer) {
                if (entry.rotaryDistance) {
                    sensor.mDistanceForFullRotation = *entry.rotaryDistance;
                }
                if (entry.rotaryResolution) {
                    sensor.mResolution = *entry.rotaryResolution;
                }
            }
            if (entry.zeroOnStart) {
                sensor.mZeroOnStart = *entry.zeroOnStart;
            }
        }
        if (id == kTimer && entry.timerType && *entry.timerType == 5) {
            mTimerNames.push_back({static_cast<int>(i), 0,
                                   ZHWResourceInfo::GetInstance()->GetMeasurementName(kTimerBase + 5, 0)});
        }
        if (!sensor.mDatasheetElement.isNull()) {
            for (QDomElement m = sensor.mDatasheetElement.firstChildElement(QStringLiteral("Measurement"));
                 !m.isNull(); m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
                sensor.SetMeasurementEUID(m.attribute(QStringLiteral("ID")).toInt(),
                                          ZExperimentUIDManager::GetInstance()->CreateUID());
            }
        }
        mSensors.push_back(sensor);
        mHardware.AddSensor(sensor);
    }

    if (const std::optional<QRV2Package::SignalGeneratorEntry> generator =
            QRV2Package::ReadSignalGenerator(mExperiment)) {
        mSigGen = {true, generator->enableOnRecord, generator->recordVoltage, generator->recordCurrent,
                   generator->maximumFrequency};
        ImportHelper::OutputInfo output(kSignalGeneratorOutput);
        output.mWaveType = generator->waveform;
        output.mFrequency = generator->frequency;
        output.mScale = generator->amplitude;
        output.mDCVoltage = generator->amplitude;
        mHardware.AddOutput(output);
        mHardware.SetType(kUniversalInterface);
    }
    hardware.setAttribute(QStringLiteral("Version"), 1);
    ImportHelper::WriteInterface(mHardware, hardware);
}

void QRV2ExperimentConvert::WriteCalculationManager(QDomElement& calculations)
{
    WriteCalculationContainer(calculations);
}

namespace {

// The pages of the table of contents, or none when it cannot be read or holds no list.
const JsonValue* TableOfContents(IQRVConversionHelper& helper, JsonValue& toc)
{
    if (!helper.ReadTableOfContents(toc) || !toc.is_object()) {
        return nullptr;
    }
    const auto list = toc.find("tableOfContents");
    if (list == toc.end() || !list->is_array()) {
        return nullptr;
    }
    QRV2ImportLimits::RequireAtMost(static_cast<int64_t>(list->size()), 1, QRV2ImportLimits::kMaxPages,
                                    "pages");
    return &*list;
}

} // namespace

void QRV2ExperimentConvert::WriteExperimentControl(QDomElement& control)
{
    JsonValue toc;
    const JsonValue* pages = TableOfContents(mConversionHelper, toc);
    const int pageCount = pages != nullptr ? static_cast<int>(pages->size()) : 0;
    QRV2ImportLimits::RequireAtMost(std::max(pageCount, 1), ImportHelper::GetSensorPeriods().size(),
                                    QRV2ImportLimits::kMaxPageSensorSettings, "page settings of sensors");
    ImportHelper::ExperimentSettings settings(&mRuns, pageCount, true);
    const QRV2Package::ControlEntry entry = QRV2Package::ReadControl(mExperiment);
    settings.mRecordingMode = entry.manual ? 2 : 1;
    settings.SetCommonSamplingRate(true, entry.samplingInterval, 256);
    if (entry.autoStopCondition == 2) {
        int unit = 256;
        const double seconds = ConvertTimeUnit(entry.autoStopValue, entry.autoStopUnitId, unit);
        settings.SetTimeStopCondition(seconds, mMeasurementIds[0]);
    }
    ImportHelper::WriteExperimentSettings(settings, control);
}

void QRV2ExperimentConvert::WriteWorkbook(QDomElement& workbook)
{
    if (mConversionHelper.GetHelperKind() != 7) {
        return;
    }
    JsonValue toc;
    if (const JsonValue* pages = TableOfContents(mConversionHelper, toc)) {
        QRV2PageUpgrade upgrade(mConversionHelper, *this);
        std::set<std::string> upgraded;
        for (const JsonValue& page : *pages) {
            const std::string jsonFile = ImportJson::Text(page, "jsonFile");
            ImportJson::Text(page, "htmlFile");
            // A page named twice is read once: a second upgrade would move its runs again.
            if (upgraded.insert(jsonFile).second) {
                upgrade.UpgradePage(jsonFile);
            }
            ZNumberedObjectID::Create(QStringLiteral("WorkbookPage"));
        }
    }
    QDomDocument document = workbook.ownerDocument();
    workbook.appendChild(document.createElement(QStringLiteral("ViewModels")));
    if (mSigGen.present) {
        QDomElement state = document.createElement(QStringLiteral("SigGenState"));
        WriteBoolAttribute(state, QStringLiteral("RecordVoltage"), mSigGen.recordVoltage);
        WriteBoolAttribute(state, QStringLiteral("RecordCurrent"), mSigGen.recordCurrent);
        WriteBoolAttribute(state, QStringLiteral("EnableOnRecord"), mSigGen.enableOnRecord);
        WriteDoubleAttribute(state, QStringLiteral("MaximumFrequency"), mSigGen.maximumFrequency);
        workbook.appendChild(state);
    }
}

void QRV2ExperimentConvert::OnWritten()
{
    for (const QString& path : mFilesToDelete) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            qDebug().noquote() << "QRV2ExperimentConvert: could not delete the run file" << path;
        }
    }
    mFilesToDelete.clear();
}

// The page upgrade's view of one run's points.
class QRV2ExperimentConvert::PointSetView : public IQRV2PointSet
{
public:
    explicit PointSetView(const ImportHelper::DataSet& dataSet) : mDataSet(dataSet) {}
    int64_t GetCount() const override { return mDataSet.GetCount(); }
    void GetPoint(int64_t k, double& x, double& y) const override
    {
        mDataSet.GetPoint(static_cast<uint32_t>(k), x, y);
    }

private:
    const ImportHelper::DataSet& mDataSet;
};

bool QRV2ExperimentConvert::FindMeasurement(int index, QRV2MeasurementInfo& info)
{
    const auto id = mMeasurementIds.find(index);
    if (id == mMeasurementIds.end()) {
        return false;
    }
    info = QRV2MeasurementInfo();
    info.id = id->second;
    const std::size_t slot = static_cast<std::size_t>(index);
    if (index >= 0 && slot < mMeasurements.size() && mMeasurements[slot]) {
        info.name = mMeasurements[slot]->mName;
        info.customUnit = mMeasurements[slot]->mCustomUnitText;
        info.sourceType = mMeasurements[slot]->mSourceKind;
    } else if (index >= 0 && slot < mSingleValueSources.size() && mSingleValueSources[slot]) {
        info.name = mSingleValueSources[slot]->mName;
        info.customUnit = mSingleValueSources[slot]->mCustomUnitText;
    }
    return true;
}

const IQRV2PointSet* QRV2ExperimentConvert::FindRunDataSet(const QUuid& measurementId, int runNumber)
{
    mPointSet.reset();
    for (const auto& measurement : mMeasurements) {
        if (!measurement || measurement->mEUID != measurementId) {
            continue;
        }
        for (int k = 0; k < measurement->GetDataSetCount(); ++k) {
            const ImportHelper::DataSet* dataSet = measurement->GetDataSet(k);
            if (dataSet != nullptr && dataSet->mGroupNumber == runNumber) {
                mPointSet = std::make_unique<PointSetView>(*dataSet);
                return mPointSet.get();
            }
        }
        break;
    }
    return nullptr;
}

int QRV2ExperimentConvert::GetLargestRunNumber()
{
    int largest = 0;
    for (const ImportHelper::RunInfo& run : mRuns.mRuns) {
        largest = std::max(largest, run.mNumber);
    }
    return largest;
}

QString QRV2ExperimentConvert::GetUnitName(int unitCode)
{
    return ZHWResourceInfo::GetInstance()->GetUnitName(unitCode);
}
