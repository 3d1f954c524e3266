#include "coding/BlocklyXMLExportImportHelper.h"

#include "coding/BlocklyXMLTexts.h"

#include "core/ids/SharedEnums.h"
#include "core/util/SaveFileCommit.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QSaveFile>

#include <algorithm>
#include <iterator>

namespace {

constexpr int32_t kActuonType = 1057;
// Sensors whose values are not measurements a program can carry to another computer.
constexpr int32_t kNonTransferableSensorId = 21000;

namespace Texts = BlocklyXMLTexts;

// Blocks of the Actuon drive accessories found through these sensor IDs of its sensors.
struct ActuonBlock
{
    const char* type;
    QVector<int32_t> sensorIds;
};

const ActuonBlock kActuonBlocks[] = {
    {"set_actuon_dual_stepper", {2501, 2502}},
    {"set_actuon_power_output", {2506}},
    {"set_grow_light", {2508}},
    {"set_actuon_voltage_board_led", {2509}},
};

// The exact start tag of a field; the name is escaped so that it matches the raw text.
QString FieldStartTag(const QString& fieldName)
{
    return QStringLiteral("<field %1=\"%2\">").arg(Texts::kName, fieldName.toHtmlEscaped());
}

QString Text(const QUuid& euid)
{
    return euid.toString();
}

QString BoolText(bool value)
{
    return value ? Texts::kTrue : Texts::kFalse;
}

QByteArray Serialise(const QDomDocument& document)
{
    return document.toByteArray(1);
}

// The entries whose EUID still finds the same object.
template <typename T, typename Find> QMap<QUuid, T*> Live(const QMap<QUuid, T*>& map, Find find)
{
    QMap<QUuid, T*> live;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        if (entry.value() != nullptr && find(entry.key()) == entry.value()) {
            live.insert(entry.key(), entry.value());
        }
    }
    return live;
}

template <typename T, typename Set> void Enter(const QMap<QUuid, T*>& map, Set set)
{
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        set(entry.key(), entry.value());
    }
}

} // namespace

void BlocklyXMLExportImportHelper::Reset()
{
    mHasInvalidMeasurements = false;
    mInvalidMeasurementIds.clear();
    mInvalidMeasurementIdSet.clear();
    mInvalidOutputIds.clear();
    mInvalidOutputIdSet.clear();
    mMapper.Clear();
    mTextCodeOutputs.clear();
    mNumericCodeOutputs.clear();
    mTextCodeOutputBlocks.clear();
    mNumericCodeOutputBlocks.clear();
    mCreatedSensorBlocks.clear();
    mCreatedMeasurementBlocks.clear();
    mInvalidMeasurementBlocks.clear();
    mInvalidOutputBlocks.clear();
    mNames.Clear();
    Clear();
    // An earlier import's accessories would otherwise be matched, or made, again.
    mAccessories.clear();
}

QVector<QUuid> BlocklyXMLExportImportHelper::ScanField(const QString& text, const QString& fieldName)
{
    QVector<QUuid> found;
    const QString tag = FieldStartTag(fieldName);
    int from = 0;
    while (true) {
        const int hit = text.indexOf(tag, from, Qt::CaseSensitive);
        if (hit < 0) {
            return found;
        }
        const int open = hit + tag.size();
        const int close = open < text.size() && text.at(open) == QLatin1Char('{')
                              ? text.indexOf(QLatin1Char('}'), open + 1)
                              : -1;
        if (close < 0) {
            from = open;
            continue;
        }
        found.append(QUuid(text.mid(open, close - open + 1)));
        from = close;
    }
}

void BlocklyXMLExportImportHelper::PrepareExport(const QString& text)
{
    Halyx::IHalyx* root = Root();
    if (root != nullptr) {
        for (const QUuid& euid : ScanField(text, QStringLiteral("InterfaceUID"))) {
            if (!mMapper.ContainsInterface(euid)) {
                if (Halyx::IInterface* interface = root->FindInterfaceByUuid(euid)) {
                    mMapper.SetInterface(interface->GetEUID(), interface);
                }
            }
        }
        for (const QUuid& euid : ScanField(text, QStringLiteral("Accessory ID"))) {
            if (!mMapper.ContainsAccessory(euid)) {
                if (Halyx::IInterface* accessory = root->FindInterfaceByUuid(euid)) {
                    mMapper.SetAccessory(accessory->GetEUID(), accessory);
                }
            }
        }
        for (const QUuid& euid : ScanField(text, QStringLiteral("Zero Sensor Name"))) {
            if (!mMapper.ContainsSensor(euid)) {
                mMapper.AddSensor(root->FindSensorByUuid(euid), true);
            }
        }
        CollectActuonAccessories(text);
    }
    for (const QUuid& euid : ScanField(text, QStringLiteral("Measurement Name"))) {
        if (mMapper.ContainsMeasurement(euid)) {
            continue;
        }
        Halyx::IMeasurement* measurement = root != nullptr ? root->FindMeasurementByUuid(euid) : nullptr;
        const Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
        if (measurement != nullptr &&
            (sensor == nullptr ||
             (!sensor->IsPhotogateTimer() && sensor->GetSensorID() != kNonTransferableSensorId))) {
            mMapper.AddMeasurement(measurement, true);
        } else if (AddOnce(euid, mInvalidMeasurementIds, mInvalidMeasurementIdSet)) {
            mHasInvalidMeasurements = true;
        }
    }
    if (root != nullptr) {
        for (const QUuid& euid : ScanField(text, QStringLiteral("Output Channel"))) {
            if (!mMapper.ContainsOutput(euid)) {
                mMapper.AddOutput(root->FindOutputByUuid(euid), true);
            }
        }
    }
    CollectCodeOutputs(text, QStringLiteral("TEXT UED ID"), mTextCodeOutputs);
    CollectCodeOutputs(text, QStringLiteral("NUMERIC UED ID"), mNumericCodeOutputs);
}

void BlocklyXMLExportImportHelper::CollectActuonAccessories(const QString& text)
{
    Halyx::IHalyx* root = Root();
    const QMap<QUuid, Halyx::IInterface*>& interfaces = mMapper.GetInterfaceMap();
    const bool hasActuon =
        std::any_of(interfaces.cbegin(), interfaces.cend(), [](Halyx::IInterface* interface) {
            return interface != nullptr && interface->GetType() == kActuonType;
        });
    if (!hasActuon) {
        return;
    }
    const QString fieldTag = FieldStartTag(QStringLiteral("InterfaceUID"));
    const QString fieldEnd = QStringLiteral("</field>");
    for (const ActuonBlock& block : kActuonBlocks) {
        const QString start =
            QStringLiteral("<block type=\"%1\"").arg(QString::fromLatin1(block.type).toHtmlEscaped());
        int from = 0;
        while (true) {
            const int hit = text.indexOf(start, from);
            if (hit < 0) {
                break;
            }
            const int body = hit + start.size();
            const int next = text.indexOf(QStringLiteral("<next>"), body);
            const int blockEnd = text.indexOf(QStringLiteral("</block>"), body);
            int end = next >= 0 && (blockEnd < 0 || next < blockEnd) ? next : blockEnd;
            if (end < 0) {
                end = text.size();
            }
            const int field = text.indexOf(fieldTag, body);
            if (field >= 0 && field + fieldTag.size() <= end) {
                const int open = field + fieldTag.size();
                const int close = text.indexOf(fieldEnd, open);
                const QUuid euid(text.mid(open, close < 0 ? -1 : close - open));
                if (mMapper.ContainsInterface(euid)) {
                    if (Halyx::IInterface* interface = root->FindInterfaceByUuid(euid)) {
                        for (Halyx::ISensor* sensor : interface->GetSensors()) {
                            if (sensor != nullptr && block.sensorIds.contains(sensor->GetSensorID())) {
                                mMapper.AddSensor(sensor, false);
                            }
                        }
                    }
                }
            }
            from = std::max(end, body);
        }
    }
}

void BlocklyXMLExportImportHelper::CollectCodeOutputs(
    const QString& text, const QString& fieldName, QMap<QUuid, ZData::IUserEnteredDataMeasurement*>& outputs)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    for (const QUuid& euid : ScanField(text, fieldName)) {
        if (outputs.contains(euid)) {
            continue;
        }
        ZData::IDataSource* source = repository->GetDataSource(euid);
        if (source != nullptr && source->GetDataSourceType() == DataMeasSourceType::SenseAndControl) {
            if (auto* measurement = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(source)) {
                outputs.insert(euid, measurement);
            }
        }
    }
}

bool BlocklyXMLExportImportHelper::GetInvalidMeasurementNames(QStringList& names) const
{
    ZData::IRepository* repository = ZData::GetRepository();
    bool appended = false;
    for (const QUuid& euid : mInvalidMeasurementIds) {
        if (const ZData::IDataMeasurement* measurement =
                repository != nullptr ? repository->GetDataMeasurement(euid) : nullptr) {
            names.append(measurement->GetLongName());
            appended = true;
        }
    }
    return appended;
}

void BlocklyXMLExportImportHelper::DropVanished()
{
    const Halyx::IHalyx* root = Root();
    const auto interfaceOf = [root](const QUuid& euid) {
        return root != nullptr ? root->FindInterfaceByUuid(euid) : nullptr;
    };
    const auto interfaces = Live(mMapper.GetInterfaceMap(), interfaceOf);
    const auto accessories = Live(mMapper.GetAccessoryMap(), interfaceOf);
    const auto sensors = Live(mMapper.GetSensorMap(), [root](const QUuid& euid) {
        return root != nullptr ? root->FindSensorByUuid(euid) : nullptr;
    });
    const auto measurements = Live(mMapper.GetMeasurementMap(), [root](const QUuid& euid) {
        return root != nullptr ? root->FindMeasurementByUuid(euid) : nullptr;
    });
    const auto outputs = Live(mMapper.GetOutputMap(), [root](const QUuid& euid) {
        return root != nullptr ? root->FindOutputByUuid(euid) : nullptr;
    });
    mMapper.Clear();
    Enter(interfaces,
          [this](const QUuid& euid, Halyx::IInterface* object) { mMapper.SetInterface(euid, object); });
    Enter(accessories,
          [this](const QUuid& euid, Halyx::IInterface* object) { mMapper.SetAccessory(euid, object); });
    Enter(sensors, [this](const QUuid& euid, Halyx::ISensor* object) { mMapper.SetSensor(euid, object); });
    Enter(measurements,
          [this](const QUuid& euid, Halyx::IMeasurement* object) { mMapper.SetMeasurement(euid, object); });
    Enter(outputs, [this](const QUuid& euid, Halyx::IOutput* object) { mMapper.SetOutput(euid, object); });

    const ZData::IRepository* repository = ZData::GetRepository();
    const auto codeOutputOf = [repository](const QUuid& euid) {
        return repository != nullptr
                   ? dynamic_cast<ZData::IUserEnteredDataMeasurement*>(repository->GetDataSource(euid))
                   : nullptr;
    };
    mTextCodeOutputs = Live(mTextCodeOutputs, codeOutputOf);
    mNumericCodeOutputs = Live(mNumericCodeOutputs, codeOutputOf);
}

QByteArray BlocklyXMLExportImportHelper::DescribeHardware() const
{
    const Halyx::IHalyx* root = Root();
    QDomDocument document;
    QDomElement hardware = document.createElement(QString(Texts::kHardwareDescriptor));
    document.appendChild(hardware);
    const auto append = [&document, &hardware](const QString& name, const QUuid& euid) {
        QDomElement element = document.createElement(name);
        element.setAttribute(QString(Texts::kEuid), Text(euid));
        hardware.appendChild(element);
        return element;
    };
    for (Halyx::IInterface* interface : mMapper.GetInterfaceMap()) {
        QDomElement element = append(QString(Texts::kInterface), interface->GetEUID());
        element.setAttribute(QString(Texts::kType), interface->GetType());
        element.setAttribute(QString(Texts::kSubType), interface->GetSubType());
    }
    for (Halyx::IInterface* accessory : mMapper.GetAccessoryMap()) {
        QDomElement element = append(QString(Texts::kAccessory), accessory->GetEUID());
        element.setAttribute(QString(Texts::kType), accessory->GetType());
        element.setAttribute(QString(Texts::kSubType), accessory->GetSubType());
        element.setAttribute(QString(Texts::kAccessoryDeviceType), accessory->GetAccessoryType());
    }
    const Halyx::SensorList standalone =
        root != nullptr ? root->GetUnconnectedSensors() : Halyx::SensorList();
    bool placeholderWritten = false;
    for (Halyx::ISensor* sensor : mMapper.GetSensorMap()) {
        const Halyx::IInterface* interface = sensor->GetInterface();
        const bool isStandalone = interface == nullptr && standalone.contains(sensor);
        if (isStandalone && !placeholderWritten) {
            // Sensors without an interface name the null EUID, which one placeholder interface carries.
            QDomElement placeholder = append(QString(Texts::kInterface), QUuid());
            placeholder.setAttribute(QString(Texts::kType), 0);
            placeholder.setAttribute(QString(Texts::kSubType), 0);
            placeholderWritten = true;
        }
        QDomElement element = append(QString(Texts::kSensor), sensor->GetEUID());
        element.setAttribute(QString(Texts::kId), sensor->GetSensorID());
        if (interface != nullptr || isStandalone) {
            element.setAttribute(QString(Texts::kInterfaceEuid),
                                 Text(interface != nullptr ? interface->GetEUID() : QUuid()));
        }
        const Halyx::ChannelList channels =
            root != nullptr ? root->GetChannelsOfSensor(sensor) : Halyx::ChannelList();
        if (!channels.isEmpty() && channels.first() != nullptr) {
            element.setAttribute(QString(Texts::kChannel), channels.first()->GetChannelID());
        }
    }
    for (Halyx::IMeasurement* measurement : mMapper.GetMeasurementMap()) {
        QDomElement element = append(QString(Texts::kMeasurement), measurement->GetEUID());
        element.setAttribute(QString(Texts::kId), measurement->GetID());
        if (const Halyx::ISensor* sensor = measurement->GetSensor()) {
            element.setAttribute(QString(Texts::kSensorEuid), Text(sensor->GetEUID()));
        }
    }
    for (Halyx::IOutput* output : mMapper.GetOutputMap()) {
        QDomElement element = append(QString(Texts::kOutput), output->GetEUID());
        element.setAttribute(QString(Texts::kId), output->GetOutputType());
        if (const Halyx::IInterface* interface = output->GetInterface()) {
            element.setAttribute(QString(Texts::kInterfaceEuid), Text(interface->GetEUID()));
        }
        if (const Halyx::IInterfaceChannel* channel =
                root != nullptr ? root->FindChannelOfOutput(output) : nullptr) {
            element.setAttribute(QString(Texts::kChannel), channel->GetChannelID());
        }
    }
    for (const QUuid& euid : mInvalidMeasurementIds) {
        append(QString(Texts::kInvalidMeasurement), euid);
    }
    return Serialise(document);
}

QByteArray BlocklyXMLExportImportHelper::DescribeCodeOutputs(
    const QString& elementName, const QMap<QUuid, ZData::IUserEnteredDataMeasurement*>& outputs)
{
    QDomDocument document;
    QDomElement list = document.createElement(elementName);
    document.appendChild(list);
    for (auto entry = outputs.cbegin(); entry != outputs.cend(); ++entry) {
        QDomElement output = document.createElement(QString(Texts::kCodeOutput));
        output.setAttribute(QString(Texts::kEuid), Text(entry.key()));
        QDomElement source = document.createElement(QString(Texts::kDataSource));
        source.setAttribute(QString(Texts::kDataMeasSourceType), int(DataMeasSourceType::SenseAndControl));
        source.setAttribute(QString(Texts::kMeasurementIsVirtual), BoolText(false));
        // The definition travels without the recorded values.
        ZData::IUserEnteredDataMeasurement* measurement = entry.value();
        const bool skipped = measurement->GetAuxiliaryState();
        measurement->SetAuxiliaryState(true);
        measurement->Save(source);
        measurement->SetAuxiliaryState(skipped);
        output.appendChild(source);
        list.appendChild(output);
    }
    return Serialise(document);
}

bool BlocklyXMLExportImportHelper::WriteExportFile(const QString& path, const QString& blocklyXml)
{
    // A relative path would land wherever the process happens to run.
    if (!QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char(':'))) {
        qWarning().noquote() << "BlocklyXMLExportImportHelper: refused to write the program file"
                             << path.left(260) << ": not an absolute path";
        return false;
    }
    DropVanished();
    const QString startTag =
        QStringLiteral("<%1 %2=\"%3\">").arg(Texts::kDocument, Texts::kVersion, Texts::kFormatVersion);
    QByteArray bytes = startTag.toUtf8() + blocklyXml.toUtf8();
    if (mMapper.HasAny() || mHasInvalidMeasurements) {
        bytes += DescribeHardware();
    }
    if (!mTextCodeOutputs.isEmpty()) {
        bytes += DescribeCodeOutputs(QString(Texts::kTextCodeOutputs), mTextCodeOutputs);
    }
    if (!mNumericCodeOutputs.isEmpty()) {
        bytes += DescribeCodeOutputs(QString(Texts::kNumericCodeOutputs), mNumericCodeOutputs);
    }
    bytes += QStringLiteral("</%1>").arg(Texts::kDocument).toUtf8();

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "BlocklyXMLExportImportHelper: cannot write the program file" << path << ":"
                             << file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        qWarning().noquote() << "BlocklyXMLExportImportHelper: writing the program file" << path
                             << "failed:" << file.errorString();
        file.cancelWriting();
        file.commit();
        return false;
    }
    return CommitSaveFile(file);
}
