#include "core/xml/XmlAttributes.h"

#include "core/format/FormatConstants.h"

#include <QDomDocument>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

const QLatin1String kTrueText(FormatConstants::kXmlTrueText);
const QLatin1String kFalseText(FormatConstants::kXmlFalseText);

bool CanRead(const QDomElement& element, const QString& name, QString& text)
{
    if (element.isNull() || name.isEmpty()) {
        return false;
    }
    text = element.attribute(name);
    return !text.isEmpty();
}

bool CanWrite(const QDomElement& element, const QString& name)
{
    return !element.isNull() && !name.isEmpty();
}

template <typename T> bool ParseInteger(const QString& text, T& out)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    T value{};
    const auto result = std::from_chars(first, last, value, 10);
    if (bytes.isEmpty() || result.ec != std::errc() || result.ptr != last) {
        return false;
    }
    out = value;
    return true;
}

} // namespace

QString DoubleToXmlText(double value)
{
    // A NaN with its sign bit set (what 0/0 gives) would be written "-nan", which no reader takes.
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

bool XmlTextToDouble(const QString& text, double& out)
{
    bool ok = false;
    // QString::toDouble always reads the C locale's form.
    out = text.toDouble(&ok);
    // Written by earlier builds for a NaN with its sign bit set.
    if (!ok && text.trimmed() == QLatin1String("-nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        ok = true;
    }
    if (!ok) {
        out = 0.0;
    }
    return ok;
}

bool XmlTextToInt(const QString& text, int32_t& out)
{
    return ParseInteger(text, out);
}

bool XmlTextToUInt(const QString& text, uint32_t& out)
{
    return ParseInteger(text, out);
}

bool XmlTextToInt64(const QString& text, int64_t& out)
{
    return ParseInteger(text, out);
}

bool ReadBoolAttribute(const QDomElement& element, const QString& name, bool& out)
{
    QString text;
    if (!CanRead(element, name, text)) {
        return false;
    }
    out = text == kTrueText || text == QLatin1String("1");
    return true;
}

bool ReadIntAttribute(const QDomElement& element, const QString& name, int& out)
{
    QString text;
    return CanRead(element, name, text) && XmlTextToInt(text, out);
}

bool ReadDoubleAttribute(const QDomElement& element, const QString& name, double& out)
{
    QString text;
    return CanRead(element, name, text) && XmlTextToDouble(text, out);
}

bool WriteBoolAttribute(QDomElement& element, const QString& name, bool value)
{
    if (!CanWrite(element, name)) {
        return false;
    }
    element.setAttribute(name, QString(value ? kTrueText : kFalseText));
    return true;
}

bool WriteIntAttribute(QDomElement& element, const QString& name, int value)
{
    if (!CanWrite(element, name)) {
        return false;
    }
    element.setAttribute(name, QString::number(value));
    return true;
}

bool WriteDoubleAttribute(QDomElement& element, const QString& name, double value)
{
    if (!CanWrite(element, name)) {
        return false;
    }
    element.setAttribute(name, DoubleToXmlText(value));
    return true;
}

QDomElement CreateChildElement(QDomElement& parent, const QString& name)
{
    if (name.isEmpty()) {
        return parent;
    }
    if (parent.isNull()) {
        return QDomElement();
    }
    QDomElement child = parent.ownerDocument().createElement(name);
    parent.appendChild(child);
    return child;
}

namespace {

// The first character from `from` on that cannot stand in an XML document, or the text's size.
int FirstUnstorable(const QString& text, int from)
{
    for (int i = from; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
        if (control || QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return i;
        }
    }
    return text.size();
}

} // namespace

bool IsXmlStorableText(const QString& text)
{
    return FirstUnstorable(text, 0) == text.size();
}

QString StorableXmlText(QString text)
{
    for (int i = FirstUnstorable(text, 0); i < text.size(); i = FirstUnstorable(text, i + 1)) {
        text[i] = QChar::ReplacementCharacter;
    }
    return text;
}
