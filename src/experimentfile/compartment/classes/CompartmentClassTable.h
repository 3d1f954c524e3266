#pragma once

#include "experimentfile/compartment/classes/CompartmentClassFields.h"

#include <QtGlobal>

#include <vector>

class Compartment;

// The class table: every compartment class with the tags it reads, their kinds and child classes, and
// a reader that reads every field of a compartment tree through the classes' own accessors.

enum class CompartmentClassId
{
#define LUMORA_CLASS_ID(Class) Class,
    LUMORA_COMPARTMENT_CLASSES(LUMORA_CLASS_ID)
#undef LUMORA_CLASS_ID
        Count
};

enum class CompartmentFieldKind
{
    Bool,
    Short,
    Int16,
    Int32,
    UInt32,
    Double,
    String,
    Tagged,
    Colour,
    Rect,
    Image,
    Child,
    Count16,
    Count32,
    CountU32,
    Datasheet,
    Chunk,
};

struct CompartmentFieldLayout
{
    quint16 tag;
    CompartmentFieldKind kind;
    const char* name;
    CompartmentClassId child; // Count when the field is not a child
    quint16 elementTag;       // the records that cap a count
};

struct CompartmentClassLayout
{
    CompartmentClassId id;
    const char* name;
    const CompartmentFieldLayout* fields;
    int fieldCount;
};

constexpr int kCompartmentClassCount = static_cast<int>(CompartmentClassId::Count);

const CompartmentClassLayout& CompartmentClassLayoutOf(CompartmentClassId id);

// One accessor call made by ReadEveryField.
struct CompartmentFieldRead
{
    CompartmentClassId classId;
    quint16 tag;
    int occurrence;
    int status;
};

// Reads every field of compartment as an object of class id, at every occurrence its index holds (the
// first when none), and the children's fields down to depth levels. A failed read is reported and its
// status cleared so the next field is still read. The compartment stays the caller's.
void ReadEveryField(CompartmentClassId id, Compartment* compartment, int depth,
                    std::vector<CompartmentFieldRead>& reads);
