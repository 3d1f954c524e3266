#include "core/xml/OutsideXml.h"

#include <QXmlStreamReader>

namespace {
void SetError(QString* error, const QString& text)
{
    if (error != nullptr) {
        *error = text;
    }
}
} // namespace

bool CheckXmlDepth(const QByteArray& bytes, int maxDepth, QString* error)
{
    // The stream reader keeps its state in a loop, not on the stack, so any depth is safe to scan.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxDepth) {
                SetError(error, QStringLiteral("XML nested deeper than %1 elements at line %2")
                                    .arg(maxDepth)
                                    .arg(reader.lineNumber()));
                return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        SetError(error, QStringLiteral("XML not well-formed at line %1: %2")
                            .arg(reader.lineNumber())
                            .arg(reader.errorString()));
        return false;
    }
    return true;
}

bool ReadOutsideXml(const QByteArray& bytes, QDomDocument& document, QString* error)
{
    document.clear();
    if (!CheckXmlDepth(bytes, kMaxOutsideXmlDepth, error)) {
        return false;
    }
    QString message;
    int line = 0;
    if (!document.setContent(bytes, &message, &line)) {
        document.clear();
        SetError(error, QStringLiteral("XML not well-formed at line %1: %2").arg(line).arg(message));
        return false;
    }
    return true;
}
