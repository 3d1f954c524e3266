#pragma once

#include "experimentfile/compartment/ZCompartment.h"
#include "experimentfile/compartment/ZImage.h"
#include "experimentfile/compartment/ZString.h"

#include <QByteArray>
#include <QRect>
#include <QtGlobal>

#include <memory>

// The typed field reads every compartment class is made of: one tag at one occurrence through the held
// compartment's reader; -1 when no compartment is held.
class ZCompartmentClass : public ZCompartment
{
public:
    using ZCompartment::ZCompartment;

    // The largest stored datasheet block and data-list chunk read.
    static constexpr quint32 kDatasheetLimit = 8192;
    static constexpr quint32 kChunkLimit = 32768;

    // Records of tag the index holds; 0 without a compartment.
    quint32 RecordsOf(quint16 tag) const;

protected:
    int ReadBoolField(quint16 tag, bool& value, int occurrence);
    int ReadShortField(quint16 tag, qint16& value, int occurrence);
    int ReadInt16Field(quint16 tag, quint16& value, int occurrence);
    int ReadInt32Field(quint16 tag, qint32& value, int occurrence);
    int ReadUInt32Field(quint16 tag, quint32& value, int occurrence);
    int ReadDoubleField(quint16 tag, double& value, int occurrence);
    int ReadStringField(quint16 tag, ZString& value, int occurrence);
    int ReadTaggedField(quint16 tag, TaggedString& value, int occurrence);
    int ReadColourField(quint16 tag, quint32& argb, int occurrence);
    int ReadRectField(quint16 tag, QRect& rect, int occurrence);
    int ReadImageField(quint16 tag, std::unique_ptr<ZImage>& image, int occurrence);
    int ReadChildField(quint16 tag, ZCompartment& target, int occurrence)
    {
        return ReadChild(tag, target, occurrence);
    }
    // A count of a list capped by the element records present: count is 0 when the read fails.
    int ReadCount16Field(quint16 tag, quint16 elementTag, quint32& count, int occurrence);
    int ReadCount32Field(quint16 tag, quint16 elementTag, quint32& count, int occurrence);
    int ReadCountU32Field(quint16 tag, quint16 elementTag, quint32& count, int occurrence);
    // A fixed block (type 19) of the record's own size, refused (104, not stored) above limit.
    int ReadFixedBlockField(quint16 tag, quint32 limit, QByteArray& bytes, int occurrence);
    // A variable block (type 26) of the record's own size, refused (104, not stored) above limit.
    int ReadBlockField(quint16 tag, quint32 limit, QByteArray& bytes, int occurrence);

private:
    int CapCount(int status, qint64 value, quint16 elementTag, quint32& count) const;
    int ReadSizedBlock(quint16 tag, quint32 limit, QByteArray& bytes, int occurrence, bool variable);
};
