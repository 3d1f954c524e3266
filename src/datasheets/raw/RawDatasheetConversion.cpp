#include "datasheets/raw/RawDatasheetConversion.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/raw/RawSensorDatasheet.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace {

int IntAttribute(const QDomElement& e, const QString& name)
{
    bool ok = false;
    const int value = e.attribute(name).toInt(&ok, 10);
    return ok ? value : 0;
}

// The part after the last separator of either kind.
QString FileNamePart(const QString& path)
{
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

} // namespace

QString MakeTagFromName(const QString& name, bool capitalise)
{
    if (name == QLatin1String("pH")) {
        return name;
    }
    QString tag;
    QChar previous;
    bool first = true;
    for (const QChar c : name) {
        switch (c.unicode()) {
        case 0x0394:
            tag += QLatin1String("deltaU");
            break;
        case 0x03C9:
            tag += QLatin1String("omegaL");
            break;
        case 0x03A9:
            tag += QLatin1String("omegaU");
            break;
        case 0x03B8:
            tag += QLatin1String("thetaL");
            break;
        case 0x03B1:
            tag += QLatin1String("alphaL");
            break;
        case 0x03C3:
            tag += QLatin1String("sigmaL");
            break;
        case 0x03BB:
            tag += QLatin1String("lamdaL");
            break;
        case '%':
            tag += capitalise ? QLatin1String("Percent") : QLatin1String("percent");
            break;
        case '/':
            if (capitalise) {
                tag += QLatin1String("Per");
            }
            break;
        default:
            if (c.isLetterOrNumber()) {
                const bool raise = capitalise && (first || previous == QLatin1Char(' '));
                tag += raise ? c.toUpper() : c;
            }
            break;
        }
        previous = c;
        first = false;
    }
    return tag;
}

double CleanDatasheetNumber(const QString& text)
{
    bool ok = false;
    double value = text.toDouble(&ok);
    if (!ok) {
        value = 0;
    }
    QString rounded = QString::number(value, 'f', 5);
    if (rounded.endsWith(QLatin1String("99"))) {
        value += value < 0 ? -0.00001 : 0.00001;
        rounded = QString::number(value, 'f', 6);
    } else if (rounded.endsWith(QLatin1String("01"))) {
        value += value < 0 ? 0.00001 : -0.00001;
        rounded = QString::number(value, 'f', 6);
    }
    return rounded.toDouble();
}

void NormaliseRawDatasheetElement(const QString& path, QDomElement& element)
{
    element.setAttribute(QStringLiteral("FileName"), FileNamePart(path));
    element.setAttribute(QStringLiteral("Tag"),
                         MakeTagFromName(element.attribute(QStringLiteral("Name")), false));
    element.setAttribute(QStringLiteral("IconID"), 0);
    element.removeAttribute(QStringLiteral("Name"));

    QStringList seen;
    bool anyZeroOnRead = false;
    static const char* const kFlags[] = {"Visible",       "VisibleSds",    "Internal",   "InternalUnit",
                                         "RoamexDisplay", "RoamexDefault", "OffsetZero", "ZeroOnRead"};
    static const char* const kNumbers[] = {"Accuracy", "Minimum", "Maximum", "TypicalMin", "TypicalMax"};
    for (QDomElement m = element.firstChildElement(QStringLiteral("Measurement")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("Measurement"))) {
        const QString name = m.attribute(QStringLiteral("Name"));
        const QString shortName = m.attribute(QStringLiteral("ShortName"));
        bool hidden = IntAttribute(m, QStringLiteral("Internal")) != 0;
        if (IntAttribute(m, QStringLiteral("ZeroOnRead")) != 0) {
            anyZeroOnRead = true;
        }
        if (!hidden) {
            if (seen.contains(name)) {
                m.setAttribute(QStringLiteral("InternalUnit"), 1);
                hidden = true;
            } else {
                m.setAttribute(QStringLiteral("Visible"), 1);
                seen.append(name);
            }
        }
        m.setAttribute(QStringLiteral("NameTag"), MakeTagFromName(name, false));
        if (!hidden) {
            if (!shortName.isEmpty() && shortName != name) {
                m.setAttribute(QStringLiteral("ShortNameTag"), MakeTagFromName(shortName, false));
            }
            m.setAttribute(QStringLiteral("SymbolTag"), QString());
        }
        m.removeAttribute(QStringLiteral("Name"));
        m.removeAttribute(QStringLiteral("ShortName"));
        for (const char* flag : kFlags) {
            if (IntAttribute(m, QLatin1String(flag)) == 0) {
                m.removeAttribute(QLatin1String(flag));
            }
        }
        if (hidden || m.attribute(QStringLiteral("Display")) == QLatin1String("None")) {
            m.removeAttribute(QStringLiteral("Display"));
        }
        for (const char* number : kNumbers) {
            SetRealAttribute(m, QLatin1String(number),
                             CleanDatasheetNumber(m.attribute(QLatin1String(number))));
        }
        QStringList parameters;
        for (const QString& piece :
             m.attribute(QStringLiteral("Params")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            parameters << QString::number(CleanDatasheetNumber(piece), 'g', 6);
        }
        if (!parameters.isEmpty()) {
            m.setAttribute(QStringLiteral("Params"), parameters.join(QLatin1Char(',')));
        }
        m.setAttribute(QStringLiteral("UnitType"),
                       ZDatasheetDatabase::LookupUnitTag(m.attribute(QStringLiteral("Units"))));
        m.removeAttribute(QStringLiteral("Units"));
    }
    if (anyZeroOnRead) {
        element.setAttribute(QStringLiteral("ZeroOnRead"), 1);
    }
}

bool ZDatasheetDatabase::ConvertRawDatasheet(const QString& path, const QByteArray& bytes,
                                             QDomElement& element) const
{
    RawSensorDatasheet datasheet;
    if (!datasheet.ReadFromBytes(bytes)) {
        qDebug() << "***** Failed to parse raw datasheet data ***";
        return false;
    }
    if (!datasheet.WriteXml(element)) {
        qDebug() << "***** Failed to save datasheet to DOM ***";
        return false;
    }
    NormaliseRawDatasheetElement(path, element);
    return true;
}
