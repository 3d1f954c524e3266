#include "datasheets/DatasheetsXmlWriter.h"

#include <QFileDevice>
#include <QIODevice>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString kLineBreak = QStringLiteral("\n");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// "/" and the names of the element's ancestors and its own, outermost first, and their count.
void ElementPath(const QDomElement& element, QString& path, int& depth)
{
    QStringList names{element.tagName()};
    for (QDomNode node = element.parentNode(); node.isElement(); node = node.parentNode()) {
        names.prepend(node.nodeName());
    }
    path = QLatin1Char('/') + names.join(QLatin1Char('/'));
    depth = names.size();
}

const QStringList* FindRule(const AttributeOrderRules& rules, const QString& path)
{
    for (const QStringList& rule : rules) {
        if (!rule.isEmpty() && path.endsWith(rule.first())) {
            return &rule;
        }
    }
    return nullptr;
}

// Quotes, brackets and ampersands become entities, so any value reads back as it was.
QString EscapeAttributeValue(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A comment may hold neither "--" nor end in "-": a space breaks each such pair, so the text stays
// readable and the file reads back.
QString WellFormedComment(const QString& text)
{
    QString comment = text;
    while (comment.contains(QLatin1String("--"))) {
        comment.replace(QLatin1String("--"), QLatin1String("- -"));
    }
    if (comment.endsWith(QLatin1Char('-'))) {
        comment += QLatin1Char(' ');
    }
    return comment;
}

QString Indent(int depth)
{
    return QString(2 * depth, QLatin1Char(' '));
}

bool Emit(QIODevice& device, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return device.write(bytes) == bytes.size();
}

} // namespace

AttributeOrderRules DatasheetAttributeOrderRules()
{
    return {
        {QStringLiteral("Sensor"), QStringLiteral("ID"), QStringLiteral("Tag"), QStringLiteral("Version")},
        {QStringLiteral("Sensor/Measurement"), QStringLiteral("ID"), QStringLiteral("NameTag"),
         QStringLiteral("UnitType"), QStringLiteral("Type"), QStringLiteral("Inputs"),
         QStringLiteral("Params"), QStringLiteral("CalFlags"), QStringLiteral("DataSize"),
         QStringLiteral("TimerTest"), QStringLiteral("Equation")},
        {QStringLiteral("GenericMeasurements/Measurement"), QStringLiteral("ID"), QStringLiteral("Tag"),
         QStringLiteral("UnitGroup")},
        {QStringLiteral("Unit"), QStringLiteral("ID"), QStringLiteral("Tag"), QStringLiteral("Scale"),
         QStringLiteral("Offset")},
        {QStringLiteral("UnitGroup"), QStringLiteral("ID"), QStringLiteral("Tag")},
        {QStringLiteral("Macro"), QStringLiteral("MeasID"), QStringLiteral("Tag")},
    };
}

bool WriteElementXml(const QDomElement& element, QIODevice& device, const AttributeOrderRules& rules)
{
    QString path;
    int depth = 0;
    ElementPath(element, path, depth);
    const QString name = element.tagName();
    QString line = Indent(depth) + QLatin1Char('<') + name;

    std::vector<std::pair<QString, QString>> pairs;
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        pairs.emplace_back(attribute.name(), attribute.value());
    }
    const auto writePair = [&line](const std::pair<QString, QString>& pair) {
        line += QLatin1Char(' ') + pair.first + QStringLiteral("=\"") + EscapeAttributeValue(pair.second) +
                QLatin1Char('"');
    };

    if (const QStringList* rule = FindRule(rules, path)) {
        for (int i = 1; i < rule->size(); ++i) {
            const QString& item = rule->at(i);
            if (item == kLineBreak) {
                // The next attribute lines up under the first one.
                if (!pairs.empty()) {
                    line += QString::fromLatin1(kLineEnd) + Indent(depth) +
                            QString(name.size() + 1, QLatin1Char(' '));
                }
                continue;
            }
            const auto found = std::find_if(pairs.begin(), pairs.end(),
                                            [&item](const auto& pair) { return pair.first == item; });
            if (found != pairs.end()) {
                writePair(*found);
                pairs.erase(found);
            }
        }
    }
    // QString's order is that of UTF-16 code units: capitals before small letters.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& pair : pairs) {
        writePair(pair);
    }

    if (!element.hasChildNodes()) {
        return Emit(device, line + QStringLiteral("/>") + QString::fromLatin1(kLineEnd));
    }
    if (!Emit(device, line + QLatin1Char('>') + QString::fromLatin1(kLineEnd))) {
        return false;
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement()) {
            if (!WriteElementXml(child.toElement(), device, rules)) {
                return false;
            }
        } else if (child.isComment()) {
            if (!Emit(device, Indent(depth + 1) + QStringLiteral("<!--") +
                                  WellFormedComment(child.toComment().data()) + QStringLiteral("-->") +
                                  QString::fromLatin1(kLineEnd))) {
                return false;
            }
        }
    }
    return Emit(device, Indent(depth) + QStringLiteral("</") + name + QLatin1Char('>') +
                            QString::fromLatin1(kLineEnd));
}

bool WriteDatasheetsXml(QIODevice& device, const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    const AttributeOrderRules rules = DatasheetAttributeOrderRules();
    if (!Emit(device, QStringLiteral("<!DOCTYPE Datasheets>") + QString::fromLatin1(kLineEnd)) ||
        !WriteElementXml(element, device, rules)) {
        return false;
    }
    // A full disk often shows only when the buffered rest reaches the file.
    if (auto* file = qobject_cast<QFileDevice*>(&device)) {
        return file->flush() && file->error() == QFileDevice::NoError;
    }
    return true;
}
