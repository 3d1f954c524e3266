#include "RawCompartmentWriter.h"

#include <QFile>

#include <cstring>

namespace {
void Patch32(QByteArray& bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}
} // namespace

RawCompartmentWriter::RawCompartmentWriter(quint8 reservedByte)
{
    mBytes += U32(0);
    mBytes += static_cast<char>(reservedByte);
    mOpen.push_back({0, -1, false, 0});
}

QByteArray RawCompartmentWriter::U16(quint16 value)
{
    QByteArray out(2, '\0');
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>(value >> 8);
    return out;
}

QByteArray RawCompartmentWriter::U32(quint32 value)
{
    QByteArray out(4, '\0');
    Patch32(out, 0, value);
    return out;
}

QByteArray RawCompartmentWriter::F64(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, 8);
    return U32(static_cast<quint32>(bits)) + U32(static_cast<quint32>(bits >> 32));
}

QByteArray RawCompartmentWriter::F32(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, 4);
    return U32(bits);
}

QByteArray RawCompartmentWriter::Utf16(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        out += U16(c.unicode());
    }
    return out;
}

RawCompartmentWriter& RawCompartmentWriter::Record(quint16 type, quint16 tag, const QByteArray& payload)
{
    return RecordDeclaring(static_cast<quint32>(payload.size()), type, tag, payload);
}

RawCompartmentWriter& RawCompartmentWriter::RecordDeclaring(quint32 declaredSize, quint16 type, quint16 tag,
                                                            const QByteArray& payload)
{
    mBytes += U32(declaredSize) + U16(type) + U16(tag) + payload;
    return *this;
}

RawCompartmentWriter& RawCompartmentWriter::Raw(const QByteArray& bytes)
{
    mBytes += bytes;
    return *this;
}

RawCompartmentWriter& RawCompartmentWriter::Bool(quint16 tag, bool value)
{
    return Record(0, tag, U32(value ? 1 : 0));
}

RawCompartmentWriter& RawCompartmentWriter::Short(quint16 tag, qint16 value)
{
    return Record(1, tag, U32(static_cast<quint32>(static_cast<qint32>(value))));
}

RawCompartmentWriter& RawCompartmentWriter::UInt16(quint16 tag, quint16 value)
{
    return Record(4, tag, U32(value));
}

RawCompartmentWriter& RawCompartmentWriter::Int32(quint16 tag, qint32 value, quint16 type)
{
    return Record(type, tag, U32(static_cast<quint32>(value)));
}

RawCompartmentWriter& RawCompartmentWriter::UInt32(quint16 tag, quint32 value, quint16 type)
{
    return Record(type, tag, U32(value));
}

RawCompartmentWriter& RawCompartmentWriter::Float(quint16 tag, float value)
{
    return Record(20, tag, F32(value));
}

RawCompartmentWriter& RawCompartmentWriter::Double(quint16 tag, double value)
{
    return Record(7, tag, F64(value));
}

RawCompartmentWriter& RawCompartmentWriter::Bytes(quint16 tag, const QByteArray& bytes, quint16 type)
{
    return Record(type, tag, bytes);
}

RawCompartmentWriter& RawCompartmentWriter::String(quint16 tag, const QString& text, bool withNul)
{
    return Record(10, tag, Utf16(text) + (withNul ? U16(0) : QByteArray()));
}

RawCompartmentWriter& RawCompartmentWriter::TaggedString(quint16 tag, quint32 flags, double value,
                                                         const QString& text)
{
    QByteArray payload = U32(flags);
    if (flags & 4) {
        payload += F64(value);
    }
    return Record(22, tag, payload + Utf16(text));
}

RawCompartmentWriter& RawCompartmentWriter::Color(quint16 tag, double alpha, double red, double green,
                                                  double blue, int componentCount)
{
    const double components[4] = {alpha, red, green, blue};
    QByteArray payload;
    for (int i = 0; i < componentCount && i < 4; ++i) {
        payload += F64(components[i]);
    }
    return Record(24, tag, payload);
}

RawCompartmentWriter& RawCompartmentWriter::Rect(quint16 tag, qint32 left, qint32 right, qint32 top,
                                                 qint32 bottom, int fieldCount)
{
    const qint32 fields[4] = {left, right, top, bottom};
    QByteArray payload;
    for (int i = 0; i < fieldCount && i < 4; ++i) {
        payload += U32(static_cast<quint32>(fields[i]));
    }
    return Record(25, tag, payload);
}

RawCompartmentWriter& RawCompartmentWriter::Begin(quint16 tag, quint8 reservedByte)
{
    const int record = mBytes.size();
    mBytes += U32(0) + U16(18) + U16(tag);
    const int head = mBytes.size();
    mBytes += U32(0);
    mBytes += static_cast<char>(reservedByte);
    mOpen.push_back({head, record, false, 0});
    return *this;
}

RawCompartmentWriter& RawCompartmentWriter::End()
{
    if (mOpen.size() < 2) {
        return *this;
    }
    const Open open = mOpen.back();
    mOpen.pop_back();
    const auto real = static_cast<quint32>(mBytes.size() - open.head);
    Patch32(mBytes, open.record, real);
    Patch32(mBytes, open.head, open.lengthStated ? open.statedLength : real);
    return *this;
}

RawCompartmentWriter& RawCompartmentWriter::StateLength(quint32 length)
{
    mOpen.back().lengthStated = true;
    mOpen.back().statedLength = length;
    return *this;
}

QByteArray RawCompartmentWriter::Finish(const QByteArray& mark)
{
    while (mOpen.size() > 1) {
        End();
    }
    const Open& root = mOpen.front();
    Patch32(mBytes, 0, root.lengthStated ? root.statedLength : static_cast<quint32>(mBytes.size()));
    return mark + mBytes;
}

bool RawCompartmentWriter::WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const bool written = file.write(bytes) == bytes.size();
    return file.flush() && written && file.error() == QFileDevice::NoError;
}
