/*
 * Generates one class per entry of the class list, each with a Get accessor for every row of its
 * field list. LUMORA_ACCESSOR pastes the row's kind into a macro name, and that macro fixes the
 * value type and the ZCompartmentClass read method the call is forwarded to with the row's tag.
 * The last column, extra, is the target class for Child and the capping record tag for the count
 * kinds; the other kinds ignore it. The work runs in two passes over the list: first names and
 * AsCompartment declarations, then the class definitions that rely on them.
 */
#pragma once

#include "experimentfile/compartment/classes/CompartmentClass.h"
#include "experimentfile/compartment/classes/CompartmentClassFields.h"

// Every compartment class of the older experiment file, one accessor per tag (see
// CompartmentClassFields.h): Get<Field>(target, occurrence = 1) returns the reader's status.

#define LUMORA_DECLARE_CLASS(Class)                                                                          \
    class Class;                                                                                             \
    ZCompartment& AsCompartment(Class& object);
// This pass must precede the class definitions. A Child accessor may take a class that is defined
// further down the list, or the very class it belongs to, and an inline body cannot convert an
// incomplete class to its base. Calling the AsCompartment overload declared here needs only the
// class name, so the order of the list does not matter and classes may refer to each other.
// Without it, a parent listed before its child would not compile.
LUMORA_COMPARTMENT_CLASSES(LUMORA_DECLARE_CLASS)
#undef LUMORA_DECLARE_CLASS

#define LUMORA_ACCESSOR_Bool(name, tag, extra)                                                               \
    int Get##name(bool& value, int occurrence = 1)                                                           \
    {                                                                                                        \
        return ReadBoolField(tag, value, occurrence);                                                        \
    }
#define LUMORA_ACCESSOR_Short(name, tag, extra)                                                              \
    int Get##name(qint16& value, int occurrence = 1)                                                         \
    {                                                                                                        \
        return ReadShortField(tag, value, occurrence);                                                       \
    }
#define LUMORA_ACCESSOR_Int16(name, tag, extra)                                                              \
    int Get##name(quint16& value, int occurrence = 1)                                                        \
    {                                                                                                        \
        return ReadInt16Field(tag, value, occurrence);                                                       \
    }
#define LUMORA_ACCESSOR_Int32(name, tag, extra)                                                              \
    int Get##name(qint32& value, int occurrence = 1)                                                         \
    {                                                                                                        \
        return ReadInt32Field(tag, value, occurrence);                                                       \
    }
#define LUMORA_ACCESSOR_UInt32(name, tag, extra)                                                             \
    int Get##name(quint32& value, int occurrence = 1)                                                        \
    {                                                                                                        \
        return ReadUInt32Field(tag, value, occurrence);                                                      \
    }
#define LUMORA_ACCESSOR_Double(name, tag, extra)                                                             \
    int Get##name(double& value, int occurrence = 1)                                                         \
    {                                                                                                        \
        return ReadDoubleField(tag, value, occurrence);                                                      \
    }
#define LUMORA_ACCESSOR_String(name, tag, extra)                                                             \
    int Get##name(ZString& value, int occurrence = 1)                                                        \
    {                                                                                                        \
        return ReadStringField(tag, value, occurrence);                                                      \
    }
#define LUMORA_ACCESSOR_Tagged(name, tag, extra)                                                             \
    int Get##name(TaggedString& value, int occurrence = 1)                                                   \
    {                                                                                                        \
        return ReadTaggedField(tag, value, occurrence);                                                      \
    }
#define LUMORA_ACCESSOR_Colour(name, tag, extra)                                                             \
    int Get##name(quint32& argb, int occurrence = 1)                                                         \
    {                                                                                                        \
        return ReadColourField(tag, argb, occurrence);                                                       \
    }
#define LUMORA_ACCESSOR_Rect(name, tag, extra)                                                               \
    int Get##name(QRect& rect, int occurrence = 1)                                                           \
    {                                                                                                        \
        return ReadRectField(tag, rect, occurrence);                                                         \
    }
#define LUMORA_ACCESSOR_Image(name, tag, extra)                                                              \
    int Get##name(std::unique_ptr<ZImage>& image, int occurrence = 1)                                        \
    {                                                                                                        \
        return ReadImageField(tag, image, occurrence);                                                       \
    }
#define LUMORA_ACCESSOR_Child(name, tag, extra)                                                              \
    int Get##name(extra& target, int occurrence = 1)                                                         \
    {                                                                                                        \
        return ReadChildField(tag, AsCompartment(target), occurrence);                                       \
    }
#define LUMORA_ACCESSOR_Count16(name, tag, extra)                                                            \
    int Get##name(quint32& count, int occurrence = 1)                                                        \
    {                                                                                                        \
        return ReadCount16Field(tag, extra, count, occurrence);                                              \
    }
#define LUMORA_ACCESSOR_Count32(name, tag, extra)                                                            \
    int Get##name(quint32& count, int occurrence = 1)                                                        \
    {                                                                                                        \
        return ReadCount32Field(tag, extra, count, occurrence);                                              \
    }
#define LUMORA_ACCESSOR_CountU32(name, tag, extra)                                                           \
    int Get##name(quint32& count, int occurrence = 1)                                                        \
    {                                                                                                        \
        return ReadCountU32Field(tag, extra, count, occurrence);                                             \
    }
#define LUMORA_ACCESSOR_Datasheet(name, tag, extra)                                                          \
    int Get##name(QByteArray& bytes, int occurrence = 1)                                                     \
    {                                                                                                        \
        return ReadFixedBlockField(tag, kDatasheetLimit, bytes, occurrence);                                 \
    }
#define LUMORA_ACCESSOR_Chunk(name, tag, extra)                                                              \
    int Get##name(QByteArray& bytes, int occurrence = 1)                                                     \
    {                                                                                                        \
        return ReadBlockField(tag, kChunkLimit, bytes, occurrence);                                          \
    }
#define LUMORA_ACCESSOR(kind, name, tag, extra) LUMORA_ACCESSOR_##kind(name, tag, extra)

#define LUMORA_DEFINE_CLASS(Class)                                                                           \
    class Class : public ZCompartmentClass                                                                   \
    {                                                                                                        \
    public:                                                                                                  \
        Class() = default;                                                                                   \
        explicit Class(Compartment* compartment) : ZCompartmentClass(compartment) {}                         \
        LUMORA_FIELDS_##Class(LUMORA_ACCESSOR)                                                               \
    };
LUMORA_COMPARTMENT_CLASSES(LUMORA_DEFINE_CLASS)
#undef LUMORA_DEFINE_CLASS
