#pragma once

#include "support/RawCompartmentWriter.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Small first-generation experiment files for the tests of opening and of the first page's picture.
namespace QrvFirstPageFile {

const QByteArray kPng = "\x89PNG\r\n\x1a\n-a-small-test-picture";

// An image compartment as the file stores it: extension, byte count, bytes.
inline RawCompartmentWriter& Image(RawCompartmentWriter& writer, quint16 tag, const QString& extension,
                                   const QByteArray& bytes)
{
    return writer.Begin(tag)
        .String(1, extension)
        .UInt32(2, static_cast<quint32>(bytes.size()))
        .Record(23, 3, bytes)
        .End();
}

// An experiment whose workbook's first page holds the given items: an image display for each true
// (its picture kPng followed by the item's index), a text display otherwise.
inline QByteArray FirstPageFile(const std::vector<bool>& imageItems, quint16 pageCount = 1)
{
    RawCompartmentWriter writer;
    writer.Begin(4).Begin(1).UInt16(0, pageCount).Begin(1).UInt16(1, static_cast<quint16>(imageItems.size()));
    int index = 0;
    for (bool isImage : imageItems) {
        writer.Begin(2).String(0, "item").Begin(3);
        if (isImage) {
            Image(writer.Begin(5), 0, "png", kPng + QByteArray::number(index)).End();
        } else {
            writer.Begin(4).End();
        }
        writer.End().End();
        ++index;
    }
    writer.End().End().End();
    return writer.Finish();
}

} // namespace QrvFirstPageFile
