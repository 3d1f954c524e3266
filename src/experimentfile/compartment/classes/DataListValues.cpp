/*
 * Decodes the values of a data list from its binary chunks. ReadDataListValues fetches the chunks
 * in order, DecodeDataListChunk splits each into length-prefixed entries, and DecodeTaggedBytes
 * turns an entry into flags, number and text. All three work on little-endian bytes, and entries
 * from successive chunks are appended to one vector, which is finally cut to the count the list
 * states.
 */
#include "experimentfile/compartment/classes/DataListValues.h"

#include "experimentfile/compartment/classes/CompartmentClasses.h"

#include <QtEndian>

#include <cstring>

namespace {

// Flag bit that says a double precedes the text.
constexpr quint32 kHasValue = 4;
constexpr quint32 kFiller = 0xCCCCCCCCu;

quint32 U32At(const char* bytes)
{
    return qFromLittleEndian<quint32>(bytes);
}

// The bits are put in host order as an integer first and then copied with memcpy, since reading
// them through a cast pointer would break the aliasing rules.
double F64At(const char* bytes)
{
    const quint64 bits = qFromLittleEndian<quint64>(bytes);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

DataListValue DecodeTaggedBytes(const char* bytes, quint32 size)
{
    DataListValue decoded;
    // Too short for the flags word, so the entry decodes to the defaults: value 0 and no text.
    if (size < 4) {
        return decoded;
    }
    decoded.flags = U32At(bytes);
    quint32 textStart = 4;
    if (decoded.flags & kHasValue) {
        // A second layout keeps four filler bytes between the flags' word and the double.
        if (size - 4 >= 16 && U32At(bytes + 8) == kFiller) {
            // Here bytes 8 to 11 are the filler and the double fills 12 to 19, hence the test for
            // at least 20 bytes in all. This layout is tried first because an entry of that size
            // would also pass the shorter test below.
            decoded.value = F64At(bytes + 12);
            textStart = 20;
        } else if (size - 4 >= 8) {
            decoded.value = F64At(bytes + 4);
            textStart = 12;
        }
    }
    // textStart never exceeds size in any branch, so the subtraction cannot wrap. A 16-byte entry
    // with a plain double has its text at 12 and gives 2 units; an odd last byte is dropped.
    const quint32 units = (size - textStart) / 2;
    if (units > 0) {
        decoded.hasText = true;
        decoded.text.resize(static_cast<int>(units));
        for (quint32 i = 0; i < units; ++i) {
            decoded.text[static_cast<int>(i)] = QChar(qFromLittleEndian<quint16>(bytes + textStart + 2 * i));
        }
    }
    return decoded;
}

bool DecodeDataListChunk(const QByteArray& chunk, std::vector<DataListValue>& values)
{
    const quint32 size = static_cast<quint32>(chunk.size());
    quint32 offset = 0;
    // offset never passes size, which keeps this unsigned subtraction from wrapping.
    while (size - offset >= 4) {
        const quint32 length = U32At(chunk.constData() + offset);
        offset += 4;
        // Comparing with the bytes left, instead of adding length to offset, avoids overflow for a
        // huge length.
        if (length > size - offset) {
            return false;
        }
        // A length of 0 still appends an entry, with default contents, so later values keep their
        // position in the list.
        values.push_back(DecodeTaggedBytes(chunk.constData() + offset, length));
        offset += length;
    }
    // One to three bytes left over after the last entry also give false, although all the entries
    // have been appended.
    return offset == size;
}

// Expects values to be empty on entry: new entries are appended, but the cut at the end compares
// the whole vector with this list's count.
int ReadDataListValues(KERNELDataListCompartment& list, std::vector<DataListValue>& values)
{
    quint32 stated = 0;
    // A count that cannot be read is not an error; it only means that no cut is made.
    const bool counted = list.GetValueCount(stated) == 0;
    const quint32 chunks = list.RecordsOf(3);
    int status = 0;
    for (quint32 occurrence = 1; occurrence <= chunks; ++occurrence) {
        QByteArray chunk;
        status = list.GetValueChunk(chunk, static_cast<int>(occurrence));
        // Values decoded from earlier chunks stay in the vector when a later chunk fails, and the
        // failing status is returned with them.
        if (status != 0) {
            break;
        }
        DecodeDataListChunk(chunk, values);
    }
    // With a stated count of 10, 12 decoded values lose the last two, while 8 are left as they are
    // and not padded.
    if (counted && values.size() > stated) {
        values.resize(stated);
    }
    return status;
}
