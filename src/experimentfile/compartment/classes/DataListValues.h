#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

class KERNELDataListCompartment;

// One value of a run's data list: its number, and its text for a measurement of text values.
struct DataListValue
{
    double value = 0;
    quint32 flags = 0;
    bool hasText = false;
    QString text;
};

// Decodes a payload laid out as a tagged string (flags, optional double, UTF-16 text).
DataListValue DecodeTaggedBytes(const char* bytes, quint32 size);

// Appends the entries of one chunk (u32 length, then that many bytes of a tagged string); false when an
// entry's length runs past the chunk, the entries before it kept.
bool DecodeDataListChunk(const QByteArray& chunk, std::vector<DataListValue>& values);

// Reads the chunks of a data list in order until one is missing and decodes them, keeping at most the
// list's value count when it states one. The status of the first failed chunk read other than the end
// of the list, else 0.
int ReadDataListValues(KERNELDataListCompartment& list, std::vector<DataListValue>& values);
