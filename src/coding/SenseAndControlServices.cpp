#include "coding/SenseAndControlViewModel.h"

#include "coding/KorvocodeAssembler.h"
#include "coding/LuaBridgeFunctions.h"
#include "core/ids/ZDataToken.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataEdit.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "platform/clipboard/IClipboard.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kNumericData = 1;
constexpr int32_t kTextData = 2;
// Names are compared with every kind of name a data source answers to.
constexpr int32_t kAnyNameKind = 2;
constexpr int32_t kPairedSensorFirst = 2501;
constexpr int32_t kPairedSensorSecond = 2502;
constexpr uint16_t kUploadMagic = 0x4A5C;

QUuid ToUuid(const QString& text)
{
    return QUuid::fromString(text);
}

Halyx::IInterface* FindInterface(const QString& interfaceId)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->FindInterfaceByUuid(ToUuid(interfaceId)) : nullptr;
}

// The first channel of the interface with that number; null when there is none.
Halyx::IInterfaceChannel* FindChannel(const QString& interfaceId, int32_t channelNumber)
{
    Halyx::IInterface* interface = FindInterface(interfaceId);
    return interface != nullptr ? Halyx::FindChannelByNumber(*interface, channelNumber) : nullptr;
}

// The measurement with that id that keeps data sets, or null.
ZData::IDataMeasurement* FindDataMeasurement(const QString& measurementId)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return nullptr;
    }
    return dynamic_cast<ZData::IDataMeasurement*>(repository->GetDataSetSource(ToUuid(measurementId)));
}

void AppendUint16(QByteArray& bytes, uint16_t value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>(value >> 8));
}

} // namespace

bool SenseAndControlViewModel::BuildUploadImage(const QString& program, bool header, QByteArray& image)
{
    KorvocodeAssembler assembler;
    if (!assembler.Assemble(program)) {
        qInfo().noquote() << "SenseAndControlViewModel: assembly failed:"
                          << assembler.GetErrorText().trimmed();
        return false;
    }
    PackUploadImage(assembler.GetCode(), header, image);
    return true;
}

void SenseAndControlViewModel::PackUploadImage(const QByteArray& code, bool header, QByteArray& image)
{
    if (header) {
        uint16_t sum = 0;
        for (const char byte : code) {
            sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(byte));
        }
        image.clear();
        AppendUint16(image, kUploadMagic);
        AppendUint16(image, static_cast<uint16_t>(code.size() & 0xFFFF));
        AppendUint16(image, 0);
        AppendUint16(image, static_cast<uint16_t>(~sum));
        AppendUint16(image, 0);
    }
    image.append(code);
}

QString SenseAndControlViewModel::CreateNumericMeasurement(const QString& name)
{
    return CreateVariable(name, kNumericData);
}

QString SenseAndControlViewModel::CreateTextMeasurement(const QString& name)
{
    return CreateVariable(name, kTextData);
}

QString SenseAndControlViewModel::CreateVariable(const QString& name, int32_t dataKind)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr || name.isEmpty() || repository->IsNameInUse(name, kAnyNameKind)) {
        return QString();
    }
    ZDataToken token;
    repository->CreateSenseAndControlMeasurement(token, name, dataKind, dataKind, dataKind, QUuid());
    const QUuid id = token.GetDataSourceID();
    return id.isNull() ? QString() : id.toString();
}

void SenseAndControlViewModel::ReportBlockReferences(JsonValue& /*reply*/)
{
    // The references are collected by the program import, which this build leaves out.
    qInfo() << "SenseAndControlViewModel: no block references: program import is not available";
}

void SenseAndControlViewModel::AppendBlockReference(JsonValue& array, const QString& objectId,
                                                    const QStringList& blockIds)
{
    JsonValue ids = JsonValue::array();
    for (const QString& id : blockIds) {
        ids.push_back(id.toStdString());
    }
    array.push_back({{"ObjectEUID", objectId.toStdString()}, {"BlockIds", std::move(ids)}});
}

Halyx::IHardwareAsset* SenseAndControlViewModel::FindChannelAsset(const QString& interfaceId,
                                                                  int32_t channelNumber)
{
    Halyx::IInterfaceChannel* channel = FindChannel(interfaceId, channelNumber);
    if (channel == nullptr) {
        return nullptr;
    }
    if (Halyx::ISensor* sensor = channel->GetSensor()) {
        return sensor->GetHardwareAsset();
    }
    if (Halyx::IOutput* output = channel->GetOutput()) {
        return output->GetHardwareAsset();
    }
    return nullptr;
}

Halyx::IHardwareAsset* SenseAndControlViewModel::FindPairedSensorAsset(const QString& interfaceId,
                                                                       int32_t channelNumber)
{
    Halyx::IInterfaceChannel* channel = FindChannel(interfaceId, channelNumber);
    Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
    if (sensor == nullptr) {
        return nullptr;
    }
    const int32_t id = sensor->GetSensorID();
    return id == kPairedSensorFirst || id == kPairedSensorSecond ? sensor->GetHardwareAsset() : nullptr;
}

uint32_t SenseAndControlViewModel::ParseLedCoordinates(const QString& text)
{
    uint32_t mask = 0;
    int x = -1;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('4')) {
            continue;
        }
        const int digit = c.unicode() - '0';
        if (x < 0) {
            x = digit;
        } else {
            mask |= 1u << (x + 5 * (4 - digit));
            x = -1;
        }
    }
    return mask;
}

uint8_t SenseAndControlViewModel::LedIntensityToByte(double intensity)
{
    // Also NaN gives a dark LED.
    if (!(intensity > 0.0)) {
        return 0;
    }
    if (intensity > 10.0) {
        return 255;
    }
    const double level = std::trunc(2.1 * intensity * intensity + 4.93 * intensity - 1.23);
    return level <= 0.0 ? 0 : level > 255.0 ? 255 : static_cast<uint8_t>(level);
}

void SenseAndControlViewModel::CopyTextToClipboard(const QString& text)
{
    if (!GetClipboard().SetText(text)) {
        qWarning() << "SenseAndControlViewModel: the clipboard is not available; the program was not copied";
    }
}

double SenseAndControlViewModel::GetValueOrNaN(const ZStoredValue& value)
{
    return value.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : value.GetValue();
}

void SenseAndControlViewModel::WriteTextValue(const QString& measurementId, const QString& value)
{
    ZData::IDataMeasurement* measurement = FindDataMeasurement(measurementId);
    if (measurement == nullptr) {
        return;
    }
    const QUuid dataSetId = measurement->GetDefaultLatestDataSetID();
    ZData::IDataEdit* edit = measurement->GetOptionalDataAccess(dataSetId);
    ZData::IDataRead* read = measurement->GetDataRead(dataSetId);
    if (edit == nullptr || read == nullptr) {
        return;
    }
    edit->AppendStringValue(ZStoredValue(static_cast<double>(read->GetCount())), ZStoredString(value));
}

void SenseAndControlViewModel::WriteNumericValue(const QString& measurementId, double value, double timeMs)
{
    ZData::IDataMeasurement* measurement = FindDataMeasurement(measurementId);
    if (measurement == nullptr) {
        return;
    }
    ZData::IDataEdit* edit = measurement->GetOptionalDataAccess(measurement->GetDefaultLatestDataSetID());
    if (edit == nullptr) {
        return;
    }
    edit->AppendValue(ZStoredValue(timeMs / 1000.0), ZStoredValue(value));
}

bool SenseAndControlViewModel::RenameMeasurement(const QString& measurementId, const QString& name)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataSource* source =
        repository != nullptr ? repository->GetDataSetSource(ToUuid(measurementId)) : nullptr;
    if (source == nullptr) {
        return false;
    }
    source->SetLongName(name);
    return true;
}

bool SenseAndControlViewModel::DeleteMeasurement(const QString& measurementId)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && repository->DeleteDataSource(ToUuid(measurementId), false);
}

Halyx::IOutput* SenseAndControlViewModel::CheckOutput(const QString& outputId)
{
    Halyx::IOutput* output = nullptr;
    LuaBridge::CheckOutput(outputId, output);
    return output;
}
