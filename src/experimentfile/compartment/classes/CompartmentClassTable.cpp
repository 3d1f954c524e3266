/*
 * Turns the class and field lists into constant layout arrays, and walks a compartment tree by
 * calling each listed accessor. The same LUMORA_FIELDS_ rows are expanded twice: with
 * LUMORA_FIELD_LAYOUT into the data CompartmentClassLayoutOf serves, and with LUMORA_VISIT into
 * the calls ReadEveryField makes. A row's kind picks its helper macro by token pasting, so a new
 * kind needs CHILD, ELEMENT and VISIT macros here and an accessor macro in CompartmentClasses.h.
 * During a walk, VisitOccurrences appends one entry to reads per accessor call, and child fields
 * recurse through ReadEveryField until depth runs out.
 */
#include "experimentfile/compartment/classes/CompartmentClassTable.h"

#include "experimentfile/compartment/classes/CompartmentClasses.h"

#include <algorithm>

namespace {

// The meaning of extra depends on the kind. For Child it is a class name, which doubles as the
// enumerator of CompartmentClassId because the enum is generated from the same class list.
#define LUMORA_LAYOUT_CHILD_Child(extra) CompartmentClassId::extra
#define LUMORA_LAYOUT_ELEMENT_Child(extra) 0
// For the three count kinds extra is the tag of the records that cap the count, so it goes to
// elementTag, and the child slot holds Count for "no child".
#define LUMORA_LAYOUT_CHILD_Count16(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_ELEMENT_Count16(extra) extra
#define LUMORA_LAYOUT_CHILD_Count32(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_ELEMENT_Count32(extra) extra
#define LUMORA_LAYOUT_CHILD_CountU32(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_ELEMENT_CountU32(extra) extra
// The remaining kinds drop extra in both macros. They still have to be defined, since
// LUMORA_FIELD_LAYOUT pastes the kind into both names and a missing one would not compile.
#define LUMORA_LAYOUT_CHILD_Bool(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Short(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Int16(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Int32(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_UInt32(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Double(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_String(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Tagged(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Colour(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Rect(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Image(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Datasheet(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_CHILD_Chunk(extra) CompartmentClassId::Count
#define LUMORA_LAYOUT_ELEMENT_Bool(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Short(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Int16(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Int32(extra) 0
#define LUMORA_LAYOUT_ELEMENT_UInt32(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Double(extra) 0
#define LUMORA_LAYOUT_ELEMENT_String(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Tagged(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Colour(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Rect(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Image(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Datasheet(extra) 0
#define LUMORA_LAYOUT_ELEMENT_Chunk(extra) 0

// The initialisers follow the member order of CompartmentFieldLayout, so the two must change
// together. A row (Bool, Name, 2, x) becomes {2, CompartmentFieldKind::Bool, "Name",
// CompartmentClassId::Count, 0} with a trailing comma that lets rows follow one another.
#define LUMORA_FIELD_LAYOUT(kind, name, tag, extra)                                                          \
    {tag, CompartmentFieldKind::kind, #name, LUMORA_LAYOUT_CHILD_##kind(extra),                              \
     static_cast<quint16>(LUMORA_LAYOUT_ELEMENT_##kind(extra))},

// The arrays have static storage, so the fields pointers kept in kClasses stay valid for the whole
// run. A class with three rows gets four entries here and a fieldCount of 3.
#define LUMORA_CLASS_FIELDS(Class)                                                                           \
    const CompartmentFieldLayout kFields##Class[] = {LUMORA_FIELDS_##Class(LUMORA_FIELD_LAYOUT){             \
        0, CompartmentFieldKind::Bool, nullptr, CompartmentClassId::Count, 0}};
// This expansion has to come before kClasses, which takes the address and the size of each of
// these arrays.
LUMORA_COMPARTMENT_CLASSES(LUMORA_CLASS_FIELDS)
#undef LUMORA_CLASS_FIELDS

// Each list ends with an empty entry so a class without fields still has an array; it is not counted.
#define LUMORA_CLASS_LAYOUT(Class)                                                                           \
    {CompartmentClassId::Class, #Class, kFields##Class,                                                      \
     static_cast<int>(sizeof(kFields##Class) / sizeof(kFields##Class[0])) - 1},
const CompartmentClassLayout kClasses[] = {LUMORA_COMPARTMENT_CLASSES(LUMORA_CLASS_LAYOUT)};
#undef LUMORA_CLASS_LAYOUT

// Occurrences visited per tag: enough to reach every list form without looping over huge lists.
constexpr quint32 kMostOccurrences = 64;

// Calls read with occurrence numbers counted from 1 and logs each status. For a child field, read
// itself recurses, so the entries of the child's fields land in reads before the entry of the
// child field they belong to.
template <class Object, class Read>
void VisitOccurrences(Object& object, CompartmentClassId id, quint16 tag,
                      std::vector<CompartmentFieldRead>& reads, Read read)
{
    // The lower bound makes an absent field still produce one read, whose status then shows up in
    // reads. Record counts of 0, 3 and 500 give 1, 3 and 64 calls.
    const quint32 occurrences = std::max(1u, std::min(object.RecordsOf(tag), kMostOccurrences));
    for (quint32 occurrence = 1; occurrence <= occurrences; ++occurrence) {
        const int status = read(static_cast<int>(occurrence));
        reads.push_back({id, tag, static_cast<int>(occurrence), status});
        // Clearing comes after the status has been copied into reads; it keeps one failure from
        // affecting the next occurrence or the next field.
        object.ClearStatus();
    }
}

// Uses object, id and reads from the body of ReadEveryField, so it only compiles when expanded
// there. Each occurrence gets a fresh value that is thrown away afterwards; only the accessor's
// status is kept.
#define LUMORA_VISIT_VALUE(Type, name, tag)                                                                  \
    VisitOccurrences(object, id, tag, reads, [&](int occurrence) {                                           \
        Type value{};                                                                                        \
        return object.Get##name(value, occurrence);                                                          \
    });
// Each type must be exactly the one the matching accessor takes by non-const reference: Short is
// qint16, for example, while Int16 is quint16. Another integer type would not bind.
#define LUMORA_VISIT_Bool(name, tag, extra) LUMORA_VISIT_VALUE(bool, name, tag)
#define LUMORA_VISIT_Short(name, tag, extra) LUMORA_VISIT_VALUE(qint16, name, tag)
#define LUMORA_VISIT_Int16(name, tag, extra) LUMORA_VISIT_VALUE(quint16, name, tag)
#define LUMORA_VISIT_Int32(name, tag, extra) LUMORA_VISIT_VALUE(qint32, name, tag)
#define LUMORA_VISIT_UInt32(name, tag, extra) LUMORA_VISIT_VALUE(quint32, name, tag)
#define LUMORA_VISIT_Double(name, tag, extra) LUMORA_VISIT_VALUE(double, name, tag)
#define LUMORA_VISIT_String(name, tag, extra) LUMORA_VISIT_VALUE(ZString, name, tag)
#define LUMORA_VISIT_Tagged(name, tag, extra) LUMORA_VISIT_VALUE(TaggedString, name, tag)
#define LUMORA_VISIT_Colour(name, tag, extra) LUMORA_VISIT_VALUE(quint32, name, tag)
#define LUMORA_VISIT_Rect(name, tag, extra) LUMORA_VISIT_VALUE(QRect, name, tag)
#define LUMORA_VISIT_Image(name, tag, extra) LUMORA_VISIT_VALUE(std::unique_ptr<ZImage>, name, tag)
// The three count kinds share quint32 because their accessors all return the count through a
// quint32 reference.
#define LUMORA_VISIT_Count16(name, tag, extra) LUMORA_VISIT_VALUE(quint32, name, tag)
#define LUMORA_VISIT_Count32(name, tag, extra) LUMORA_VISIT_VALUE(quint32, name, tag)
#define LUMORA_VISIT_CountU32(name, tag, extra) LUMORA_VISIT_VALUE(quint32, name, tag)
#define LUMORA_VISIT_Datasheet(name, tag, extra) LUMORA_VISIT_VALUE(QByteArray, name, tag)
#define LUMORA_VISIT_Chunk(name, tag, extra) LUMORA_VISIT_VALUE(QByteArray, name, tag)
// The child starts with no compartment and receives one from the accessor, so it is only descended
// into on status 0. It stays in scope during the recursion, which works on a non-owning wrapper of
// the same compartment. With depth 2 the fields of the root, its children and its grandchildren
// are read; the next level is opened and its status logged, but its fields are not read. The
// falling depth also ends the walk for classes that contain themselves.
#define LUMORA_VISIT_Child(name, tag, extra)                                                                 \
    VisitOccurrences(object, id, tag, reads, [&](int occurrence) {                                           \
        extra child(nullptr);                                                                                \
        const int status = object.Get##name(child, occurrence);                                              \
        if (status == 0 && depth > 0) {                                                                      \
            ReadEveryField(CompartmentClassId::extra, child.GetCompartment(), depth - 1, reads);             \
        }                                                                                                    \
        return status;                                                                                       \
    });
// Adapts the four-argument row format to the per-kind macros, which no longer need the kind once
// it has been pasted into their name.
#define LUMORA_VISIT(kind, name, tag, extra) LUMORA_VISIT_##kind(name, tag, extra)

} // namespace

// Indexing by the enum value works because CompartmentClassId and kClasses are expanded from the
// same list in the same order.
const CompartmentClassLayout& CompartmentClassLayoutOf(CompartmentClassId id)
{
    // Ids out of range are clamped rather than reported: with 40 classes, Count is 40 and yields
    // entry 39. Compare a field's child with Count before passing it here, or the last class's
    // layout comes back for a field that has no child.
    const int index = std::clamp(static_cast<int>(id), 0, kCompartmentClassCount - 1);
    return kClasses[index];
}

// Picks the class at run time through one generated case per class, since the accessors are
// ordinary members of unrelated concrete classes. New entries are appended to reads; earlier ones
// are left in place.
void ReadEveryField(CompartmentClassId id, Compartment* compartment, int depth,
                    std::vector<CompartmentFieldRead>& reads)
{
    switch (id) {
// The wrapper lives only for its case, so ownership is switched off before any field is visited;
// otherwise the caller's compartment would go with it. The visits expand to complete statements,
// which is why no separator stands before the break.
#define LUMORA_READ_CLASS(Class)                                                                             \
    case CompartmentClassId::Class: {                                                                        \
        Class object(compartment);                                                                           \
        object.SetOwnsCompartment(false);                                                                    \
        LUMORA_FIELDS_##Class(LUMORA_VISIT) break;                                                           \
    }
        LUMORA_COMPARTMENT_CLASSES(LUMORA_READ_CLASS)
#undef LUMORA_READ_CLASS
    case CompartmentClassId::Count:
        // Count is not a class, so nothing is read and reads stays as it was.
        break;
    }
}
