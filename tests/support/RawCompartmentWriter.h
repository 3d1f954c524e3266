#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// Builds the bytes of a compartment file by hand, for tests and fuzz seeds: a head (length, reserved
// byte), records (u32 payload size, u16 type, u16 tag, payload) and nested compartments whose lengths
// are patched in when they end. It knows nothing of the reader, and can write lengths that lie.
class RawCompartmentWriter
{
public:
    explicit RawCompartmentWriter(quint8 reservedByte = 0);

    // A record whose header states the payload's own size.
    RawCompartmentWriter& Record(quint16 type, quint16 tag, const QByteArray& payload);
    // A record whose header states declaredSize whatever the payload holds.
    RawCompartmentWriter& RecordDeclaring(quint32 declaredSize, quint16 type, quint16 tag,
                                          const QByteArray& payload);
    // Plain bytes, with no record header.
    RawCompartmentWriter& Raw(const QByteArray& bytes);

    RawCompartmentWriter& Bool(quint16 tag, bool value);
    RawCompartmentWriter& Short(quint16 tag, qint16 value);   // type 1, sign-extended
    RawCompartmentWriter& UInt16(quint16 tag, quint16 value); // type 4, zero-extended
    RawCompartmentWriter& Int32(quint16 tag, qint32 value, quint16 type = 2);
    RawCompartmentWriter& UInt32(quint16 tag, quint32 value, quint16 type = 6);
    RawCompartmentWriter& Float(quint16 tag, float value);
    RawCompartmentWriter& Double(quint16 tag, double value);
    RawCompartmentWriter& Bytes(quint16 tag, const QByteArray& bytes, quint16 type = 9);
    // Type 10: UTF-16 units and, when withNul, one NUL unit.
    RawCompartmentWriter& String(quint16 tag, const QString& text, bool withNul = true);
    // Type 22 in the written layout: flags, the double when flags has bit 2, the text units.
    RawCompartmentWriter& TaggedString(quint16 tag, quint32 flags, double value, const QString& text);
    // Type 24: the first componentCount of alpha, red, green, blue.
    RawCompartmentWriter& Color(quint16 tag, double alpha, double red, double green, double blue,
                                int componentCount = 4);
    // Type 25: the first fieldCount of left, right, top, bottom.
    RawCompartmentWriter& Rect(quint16 tag, qint32 left, qint32 right, qint32 top, qint32 bottom,
                               int fieldCount = 4);

    // Opens a nested compartment (type 18); its record size and length are patched when it ends.
    RawCompartmentWriter& Begin(quint16 tag, quint8 reservedByte = 0);
    RawCompartmentWriter& End();
    // The length the innermost open compartment will state instead of its real one.
    RawCompartmentWriter& StateLength(quint32 length);

    // Ends every open compartment and returns the bytes (mark first, when given).
    QByteArray Finish(const QByteArray& mark = QByteArray());
    // Writes bytes to a file; false when that fails.
    static bool WriteFile(const QString& path, const QByteArray& bytes);

    static QByteArray U16(quint16 value);
    static QByteArray U32(quint32 value);
    static QByteArray F64(double value);
    static QByteArray F32(float value);
    static QByteArray Utf16(const QString& text);

private:
    struct Open
    {
        int head;   // offset of the compartment's head
        int record; // offset of its record header, -1 for the root
        bool lengthStated;
        quint32 statedLength;
    };
    QByteArray mBytes;
    std::vector<Open> mOpen;
};
