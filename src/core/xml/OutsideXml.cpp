#include "core/xml/OutsideXml.h"

#include "core/strings/Utf8Text.h"

#include <QXmlStreamReader>

#include <cstring>

namespace {
void SetError(QString* error, const QString& text)
{
    if (error != nullptr) {
        *error = text;
    }
}
// Strict UTF-8 without NUL: every decoder then sees each ASCII byte as the character it is, so a scan
// of the bytes finds the same markup as the parser.
bool IsPlainUtf8(const unsigned char* p, const unsigned char* end)
{
    while (p < end) {
        if (*p != 0 && *p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = *p == 0 ? 0 : Utf8SequenceLength(p, static_cast<std::size_t>(end - p));
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

const char* Find(const char* from, const char* end, const char* what, std::size_t length)
{
    for (const char* p = from; end - p >= static_cast<std::ptrdiff_t>(length); ++p) {
        p = static_cast<const char*>(std::memchr(p, what[0], static_cast<std::size_t>(end - p)));
        if (p == nullptr || end - p < static_cast<std::ptrdiff_t>(length)) {
            return nullptr;
        }
        if (std::memcmp(p, what, length) == 0) {
            return p;
        }
    }
    return nullptr;
}

bool StartsWith(const char* p, const char* end, const char* what, std::size_t length)
{
    return end - p >= static_cast<std::ptrdiff_t>(length) && std::memcmp(p, what, length) == 0;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether a processing instruction (from its "?" to before its "?>") leaves the text in UTF-8: each
// "encoding" in it names UTF-8.
bool KeepsUtf8(const char* p, const char* end)
{
    static const char kEncoding[] = "encoding";
    while ((p = Find(p, end, kEncoding, sizeof kEncoding - 1)) != nullptr) {
        p += sizeof kEncoding - 1;
        while (p < end && IsXmlSpace(*p)) {
            ++p;
        }
        if (p == end || *p++ != '=') {
            return false;
        }
        while (p < end && IsXmlSpace(*p)) {
            ++p;
        }
        if (end - p < 7 || (*p != '"' && *p != '\'') || p[6] != *p ||
            QByteArray(p + 1, 5).toLower() != "utf-8") {
            return false;
        }
    }
    return true;
}

// True only when the text surely nests at most maxDepth elements, for any parser that reads it: plain
// UTF-8 that starts with markup and has no document type (whose entities could add elements). The
// scan follows the markup a parser sees - comments, CDATA sections, processing instructions, quoted
// attribute values, self-closing and end tags - and counts every start tag at its "<", so up to where a
// parser would stop at an error, the count is never lower than the parser's depth. Anything else is
// left to the stream reader (false).
bool IsSurelyWithinDepth(const QByteArray& bytes, int maxDepth)
{
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    if (!IsPlainUtf8(reinterpret_cast<const unsigned char*>(p),
                     reinterpret_cast<const unsigned char*>(end))) {
        return false;
    }
    if (StartsWith(p, end, "\xEF\xBB\xBF", 3)) {
        p += 3;
    }
    while (p < end && IsXmlSpace(*p)) {
        ++p;
    }
    if (p == end || *p != '<') {
        return false;
    }
    int depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (p == nullptr || ++p == end) {
            break;
        }
        if (*p == '/') {
            --depth;
            p = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
        } else if (*p == '?') {
            const char* close = Find(p + 1, end, "?>", 2);
            if (close == nullptr) {
                break;
            }
            if (!KeepsUtf8(p, close)) {
                return false;
            }
            p = close + 1;
        } else if (StartsWith(p, end, "!--", 3)) {
            p = Find(p + 3, end, "-->", 3);
            p = p != nullptr ? p + 2 : nullptr;
        } else if (StartsWith(p, end, "![CDATA[", 8)) {
            p = Find(p + 8, end, "]]>", 3);
            p = p != nullptr ? p + 2 : nullptr;
        } else if (*p == '!') {
            return false;
        } else {
            if (++depth > maxDepth) {
                return false;
            }
            while (p < end && *p != '>') {
                if (*p == '"' || *p == '\'') {
                    p = static_cast<const char*>(
                        std::memchr(p + 1, *p, static_cast<std::size_t>(end - p - 1)));
                    if (p == nullptr) {
                        break;
                    }
                }
                ++p;
            }
            if (p == nullptr || p == end) {
                break;
            }
            if (p[-1] == '/') {
                --depth;
            }
        }
        if (p == nullptr) {
            break;
        }
        ++p;
    }
    return true;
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
    // The quick scan settles the common case; the stream reader decides the rest and words the reason.
    if (!IsSurelyWithinDepth(bytes, kMaxOutsideXmlDepth) &&
        !CheckXmlDepth(bytes, kMaxOutsideXmlDepth, error)) {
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
