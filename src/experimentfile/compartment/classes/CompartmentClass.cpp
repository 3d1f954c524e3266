/*
 * Reads typed fields by tag and occurrence, passing each request on to the reader of the
 * compartment currently held. Scalar, text and rectangle reads are plain forwards. List counts are
 * cut down to the element records the index really holds, so a loop over a list cannot run past
 * them. Blocks and images add ownership and size rules of their own.
 */
#include "experimentfile/compartment/classes/CompartmentClass.h"

#include <algorithm>

quint32 ZCompartmentClass::RecordsOf(quint16 tag) const
{
    Compartment* compartment = GetCompartment();
    return compartment ? compartment->CountRecords(tag) : 0;
}

// A stored 5 with three element records gives 3; a negative, zero or failed value gives 0. The
// 64-bit parameter holds both signed and unsigned 32-bit counts without wrapping. The read's
// status is passed on unchanged.
int ZCompartmentClass::CapCount(int status, qint64 value, quint16 elementTag, quint32& count) const
{
    const quint32 present = RecordsOf(elementTag);
    count = status != 0 || value <= 0 ? 0u : static_cast<quint32>(std::min<qint64>(value, present));
    return status;
}

// Generates one forwarder per value type. The compartment is fetched anew on each call, so a read
// follows whichever compartment is held at that moment.
#define LUMORA_FORWARD_READ(Method, Reader, Type)                                                            \
    int ZCompartmentClass::Method(quint16 tag, Type& value, int occurrence)                                  \
    {                                                                                                        \
        Compartment* compartment = GetCompartment();                                                         \
        return compartment ? compartment->Reader(tag, value, occurrence) : Compartment::StatusNone;          \
    }

LUMORA_FORWARD_READ(ReadBoolField, ReadBool, bool)
LUMORA_FORWARD_READ(ReadShortField, ReadShort, qint16)
LUMORA_FORWARD_READ(ReadInt16Field, ReadInt16, quint16)
LUMORA_FORWARD_READ(ReadInt32Field, ReadInt32, qint32)
LUMORA_FORWARD_READ(ReadUInt32Field, ReadUInt32, quint32)
LUMORA_FORWARD_READ(ReadDoubleField, ReadDouble, double)
LUMORA_FORWARD_READ(ReadStringField, ReadString, ZString)
LUMORA_FORWARD_READ(ReadTaggedField, ReadTaggedString, TaggedString)
LUMORA_FORWARD_READ(ReadColourField, ReadColor, quint32)
LUMORA_FORWARD_READ(ReadRectField, ReadRect, QRect)

#undef LUMORA_FORWARD_READ

int ZCompartmentClass::ReadImageField(quint16 tag, std::unique_ptr<ZImage>& image, int occurrence)
{
    Compartment* compartment = GetCompartment();
    if (!compartment) {
        return Compartment::StatusNone;
    }
    // Takes ownership of the new image and frees the one held before, even when the read fails and
    // leaves null.
    image.reset(compartment->ReadImage(tag, occurrence));
    return image ? 0 : compartment->GetStatus();
}

int ZCompartmentClass::ReadCount16Field(quint16 tag, quint16 elementTag, quint32& count, int occurrence)
{
    quint16 value = 0;
    const int status = ReadInt16Field(tag, value, occurrence);
    return CapCount(status, value, elementTag, count);
}

int ZCompartmentClass::ReadCount32Field(quint16 tag, quint16 elementTag, quint32& count, int occurrence)
{
    qint32 value = 0;
    const int status = ReadInt32Field(tag, value, occurrence);
    return CapCount(status, value, elementTag, count);
}

int ZCompartmentClass::ReadCountU32Field(quint16 tag, quint16 elementTag, quint32& count, int occurrence)
{
    quint32 value = 0;
    const int status = ReadUInt32Field(tag, value, occurrence);
    return CapCount(status, value, elementTag, count);
}

int ZCompartmentClass::ReadFixedBlockField(quint16 tag, quint32 limit, QByteArray& bytes, int occurrence)
{
    return ReadSizedBlock(tag, limit, bytes, occurrence, false);
}

int ZCompartmentClass::ReadBlockField(quint16 tag, quint32 limit, QByteArray& bytes, int occurrence)
{
    return ReadSizedBlock(tag, limit, bytes, occurrence, true);
}

int ZCompartmentClass::ReadSizedBlock(quint16 tag, quint32 limit, QByteArray& bytes, int occurrence,
                                      bool variable)
{
    Compartment* compartment = GetCompartment();
    if (!compartment) {
        return Compartment::StatusNone;
    }
    quint32 size = 0;
    int status = compartment->PayloadSize(tag, occurrence, size);
    if (status != 0) {
        return status;
    }
    // The index has checked that the record lies inside its compartment; the limit bounds the allocation.
    if (size > limit) {
        return Compartment::StatusTooSmall;
    }
    QByteArray block(static_cast<int>(size), '\0');
    quint32 length = size;
    // A fixed block passes no length pointer and keeps its full size. A variable one reports its
    // used length: 60 used of a 100-byte record leaves 60 bytes.
    status = compartment->ReadBlob(tag, block.data(), size, occurrence, variable ? &length : nullptr);
    if (status == 0) {
        block.truncate(static_cast<int>(std::min(length, size)));
        // Assigned only on success, so the caller's bytes survive a failed read.
        bytes = block;
    }
    return status;
}
