#include "data/parameters/ZParameterGroup.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/xml/XmlAttributes.h"

#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QMetaType>

#include <limits>

namespace {

const QString kParameterValue = QStringLiteral("ParameterValue");
const QString kParameterPreset = QStringLiteral("ParameterPreset");
const QString kSampleRates = QStringLiteral("SampleRates");
const QString kId = QStringLiteral("ID");
const QString kValue = QStringLiteral("Value");

enum class ValueForm
{
    UnsignedNumber,
    SignedNumber,
    Text,
    Time,
    Rates
};

struct BuiltInValue
{
    QUuid id;
    int32_t groupKind;
    const char* attribute;
    ValueForm form;
};

const BuiltInValue kBuiltInValues[] = {
    {FixedIds::kRunNumberParameterID, ZData::ParameterGroupKind::Run, "RunNumber", ValueForm::UnsignedNumber},
    {FixedIds::kRunNameParameterID, ZData::ParameterGroupKind::Run, "RunName", ValueForm::Text},
    {FixedIds::kStartTimeParameterID, ZData::ParameterGroupKind::Run, "RunStartTime", ValueForm::Time},
    {FixedIds::kStopTimeParameterID, ZData::ParameterGroupKind::Run, "RunStopTime", ValueForm::Time},
    {FixedIds::kRecordingStartParameterID, ZData::ParameterGroupKind::Run, "RecordingStartTime",
     ValueForm::Time},
    {FixedIds::kRatesParameterID, ZData::ParameterGroupKind::Run, nullptr, ValueForm::Rates},
    {FixedIds::kModeParameterID, ZData::ParameterGroupKind::Run, "SamplingMode", ValueForm::SignedNumber},
    {FixedIds::kTrialIDParameterID, ZData::ParameterGroupKind::Run, "TrialID", ValueForm::Text},
    {FixedIds::kRunCommentParameterID, ZData::ParameterGroupKind::Run, "RunComment", ValueForm::Text},
    {FixedIds::kTrialNumberParameterID, ZData::ParameterGroupKind::Trial, "TrialNumber",
     ValueForm::UnsignedNumber},
    {FixedIds::kTrialNameParameterID, ZData::ParameterGroupKind::Trial, "TrialName", ValueForm::Text},
};

const BuiltInValue* FindBuiltInValue(const QUuid& id, int32_t groupKind)
{
    for (const BuiltInValue& value : kBuiltInValues) {
        if (value.id == id && value.groupKind == groupKind) {
            return &value;
        }
    }
    return nullptr;
}

// Decimal text, or 0 when it is not a number in range.
template <typename T, typename Parse> T ReadInteger(const QString& text, Parse parse)
{
    T value = 0;
    return parse(text, value) ? value : 0;
}

// Whole seconds since 1970; 0 for a time whose milliseconds do not fit the date-time type, which would
// otherwise wrap around to another date.
int64_t ReadTime(const QString& text)
{
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000;
    const int64_t seconds = ReadInteger<int64_t>(text, XmlTextToInt64);
    if (seconds > kLimit || seconds < -kLimit) {
        qDebug() << "RunParameters: the time" << text << "is out of range and read as 0";
        return 0;
    }
    return seconds;
}

// Only plain values come out of a file: a stored container or class could ask for any amount of memory.
bool IsStorableType(int type)
{
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

QString EncodeUserValue(const QVariant& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return QString::fromLatin1(bytes.toBase64());
}

QVariant DecodeUserValue(const QString& text)
{
    if (text.isEmpty()) {
        return QVariant();
    }
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QDataStream typeStream(bytes);
    quint32 type = 0;
    typeStream >> type;
    if (typeStream.status() != QDataStream::Ok || !IsStorableType(static_cast<int>(type))) {
        qDebug() << "RunParameters: a stored value of type" << type << "is not read";
        return QVariant();
    }
    QDataStream in(bytes);
    QVariant value;
    in >> value;
    if (in.status() != QDataStream::Ok) {
        qDebug() << "RunParameters: an unreadable stored value is not read";
        return QVariant();
    }
    return value;
}

void WriteValue(QDomElement& element, const ParameterDefinition& definition, int32_t groupKind,
                const QVariant& value)
{
    if (definition.attributes & ZData::ParameterAttribute::User) {
        element.setAttribute(kValue, EncodeUserValue(value));
        return;
    }
    const BuiltInValue* builtIn = FindBuiltInValue(definition.id, groupKind);
    if (builtIn == nullptr) {
        return;
    }
    const QString attribute = QString::fromLatin1(builtIn->attribute);
    switch (builtIn->form) {
    case ValueForm::UnsignedNumber:
        element.setAttribute(attribute, QString::number(value.toUInt()));
        break;
    case ValueForm::SignedNumber:
        element.setAttribute(attribute, QString::number(value.toInt()));
        break;
    case ValueForm::Text:
        element.setAttribute(attribute, value.toString());
        break;
    case ValueForm::Time: {
        const QDateTime time = value.toDateTime();
        element.setAttribute(attribute, QString::number(time.isValid() ? time.toSecsSinceEpoch() : 0));
        break;
    }
    case ValueForm::Rates: {
        const QVariantMap rates = value.toMap();
        QDomDocument document = element.ownerDocument();
        for (auto it = rates.constBegin(); it != rates.constEnd(); ++it) {
            QDomElement rate = document.createElement(kSampleRates);
            rate.setAttribute(QStringLiteral("SensorID"), it.key());
            rate.setAttribute(QStringLiteral("Period"), DoubleToXmlText(it.value().toDouble()));
            element.appendChild(rate);
        }
        break;
    }
    }
}

QVariant ReadValue(const QDomElement& element, const QUuid& id, int32_t groupKind)
{
    const BuiltInValue* builtIn = FindBuiltInValue(id, groupKind);
    if (builtIn == nullptr) {
        return DecodeUserValue(element.attribute(kValue));
    }
    const QString text =
        builtIn->attribute ? element.attribute(QString::fromLatin1(builtIn->attribute)) : QString();
    switch (builtIn->form) {
    case ValueForm::UnsignedNumber:
        return QVariant(ReadInteger<uint32_t>(text, XmlTextToUInt));
    case ValueForm::SignedNumber:
        return QVariant(ReadInteger<int32_t>(text, XmlTextToInt));
    case ValueForm::Text:
        return QVariant(text);
    case ValueForm::Time:
        // 64 bits, so times before 1970 and after 2106 survive.
        return QVariant(QDateTime::fromSecsSinceEpoch(ReadTime(text)));
    case ValueForm::Rates: {
        QVariantMap rates;
        for (QDomElement rate = element.firstChildElement(kSampleRates); !rate.isNull();
             rate = rate.nextSiblingElement(kSampleRates)) {
            double period = 0.0;
            if (!XmlTextToDouble(rate.attribute(QStringLiteral("Period")), period)) {
                period = 0.0;
            }
            rates.insert(rate.attribute(QStringLiteral("SensorID")), period);
        }
        return QVariant(rates);
    }
    }
    return QVariant();
}

} // namespace

void ZParameterGroup::WriteDefinitions(QDomElement& element, const QString& tag, const QString& idAttribute,
                                       const QString& attributesAttribute, const QString& nameAttribute) const
{
    QDomDocument document = element.ownerDocument();
    for (const auto& entry : mDefinitions) {
        const ParameterDefinition& definition = entry.second;
        QDomElement item = document.createElement(tag);
        item.setAttribute(idAttribute, definition.id.toString());
        item.setAttribute(attributesAttribute, QString::number(definition.attributes));
        item.setAttribute(nameAttribute, definition.name);
        for (auto preset = definition.presets.constBegin(); preset != definition.presets.constEnd();
             ++preset) {
            if (!preset.value().isValid()) {
                continue;
            }
            QDomElement presetElement = document.createElement(kParameterPreset);
            presetElement.setAttribute(kId, preset.key().toString());
            presetElement.setAttribute(kValue, preset.value().toString());
            item.appendChild(presetElement);
        }
        element.appendChild(item);
    }
}

void ZParameterGroup::ReadDefinitions(const QDomElement& element, const QString& tag,
                                      const QString& idAttribute, const QString& attributesAttribute,
                                      const QString& nameAttribute, bool readPresets)
{
    for (QDomElement item = element.firstChildElement(tag); !item.isNull();
         item = item.nextSiblingElement(tag)) {
        const QUuid id(item.attribute(idAttribute));
        uint32_t attributes = 0;
        if (!XmlTextToUInt(item.attribute(attributesAttribute), attributes)) {
            attributes = 0;
        }
        const bool user = attributes & ZData::ParameterAttribute::User;
        auto existing = mDefinitions.find(id);
        if (existing != mDefinitions.end()) {
            existing->second.attributes = attributes;
            if (user) {
                existing->second.name = item.attribute(nameAttribute);
            }
        } else {
            ParameterDefinition& definition = mDefinitions[id];
            definition.id = id;
            definition.attributes = attributes;
            definition.name =
                user ? item.attribute(nameAttribute) : (mBuiltInName ? mBuiltInName(id) : QString());
            existing = mDefinitions.find(id);
        }
        if (!readPresets) {
            continue;
        }
        for (QDomElement preset = item.firstChildElement(kParameterPreset); !preset.isNull();
             preset = preset.nextSiblingElement(kParameterPreset)) {
            existing->second.presets.insert(QUuid(preset.attribute(kId)), QVariant(preset.attribute(kValue)));
        }
    }
}

void ZParameterGroup::WriteRows(QDomElement& element, const QString& setTag,
                                const QString& keyAttribute) const
{
    QDomDocument document = element.ownerDocument();
    for (const auto& row : mRows) {
        QDomElement set = document.createElement(setTag);
        set.setAttribute(keyAttribute, row.first.toString());
        for (const auto& entry : mDefinitions) {
            QDomElement value = document.createElement(kParameterValue);
            value.setAttribute(kId, entry.first.toString());
            WriteValue(value, entry.second, mKind, row.second->value(entry.first));
            set.appendChild(value);
        }
        element.appendChild(set);
    }
}

void ZParameterGroup::ReadRows(const QDomElement& element, const QString& setTag, const QString& keyAttribute)
{
    if (mDefinitions.empty()) {
        return;
    }
    for (QDomElement set = element.firstChildElement(setTag); !set.isNull();
         set = set.nextSiblingElement(setTag)) {
        const QUuid rowKey(set.attribute(keyAttribute));
        // A row under the null id would answer every lookup of a run or trial that does not exist.
        if (rowKey.isNull()) {
            qDebug() << "RunParameters:" << setTag << "without a readable id skipped";
            continue;
        }
        auto row = std::make_unique<ParameterRow>();
        for (QDomElement value = set.firstChildElement(kParameterValue); !value.isNull();
             value = value.nextSiblingElement(kParameterValue)) {
            const QUuid id(value.attribute(kId));
            row->insert(id, HasParameter(id) ? ReadValue(value, id, mKind) : QVariant());
        }
        RemoveRowNumber(rowKey);
        mRows[rowKey] = std::move(row);
    }
}

bool ZParameterGroup::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    WriteDefinitions(element, QStringLiteral("RunParameterDefinition"), QStringLiteral("RunParameterID"),
                     QStringLiteral("RunParameterAttributes"), QStringLiteral("RunParameterName"));
    WriteRows(element, QStringLiteral("RunParameterSet"), QStringLiteral("RunParameterID"));
    return true;
}

bool ZParameterGroup::Open(const QDomElement& element)
{
    if (!element.isNull()) {
        ReadDefinitions(element, QStringLiteral("RunParameterDefinition"), QStringLiteral("RunParameterID"),
                        QStringLiteral("RunParameterAttributes"), QStringLiteral("RunParameterName"), true);
        ReadRows(element, QStringLiteral("RunParameterSet"), QStringLiteral("RunParameterID"));
    }
    RebuildNumberIndex();
    return true;
}

void SaveTrialGroup(const ZParameterGroup& group, QDomElement& element)
{
    group.WriteDefinitions(element, QStringLiteral("DataParameterDefinition"),
                           QStringLiteral("DataParameterID"), QStringLiteral("DataParameterAttributes"),
                           QStringLiteral("DataParameterName"));
    group.WriteRows(element, QStringLiteral("DataParameterSet"), QStringLiteral("DataParameterID"));
}

void OpenTrialGroup(ZParameterGroup& group, const QDomElement& element)
{
    // Trial presets are read back too: they were written, and dropping them would lose the user's values.
    group.ReadDefinitions(element, QStringLiteral("DataParameterDefinition"),
                          QStringLiteral("DataParameterID"), QStringLiteral("DataParameterAttributes"),
                          QStringLiteral("DataParameterName"), true);
    group.ReadRows(element, QStringLiteral("DataParameterSet"), QStringLiteral("DataParameterID"));
    group.RebuildNumberIndex();
}
