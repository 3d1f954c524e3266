#include "datasheets/ResourceTextFile.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QTextCodec>

#include <cstring>

namespace {

struct Encoding
{
    const char* mName;
    int mUnitBytes;
    bool mBigEndian;
    int mMarkBytes;
};

Encoding DetectEncoding(const QByteArray& bytes)
{
    const auto startsWith = [&bytes](const char* mark, int length) {
        return bytes.size() >= length && std::memcmp(bytes.constData(), mark, length) == 0;
    };
    // The four-byte marks first: the UTF-32 little-endian mark begins with the UTF-16 one.
    if (startsWith("\xFF\xFE\x00\x00", 4)) {
        return {"UTF-32LE", 4, false, 4};
    }
    if (startsWith("\x00\x00\xFE\xFF", 4)) {
        return {"UTF-32BE", 4, true, 4};
    }
    if (startsWith("\xFF\xFE", 2)) {
        return {"UTF-16LE", 2, false, 2};
    }
    if (startsWith("\xFE\xFF", 2)) {
        return {"UTF-16BE", 2, true, 2};
    }
    if (startsWith("\xEF\xBB\xBF", 3)) {
        return {"UTF-8", 1, false, 3};
    }
    return {"UTF-8", 1, false, 0};
}

uint32_t UnitAt(const char* data, const Encoding& encoding)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    uint32_t unit = 0;
    for (int i = 0; i < encoding.mUnitBytes; ++i) {
        const int index = encoding.mBigEndian ? i : encoding.mUnitBytes - 1 - i;
        unit = (unit << 8) | bytes[index];
    }
    return unit;
}

// UTF-16 and UTF-32 are checked here unit by unit, as Qt's decoders let lone surrogates through: a
// partial unit, an unpaired surrogate or a value beyond U+10FFFF makes the line not well-formed.
bool DecodeWide(const char* data, int size, const Encoding& encoding, QString& text)
{
    const int unitBytes = encoding.mUnitBytes;
    if (size % unitBytes != 0) {
        return false;
    }
    QString result;
    result.reserve(size / unitBytes);
    for (int i = 0; i < size; i += unitBytes) {
        uint32_t codePoint = UnitAt(data + i, encoding);
        if (unitBytes == 2 && QChar::isHighSurrogate(codePoint) && i + 2 < size &&
            QChar::isLowSurrogate(UnitAt(data + i + 2, encoding))) {
            codePoint = QChar::surrogateToUcs4(ushort(codePoint), ushort(UnitAt(data + i + 2, encoding)));
            i += 2;
        } else if (codePoint > 0x10FFFF || QChar::isSurrogate(codePoint)) {
            return false;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            result.append(QChar(QChar::highSurrogate(codePoint)));
            result.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            result.append(QChar(ushort(codePoint)));
        }
    }
    text = result;
    return true;
}

bool Decode(const char* data, int size, const Encoding& encoding, QString& text)
{
    if (encoding.mUnitBytes > 1) {
        return DecodeWide(data, size, encoding, text);
    }
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    text = QTextCodec::codecForName(encoding.mName)->toUnicode(data, size, &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

void Refuse(const QString& path, const QString& reason)
{
    qWarning().noquote() << QStringLiteral("Resource text file %1 refused: %2").arg(path, reason);
}

void SkipLine(const QString& path, int lineNumber, const QString& reason)
{
    qWarning().noquote()
        << QStringLiteral("Resource text file %1, line %2 skipped: %3").arg(path).arg(lineNumber).arg(reason);
}

} // namespace

ResourceTextStatus ForEachResourceTextLine(const QString& path, const ResourceTextLimits& limits,
                                           const std::function<void(const QString& line)>& onLine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return ResourceTextStatus::NotOpened;
    }
    if (file.size() > limits.mMaxFileBytes) {
        Refuse(path, QStringLiteral("larger than %1 bytes").arg(limits.mMaxFileBytes));
        return ResourceTextStatus::Refused;
    }
    // In pieces, so a file whose size is not known ahead is bounded as well and nothing larger than
    // the file is allocated.
    QByteArray bytes;
    bytes.reserve(int(file.size()));
    for (;;) {
        const QByteArray piece = file.read(64 * 1024);
        if (file.error() != QFileDevice::NoError) {
            Refuse(path, file.errorString());
            return ResourceTextStatus::Refused;
        }
        if (piece.isEmpty()) {
            break;
        }
        if (bytes.size() + qint64(piece.size()) > limits.mMaxFileBytes) {
            Refuse(path, QStringLiteral("larger than %1 bytes").arg(limits.mMaxFileBytes));
            return ResourceTextStatus::Refused;
        }
        bytes += piece;
    }

    const Encoding encoding = DetectEncoding(bytes);
    const int unit = encoding.mUnitBytes;
    const qint64 maxLineBytes = qint64(limits.mMaxLineChars) * 4;
    const char* data = bytes.constData();
    const int size = bytes.size();
    int lineNumber = 0;

    const auto emitLine = [&](int begin, int end) {
        ++lineNumber;
        if (end - begin >= unit && (end - begin) % unit == 0 && UnitAt(data + end - unit, encoding) == 0x0D) {
            end -= unit;
        }
        if (end - begin > maxLineBytes) {
            SkipLine(path, lineNumber, QStringLiteral("longer than %1 characters").arg(limits.mMaxLineChars));
            return;
        }
        // Each line is decoded on its own, so a bad sequence costs that line only.
        QString line;
        if (!Decode(data + begin, end - begin, encoding, line)) {
            SkipLine(path, lineNumber,
                     QStringLiteral("not well-formed %1").arg(QLatin1String(encoding.mName)));
            return;
        }
        if (line.size() > limits.mMaxLineChars) {
            SkipLine(path, lineNumber, QStringLiteral("longer than %1 characters").arg(limits.mMaxLineChars));
            return;
        }
        onLine(line);
    };

    int lineStart = encoding.mMarkBytes;
    for (int position = lineStart; position + unit <= size; position += unit) {
        if (UnitAt(data + position, encoding) == 0x0A) {
            emitLine(lineStart, position);
            lineStart = position + unit;
        }
    }
    if (lineStart < size) {
        emitLine(lineStart, size);
    }
    return ResourceTextStatus::Read;
}
