#include "datasheets/raw/RawSensorDatasheet.h"

#include <QDomDocument>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

struct MacroName
{
    const char* mText;
    int mType;
    int mSubtype;
};

const MacroName kMacroNames[] = {
    {"Direct", 0, 0},         {"RawAnalog", 1, 0},      {"RawDigital", 2, 0},
    {"FactoryCal", 3, 0},     {"Smooth", 4, 1},         {"Rate", 4, 2},
    {"USoundPos", 4, 3},      {"RotaryPos", 4, 4},      {"Derivative", 4, 5},
    {"Absorbance", 4, 6},     {"LinearConv", 4, 7},     {"Temperature", 4, 13},
    {"QZTemperature", 4, 14}, {"Period", 4, 15},        {"UserCal", 7, 0},
    {"TwoInputCombo", 8, 8},  {"TwoInputVector", 8, 9}, {"ThreeInputVector", 8, 10},
};

const char* const kDisplayNames[] = {"None", "Digits", "Graph", "Table", "Meter"};

int IntAttribute(const QDomElement& e, const QString& name)
{
    bool ok = false;
    const int value = e.attribute(name).toInt(&ok, 10);
    return ok ? value : 0;
}

uint32_t UIntAttribute(const QDomElement& e, const QString& name)
{
    bool ok = false;
    const qlonglong value = e.attribute(name).toLongLong(&ok, 10);
    return ok ? static_cast<uint32_t>(value) : 0u;
}

double RealAttribute(const QDomElement& e, const QString& name)
{
    bool ok = false;
    const double value = e.attribute(name).toDouble(&ok);
    return ok ? value : 0.0;
}

bool FlagAttribute(const QDomElement& e, const QString& name)
{
    return IntAttribute(e, name) != 0;
}

QStringList Parts(const QString& text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// A rate text: "50Hz" a frequency, "10s" a period in seconds (bit 31 set), anything else 0.
uint32_t ParseRate(const QString& text)
{
    if (text.size() < 2) {
        return 0;
    }
    if (text.endsWith(QLatin1String("Hz"))) {
        return static_cast<uint32_t>(text.chopped(2).toInt());
    }
    if (text.endsWith(QLatin1Char('s'))) {
        return 0x80000000u | static_cast<uint32_t>(text.chopped(1).toInt());
    }
    return 0;
}

QString FormatRate(uint32_t rate)
{
    if (rate & 0x80000000u) {
        return QString::number(rate & 0x7FFFFFFFu) + QLatin1Char('s');
    }
    return QString::number(rate) + QStringLiteral("Hz");
}

// The number of a place marker "%1" to "%99" at i, or 0.
int MarkerAt(const QString& text, int i, int& length)
{
    if (text[i] != QLatin1Char('%') || i + 1 >= text.size() || !text[i + 1].isDigit()) {
        return 0;
    }
    int number = text[i + 1].digitValue();
    length = 2;
    if (i + 2 < text.size() && text[i + 2].isDigit()) {
        number = number * 10 + text[i + 2].digitValue();
        length = 3;
    }
    return number;
}

// Every occurrence of the lowest-numbered place marker becomes the value.
QString ReplaceLowestMarker(const QString& text, const QString& value)
{
    int lowest = 100;
    int length = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int n = MarkerAt(text, i, length);
        if (n >= 1 && n < lowest) {
            lowest = n;
        }
    }
    if (lowest == 100) {
        return text;
    }
    QString result;
    for (int i = 0; i < text.size(); ++i) {
        if (MarkerAt(text, i, length) == lowest) {
            result += value;
            i += length - 1;
        } else {
            result += text[i];
        }
    }
    return result;
}

int TruncatedInput(const QString& part)
{
    const double value = std::trunc(part.toDouble());
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (value <= std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

} // namespace

QString RawMeasurementMacro::TypeName() const
{
    for (const MacroName& name : kMacroNames) {
        if (name.mType == mType && (mType != 4 && mType != 8 ? true : name.mSubtype == mSubtype)) {
            return QLatin1String(name.mText);
        }
    }
    if (mType == 4 || mType == 8) {
        return QStringLiteral("Unknown");
    }
    return QString();
}

bool RawMeasurementMacro::ReadXml(const QDomElement& element)
{
    mParameters.clear();
    mInputs.clear();
    const QString type = element.attribute(QStringLiteral("Type"));
    const MacroName* found = nullptr;
    for (const MacroName& name : kMacroNames) {
        if (type == QLatin1String(name.mText)) {
            found = &name;
            break;
        }
    }
    if (!found) {
        return false;
    }
    mType = found->mType;
    mSubtype = found->mSubtype;
    if (mType == 0) {
        mDataSize = 4;
    } else if (mType == 1 || mType == 2) {
        mDataSize = IntAttribute(element, QStringLiteral("DataSize"));
    } else if (mType == 7) {
        const QStringList flags = Parts(element.attribute(QStringLiteral("CalFlags")));
        if (flags.size() == 4) {
            for (int i = 0; i < 4; ++i) {
                bool ok = false;
                mCalFlags[i] = flags[i].toInt(&ok) != 0 && ok;
            }
        }
    }
    const QStringList parameters = Parts(element.attribute(QStringLiteral("Params")));
    for (const QString& p : parameters) {
        mParameters.append(p.toDouble());
    }
    const QStringList inputs = Parts(element.attribute(QStringLiteral("Inputs")));
    for (int i = 0; i < inputs.size() && i < kMaxInputs; ++i) {
        mInputs.append(TruncatedInput(inputs[i]));
    }
    return true;
}

bool RawMeasurementMacro::WriteXml(QDomElement& element) const
{
    const QString type = TypeName();
    if (!type.isEmpty()) {
        element.setAttribute(QStringLiteral("Type"), type);
    }
    if (mType == 0) {
        element.setAttribute(QStringLiteral("DataSize"), 4);
    } else if (mType == 1 || mType == 2) {
        element.setAttribute(QStringLiteral("DataSize"), mDataSize);
    } else if (mType == 7) {
        QStringList flags;
        for (bool flag : mCalFlags) {
            flags << QString::number(flag ? 1 : 0);
        }
        element.setAttribute(QStringLiteral("CalFlags"), flags.join(QLatin1Char(',')));
    }
    if (!mParameters.isEmpty()) {
        QStringList parameters;
        for (double p : mParameters) {
            parameters << QString::number(p, 'g', 6);
        }
        element.setAttribute(QStringLiteral("Params"), parameters.join(QLatin1Char(',')));
    }
    if (!mInputs.isEmpty()) {
        QStringList inputs;
        for (int input : mInputs) {
            inputs << QString::number(input);
        }
        element.setAttribute(QStringLiteral("Inputs"), inputs.join(QLatin1Char(',')));
    }
    return true;
}

bool RawDatasheetMeasurement::ReadXml(const QDomElement& element, const RawDatasheetNames& names)
{
    mId = static_cast<uint16_t>(IntAttribute(element, QStringLiteral("ID")));
    const QString nameTag = element.attribute(QStringLiteral("NameTag"));
    mName = names.englishMeasurement(nameTag);
    mLocalisedName = names.localisedGenericMeasurement(nameTag);
    const QString unitTag = element.attribute(QStringLiteral("UnitType"));
    mUnits = names.englishUnit(unitTag);
    mLocalisedUnits = names.localisedUnit(unitTag);
    const QString shortTag = element.attribute(QStringLiteral("ShortNameTag"));
    mShortName = names.englishMeasurement(shortTag);
    mLocalisedShortName = names.localisedMeasurement(shortTag);
    const int ordinal = IntAttribute(element, QStringLiteral("Ordinal"));
    if (ordinal != 0) {
        const QString value = QString::number(ordinal);
        for (QString* text : {&mName, &mLocalisedName, &mShortName, &mLocalisedShortName}) {
            *text = ReplaceLowestMarker(*text, value);
        }
    }
    if (!mMacro.ReadXml(element)) {
        return false;
    }
    mVisibleSds = FlagAttribute(element, QStringLiteral("VisibleSds"));
    mInternal = FlagAttribute(element, QStringLiteral("Internal"));
    mRoamexDefault = FlagAttribute(element, QStringLiteral("RoamexDefault"));
    mRoamexDisplay = FlagAttribute(element, QStringLiteral("RoamexDisplay"));
    mZeroOnRead = FlagAttribute(element, QStringLiteral("ZeroOnRead"));
    mOffsetZero = FlagAttribute(element, QStringLiteral("OffsetZero"));
    mAccuracy = RealAttribute(element, QStringLiteral("Accuracy"));
    mPrecision = static_cast<uint8_t>(IntAttribute(element, QStringLiteral("Precision")));
    mMinimum = RealAttribute(element, QStringLiteral("Minimum"));
    mMaximum = RealAttribute(element, QStringLiteral("Maximum"));
    mTypicalMin = RealAttribute(element, QStringLiteral("TypicalMin"));
    mTypicalMax = RealAttribute(element, QStringLiteral("TypicalMax"));
    const QString display = element.attribute(QStringLiteral("Display"));
    mDisplay = 0;
    for (uint8_t code = 1; code < 5; ++code) {
        if (display == QLatin1String(kDisplayNames[code])) {
            mDisplay = code;
        }
    }
    return true;
}

bool RawDatasheetMeasurement::WriteXml(QDomElement& element) const
{
    mMacro.WriteXml(element);
    element.setAttribute(QStringLiteral("ID"), mId);
    element.setAttribute(QStringLiteral("Name"), mName);
    element.setAttribute(QStringLiteral("Units"), mUnits);
    element.setAttribute(QStringLiteral("VisibleSds"), mVisibleSds ? 1 : 0);
    element.setAttribute(QStringLiteral("Internal"), mInternal ? 1 : 0);
    element.setAttribute(QStringLiteral("RoamexDefault"), mRoamexDefault ? 1 : 0);
    element.setAttribute(QStringLiteral("RoamexDisplay"), mRoamexDisplay ? 1 : 0);
    element.setAttribute(QStringLiteral("ZeroOnRead"), mZeroOnRead ? 1 : 0);
    element.setAttribute(QStringLiteral("OffsetZero"), mOffsetZero ? 1 : 0);
    SetRealAttribute(element, QStringLiteral("Accuracy"), mAccuracy);
    element.setAttribute(QStringLiteral("Precision"), mPrecision);
    element.setAttribute(QStringLiteral("Display"),
                         mDisplay < 5 ? QLatin1String(kDisplayNames[mDisplay]) : QLatin1String("Unknown"));
    SetRealAttribute(element, QStringLiteral("Minimum"), mMinimum);
    SetRealAttribute(element, QStringLiteral("Maximum"), mMaximum);
    SetRealAttribute(element, QStringLiteral("TypicalMin"), mTypicalMin);
    SetRealAttribute(element, QStringLiteral("TypicalMax"), mTypicalMax);
    return true;
}

bool RawSensorDatasheet::ReadXml(const QDomElement& element)
{
    return ReadXml(element, RawDatasheetNames::FromResourceStrings());
}

bool RawSensorDatasheet::ReadXml(const QDomElement& element, const RawDatasheetNames& names)
{
    Reset();
    mId = static_cast<uint16_t>(IntAttribute(element, QStringLiteral("ID")));
    mFixedPoint = UsesFixedPoint(mId);
    mMaxDatasheet = static_cast<uint16_t>(IntAttribute(element, QStringLiteral("MaxDatasheet")));
    mSensorClass = static_cast<uint16_t>(IntAttribute(element, QStringLiteral("Class")));
    mModel = element.attribute(QStringLiteral("Model")).trimmed();
    const QString tag = element.attribute(QStringLiteral("Tag"));
    mName = names.englishSensor(tag);
    mLocalisedName = names.localisedSensor(tag);
    mLatency = UIntAttribute(element, QStringLiteral("Latency"));
    mWarmup = UIntAttribute(element, QStringLiteral("Warmup"));
    mLanguageId = static_cast<uint16_t>(IntAttribute(element, QStringLiteral("LanguageID")));
    mVersion.fill(0);
    const QByteArray version = element.attribute(QStringLiteral("Version")).left(4).toLatin1();
    std::copy(version.begin(), version.end(), mVersion.begin());
    const QString icon = element.attribute(QStringLiteral("Icon"));
    if (icon.size() >= 64) {
        mIcon = QByteArray(32, '\0');
        for (int i = 0; i < 32; ++i) {
            bool ok = false;
            const int byte = icon.mid(2 * i, 2).toInt(&ok, 16);
            mIcon[i] = ok ? static_cast<char>(byte) : '\0';
        }
    }
    mMinRate = ParseRate(element.attribute(QStringLiteral("MinRate")));
    mMaxRate = ParseRate(element.attribute(QStringLiteral("MaxRate")));
    mDefaultRate = ParseRate(element.attribute(QStringLiteral("DefaultRate")));
    for (QDomElement m = element.firstChildElement(QStringLiteral("Measurement")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
        auto measurement = std::make_unique<RawDatasheetMeasurement>(this);
        if (!measurement->ReadXml(m, names)) {
            return false;
        }
        mMeasurements.push_back(std::move(measurement));
    }
    return true;
}

bool RawSensorDatasheet::WriteXml(QDomElement& element) const
{
    // A null element takes no attributes or children: nothing would be written.
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(QStringLiteral("ID"), mId);
    element.setAttribute(QStringLiteral("MaxDatasheet"), mMaxDatasheet);
    element.setAttribute(QStringLiteral("FloatParams"), UsesFixedPoint(mId) ? 0 : 1);
    element.setAttribute(QStringLiteral("Class"), mSensorClass);
    const uint32_t version = GetVersionNumber();
    element.setAttribute(QStringLiteral("Version"),
                         QStringLiteral("%1.%2").arg(static_cast<int>(version >> 16)).arg(version & 0xFFFF));
    element.setAttribute(QStringLiteral("Model"), mModel);
    element.setAttribute(QStringLiteral("Name"), mName);
    element.setAttribute(QStringLiteral("Latency"), mLatency);
    element.setAttribute(QStringLiteral("Warmup"), mWarmup);
    const QByteArray icon = mIcon.isEmpty() ? QByteArray(32, '\0') : mIcon.left(32);
    element.setAttribute(QStringLiteral("Icon"), QString::fromLatin1(icon.toHex()));
    element.setAttribute(QStringLiteral("MinRate"), FormatRate(mMinRate));
    element.setAttribute(QStringLiteral("MaxRate"), FormatRate(mMaxRate));
    element.setAttribute(QStringLiteral("DefaultRate"), FormatRate(mDefaultRate));
    QDomDocument document = element.ownerDocument();
    for (const auto& m : mMeasurements) {
        QDomElement child = document.createElement(QStringLiteral("Measurement"));
        element.appendChild(child);
        if (!m->WriteXml(child)) {
            return false;
        }
    }
    for (const auto& command : mSupportedCommands) {
        QDomElement child = document.createElement(QStringLiteral("SupportedCmd"));
        child.setAttribute(QStringLiteral("ID"), command.first);
        child.setAttribute(QStringLiteral("Size"), command.second);
        element.appendChild(child);
    }
    return true;
}

void SetRealAttribute(QDomElement& element, const QString& name, double value)
{
    element.setAttribute(name, QString::number(value, 'g', 16));
}

QDomElement FindMeasurementElement(const QDomElement& sensor, int measurementId)
{
    for (QDomElement m = sensor.firstChildElement(QStringLiteral("Measurement")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
        bool ok = false;
        if (m.attribute(QStringLiteral("ID")).toInt(&ok, 10) == measurementId && ok) {
            return m;
        }
    }
    return QDomElement();
}
