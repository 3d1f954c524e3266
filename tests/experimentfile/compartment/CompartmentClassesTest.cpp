/*
 * Checks the typed compartment classes and the data list decoder against bytes built by hand. A
 * test writes records with RawCompartmentWriter, opens the result from memory through OpenBytes,
 * wraps the compartment in a class object and compares the status and the value read. The
 * table-driven tests walk CompartmentClassLayoutOf, so a class added there is covered without a
 * new test. Class objects borrow the compartment that the test holds in a unique_ptr, which is why
 * SetOwnsCompartment(false) follows their construction. Expected statuses are 0 for success, 1 for
 * lengths that do not fit, 3 for a wrong record type, 102 for an absent occurrence, 104 for too
 * many bytes and -1 for no compartment.
 */
#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/classes/CompartmentClassTable.h"
#include "experimentfile/compartment/classes/CompartmentClasses.h"
#include "experimentfile/compartment/classes/DataListValues.h"
#include "support/RawCompartmentWriter.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace compartment_classes_test {

// Callers pass the temporary from Finish(), which is gone when they start reading, so the tests
// count on the compartment not needing that buffer after the open. A failed open is reported but
// does not stop the test; the compartment is returned either way.
std::unique_ptr<Compartment> OpenBytes(const QByteArray& bytes)
{
    auto compartment = std::make_unique<Compartment>();
    EXPECT_EQ(compartment->OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())), 0);
    return compartment;
}

// The length in front counts the tagged bytes without itself: flags and a value without text are 4
// + 8 = 12 bytes, so the entry states 12 and takes 16.
QByteArray Entry(const QByteArray& taggedBytes)
{
    return RawCompartmentWriter::U32(static_cast<quint32>(taggedBytes.size())) + taggedBytes;
}

// The value is stored only when flag 4 is set. Otherwise the text follows the flags directly and
// the value argument is dropped.
QByteArray TaggedBytes(quint32 flags, double value, const QString& text)
{
    QByteArray bytes = RawCompartmentWriter::U32(flags);
    if (flags & 4) {
        bytes += RawCompartmentWriter::F64(value);
    }
    return bytes + RawCompartmentWriter::Utf16(text);
}

// One record of the field's own kind, as the file's writer stores it.
void WriteField(RawCompartmentWriter& writer, const CompartmentFieldLayout& field)
{
    const quint16 tag = field.tag;
    // There is no default branch: a kind added to the enum without a case here writes no record,
    // and EveryAccessorReadsItsRecordKind then finds nothing to read for it.
    switch (field.kind) {
    case CompartmentFieldKind::Bool:
        writer.Bool(tag, true);
        break;
    case CompartmentFieldKind::Short:
        writer.Short(tag, -3);
        break;
    case CompartmentFieldKind::Int16:
        // 60000 lies above the signed 16-bit range, so it fits the unsigned record only.
        writer.UInt16(tag, 60000);
        break;
    case CompartmentFieldKind::Int32:
        writer.Int32(tag, 7, 3);
        break;
    case CompartmentFieldKind::UInt32:
        writer.UInt32(tag, 7, 5);
        break;
    case CompartmentFieldKind::Double:
        writer.Double(tag, 1.5);
        break;
    case CompartmentFieldKind::String:
        writer.String(tag, "abc");
        break;
    case CompartmentFieldKind::Tagged:
        writer.TaggedString(tag, 4, 2.5, "x");
        break;
    case CompartmentFieldKind::Colour:
        writer.Color(tag, 255, 1, 2, 3);
        break;
    case CompartmentFieldKind::Rect:
        writer.Rect(tag, 1, 2, 3, 4);
        break;
    case CompartmentFieldKind::Image:
        // The count in tag 2 has to match the four bytes in tag 3; an image that states more bytes
        // than it has is refused.
        writer.Begin(tag).String(1, "png").UInt32(2, 4).Record(23, 3, QByteArray("\x89PNG", 4)).End();
        break;
    case CompartmentFieldKind::Child:
        // An empty child is enough, since reading the field just opens the nested compartment.
        writer.Begin(tag).End();
        break;
    case CompartmentFieldKind::Count16:
        writer.UInt16(tag, 1);
        break;
    case CompartmentFieldKind::Count32:
        writer.Int32(tag, 1);
        break;
    case CompartmentFieldKind::CountU32:
        writer.UInt32(tag, 1);
        break;
    case CompartmentFieldKind::Datasheet:
        writer.Record(19, tag, QByteArray(64, 'd'));
        break;
    case CompartmentFieldKind::Chunk:
        writer.Record(26, tag, Entry(TaggedBytes(4, 1.0, "")));
        break;
    }
}

using CountRead = std::function<int(Compartment*, quint32&)>;

// Reads a count through a class object that leaves the compartment to the caller.
template <class Class> CountRead CountOf(int (Class::*accessor)(quint32&, int))
{
    // The class is known only inside the lambda, so counts of different classes fit the one
    // CountRead type and can share a table of cases.
    return [accessor](Compartment* compartment, quint32& count) {
        Class object(compartment);
        // This has to happen before the object goes out of scope, or its destructor would delete
        // the compartment that the caller's unique_ptr also deletes.
        object.SetOwnsCompartment(false);
        return (object.*accessor)(count, 1);
    };
}

// Points TMPDIR at a folder of its own for the length of a test, so that cached images do not pile
// up in the real temporary folder.
class CompartmentClassesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Images read from the trees land in the image cache below the temporary folder.
        mOldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", mTemp.path().toUtf8());
    }
    void TearDown() override
    {
        // An unset variable and an empty one look the same here, and both end up unset.
        if (mOldTemp.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", mOldTemp);
        }
    }

    // Removed with the fixture object, after TearDown has already pointed TMPDIR elsewhere.
    QTemporaryDir mTemp;
    QByteArray mOldTemp;
};

TEST_F(CompartmentClassesTest, TableNamesEveryClassOnceWithValidChildren)
{
    QSet<QString> names;
    for (int i = 0; i < kCompartmentClassCount; ++i) {
        const CompartmentClassLayout& layout = CompartmentClassLayoutOf(static_cast<CompartmentClassId>(i));
        // The table has to stand in the order of the enum, because classes are looked up by
        // casting an index to the id.
        EXPECT_EQ(static_cast<int>(layout.id), i);
        names.insert(layout.name);
        // Tags need to be unique within one class only; different classes reuse the same numbers.
        QSet<int> tags;
        for (int f = 0; f < layout.fieldCount; ++f) {
            const CompartmentFieldLayout& field = layout.fields[f];
            EXPECT_FALSE(tags.contains(field.tag)) << layout.name << " tag " << field.tag;
            tags.insert(field.tag);
            // Count doubles as the mark for no child class, so a Child field must name a real
            // class and other kinds must leave it at Count.
            EXPECT_EQ(field.kind == CompartmentFieldKind::Child, field.child != CompartmentClassId::Count)
                << layout.name << " tag " << field.tag;
        }
    }
    // A name used twice collapses in the set and leaves it smaller than the number of classes.
    EXPECT_EQ(names.size(), kCompartmentClassCount);
}

// Every accessor of every class reads a record of its own kind as the file's writer stores it.
TEST_F(CompartmentClassesTest, EveryAccessorReadsItsRecordKind)
{
    for (int i = 0; i < kCompartmentClassCount; ++i) {
        const CompartmentClassLayout& layout = CompartmentClassLayoutOf(static_cast<CompartmentClassId>(i));
        RawCompartmentWriter writer;
        for (int f = 0; f < layout.fieldCount; ++f) {
            // The fields of a class share one compartment, which works because their tags are
            // distinct.
            WriteField(writer, layout.fields[f]);
        }
        auto compartment = OpenBytes(writer.Finish());
        std::vector<CompartmentFieldRead> reads;
        ReadEveryField(layout.id, compartment.get(), 0, reads);
        // Without this check, a field that ReadEveryField leaves out would go unnoticed, as the
        // loop below looks only at the reads it is given.
        ASSERT_EQ(reads.size(), static_cast<size_t>(layout.fieldCount)) << layout.name;
        for (const CompartmentFieldRead& read : reads) {
            EXPECT_EQ(read.status, 0) << layout.name << " tag " << read.tag;
        }
    }
}

TEST_F(CompartmentClassesTest, AccessorsWithoutCompartmentAnswerMinusOne)
{
    for (int i = 0; i < kCompartmentClassCount; ++i) {
        const CompartmentClassLayout& layout = CompartmentClassLayoutOf(static_cast<CompartmentClassId>(i));
        std::vector<CompartmentFieldRead> reads;
        ReadEveryField(layout.id, nullptr, 2, reads);
        for (const CompartmentFieldRead& read : reads) {
            // -1 tells a class object without a compartment apart from a record that is missing in
            // an existing one, which gives 101 or 102.
            EXPECT_EQ(read.status, -1) << layout.name << " tag " << read.tag;
        }
    }
}

// A list count is never more than the element records the compartment holds.
TEST_F(CompartmentClassesTest, ListCountsAreCappedByTheRecordsPresent)
{
    // The count callback writes the stated count once, and the element callback runs as often as
    // present says. The expected result is the smaller of the two, with a negative count taken as
    // zero.
    struct Case
    {
        const char* name;
        std::function<void(RawCompartmentWriter&)> count;
        std::function<void(RawCompartmentWriter&)> element;
        int present;
        quint32 expected;
        CountRead read;
    };
    // The inner lambda copies the tag, since it is called long after the outer one has returned.
    const auto child = [](quint16 tag) { return [tag](RawCompartmentWriter& w) { w.Begin(tag).End(); }; };
    // Stated 60000 with 2 sensors gives 2, stated 1 with 3 gives 1, and -5 with 2 runs gives 0.
    // The unsigned 0xFFFFFFFF must not be taken for -1: with one record present it gives 1, not 0.
    const Case cases[] = {
        {"int16 above the sensors", [](RawCompartmentWriter& w) { w.UInt16(0, 60000); }, child(1), 2, 2,
         CountOf<KERNELExperimentSetupCompartment>(&KERNELExperimentSetupCompartment::GetSensorCount)},
        {"int16 below the sensors", [](RawCompartmentWriter& w) { w.UInt16(0, 1); }, child(1), 3, 1,
         CountOf<KERNELExperimentSetupCompartment>(&KERNELExperimentSetupCompartment::GetSensorCount)},
        {"negative run count", [](RawCompartmentWriter& w) { w.Int32(3, -5); }, child(4), 2, 0,
         CountOf<KERNELDataMeasurementDataCompartment>(&KERNELDataMeasurementDataCompartment::GetRunCount)},
        {"huge run count", [](RawCompartmentWriter& w) { w.Int32(3, 0x7FFFFFFF); }, child(4), 3, 3,
         CountOf<KERNELDataMeasurementDataCompartment>(&KERNELDataMeasurementDataCompartment::GetRunCount)},
        {"uint32 run properties", [](RawCompartmentWriter& w) { w.UInt32(7, 0xFFFFFFFFu); }, child(8), 1, 1,
         CountOf<KERNELGeneralDataCompartment>(&KERNELGeneralDataCompartment::GetRunPropertyCount)},
        {"vector values", [](RawCompartmentWriter& w) { w.UInt32(0, 1000000); },
         [](RawCompartmentWriter& w) { w.TaggedString(1, 4, 1.0, ""); }, 4, 4,
         CountOf<ZDataVectorCompartment>(&ZDataVectorCompartment::GetValueCount)},
        {"prediction points", [](RawCompartmentWriter& w) { w.UInt32(1, 99); },
         [](RawCompartmentWriter& w) { w.Double(2, 0.5); }, 2, 2,
         CountOf<TAVIKPredictionCompartment>(&TAVIKPredictionCompartment::GetPointCount)},
        {"no elements", [](RawCompartmentWriter& w) { w.UInt16(0, 12); }, child(1), 0, 0,
         CountOf<TAVIKWorkbookCompartment>(&TAVIKWorkbookCompartment::GetPageCount)},
    };
    for (const Case& test : cases) {
        RawCompartmentWriter writer;
        test.count(writer);
        for (int i = 0; i < test.present; ++i) {
            test.element(writer);
        }
        auto compartment = OpenBytes(writer.Finish());
        // No case expects 12345, so a count that is left unset cannot pass.
        quint32 count = 12345;
        EXPECT_EQ(test.read(compartment.get(), count), 0) << test.name;
        EXPECT_EQ(count, test.expected) << test.name;
    }
}

// The stored datasheet is read at the size of its own record, never the size the sensor states.
TEST_F(CompartmentClassesTest, DatasheetIsReadWithinItsRecord)
{
    // A value of -1 in bytes means that the read fails and the caller's array must keep its
    // content.
    struct Case
    {
        qint32 stated;
        int recordSize;
        quint16 type;
        int status;
        int bytes;
    };
    // A stated size of 50000 over a 100-byte record yields 100 bytes. 8192 is the largest record
    // accepted and 8193 gives 104. The last case has a fitting size but record type 26 instead of
    // 19, so it fails with 3.
    const Case cases[] = {
        {100, 100, 19, 0, 100},    {50000, 100, 19, 0, 100}, {8192, 8192, 19, 0, 8192},
        {8193, 8193, 19, 104, -1}, {10, 100, 26, 3, -1},
    };
    for (const Case& test : cases) {
        RawCompartmentWriter writer;
        // Tag 3 carries the size the sensor states, tag 4 the datasheet itself.
        writer.Int32(3, test.stated).Record(test.type, 4, QByteArray(test.recordSize, 'q'));
        auto compartment = OpenBytes(writer.Finish());
        KERNELModulonSensorCompartment sensor(compartment.get());
        sensor.SetOwnsCompartment(false);
        QByteArray bytes("untouched");
        EXPECT_EQ(sensor.GetDatasheet(bytes), test.status) << test.recordSize;
        if (test.bytes >= 0) {
            EXPECT_EQ(bytes, QByteArray(test.bytes, 'q'));
        } else {
            EXPECT_EQ(bytes, QByteArray("untouched"));
        }
    }
}

TEST_F(CompartmentClassesTest, VariablePropertiesAreTheSecondOccurrence)
{
    RawCompartmentWriter writer;
    // Only one record of tag 6 is written, so occurrence 1 exists and occurrence 2 does not.
    writer.Begin(6).String(1, "m").End();
    auto compartment = OpenBytes(writer.Finish());
    KERNELGeneralDataCompartment general(compartment.get());
    general.SetOwnsCompartment(false);
    KERNELMeasurementVariableProperties properties(nullptr);
    EXPECT_EQ(general.GetVariableProperties(properties, 2), 102);
    // The failed lookup attaches nothing to the object, and it does not block the read of
    // occurrence 1 that follows.
    EXPECT_EQ(properties.GetCompartment(), nullptr);
    EXPECT_EQ(general.GetVariableProperties(properties, 1), 0);
    ZString unit;
    EXPECT_EQ(properties.GetUnitName(unit), 0);
    EXPECT_EQ(unit.Text(), "m");
}

TEST_F(CompartmentClassesTest, ChildrenAreReadDownTheTree)
{
    RawCompartmentWriter writer;
    // Tags have a meaning per level: 1 is a string in the root, the workbook inside the workspace
    // (tag 4 of the root) and a page inside the workbook. Begin and End have to pair up, or the
    // records land in the wrong parent.
    writer.String(1, "Creator Version: 3.2, build")
        .Begin(4)
        .Begin(1)
        .UInt16(0, 1)
        .Begin(1)
        .String(0, "Page 1")
        .End()
        .End()
        .End();
    auto compartment = OpenBytes(writer.Finish());
    TAVIKExperimentCompartment root(compartment.get());
    root.SetOwnsCompartment(false);
    TAVIKWorkspaceCompartment workspace(nullptr);
    // Each level is read from the one above it, so the test stops at the first that fails.
    ASSERT_EQ(root.GetWorkspace(workspace), 0);
    TAVIKWorkbookCompartment workbook(nullptr);
    ASSERT_EQ(workspace.GetWorkbook(workbook), 0);
    quint32 pages = 0;
    ASSERT_EQ(workbook.GetPageCount(pages), 0);
    ASSERT_EQ(pages, 1u);
    TAVIKWorkbookPageCompartment page(nullptr);
    ASSERT_EQ(workbook.GetPage(page, 1), 0);
    ZString name;
    EXPECT_EQ(page.GetName(name), 0);
    EXPECT_EQ(name.Text(), "Page 1");
    // Occurrences count from 1, so page 2 is the first one past the end.
    EXPECT_EQ(workbook.GetPage(page, 2), 102);
}

TEST(DataListValuesTest, ChunksSplitIntoTaggedEntries)
{
    struct Case
    {
        const char* name;
        QByteArray chunk;
        // True when the entries use up the chunk exactly. When it is false, the entries decoded
        // before the break are still delivered.
        bool whole;
        std::vector<std::pair<double, QString>> values; // text "-" for none
    };
    // Here two extra words stand between the flags and the value, so the value starts at byte 12
    // instead of byte 4. Read in the first layout, the entry would give a wrong number and take
    // the real value for text.
    QByteArray filler = RawCompartmentWriter::U32(4) + RawCompartmentWriter::U32(0) +
                        RawCompartmentWriter::U32(0xCCCCCCCCu) + RawCompartmentWriter::F64(9.5) +
                        RawCompartmentWriter::Utf16("t");
    // In "short value" flag 4 promises a double, but four bytes are left, so they become the text
    // "ab" and the value is 0. An odd last byte is dropped from the text. An entry too short for
    // its flags still counts as one value, 0 without text. In "huge length" a 32-bit sum of
    // position and length would wrap: 4 + 0xFFFFFFFF is 3, which looks as if it fitted.
    const Case cases[] = {
        {"empty", QByteArray(), true, {}},
        {"numbers",
         Entry(TaggedBytes(4, 1.5, "")) + Entry(TaggedBytes(4, -2, "")),
         true,
         {{1.5, "-"}, {-2, "-"}}},
        {"text", Entry(TaggedBytes(0, 0, "ab")), true, {{0, "ab"}}},
        {"second layout", Entry(filler), true, {{9.5, "t"}}},
        {"short value", Entry(RawCompartmentWriter::U32(4) + QByteArray("a\0b\0", 4)), true, {{0, "ab"}}},
        {"odd text byte", Entry(TaggedBytes(0, 0, "a") + QByteArray(1, 'x')), true, {{0, "a"}}},
        {"length past the chunk",
         Entry(TaggedBytes(4, 3, "")) + RawCompartmentWriter::U32(1000) + "xx",
         false,
         {{3, "-"}}},
        {"huge length", RawCompartmentWriter::U32(0xFFFFFFFFu), false, {}},
        {"trailing bytes", Entry(TaggedBytes(4, 3, "")) + "x", false, {{3, "-"}}},
        {"too short entry", Entry(QByteArray("ab")), true, {{0, "-"}}},
    };
    for (const Case& test : cases) {
        std::vector<DataListValue> values;
        EXPECT_EQ(DecodeDataListChunk(test.chunk, values), test.whole) << test.name;
        // The loop indexes both lists by the same position, so unequal sizes must end the test
        // here.
        ASSERT_EQ(values.size(), test.values.size()) << test.name;
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].value, test.values[i].first) << test.name;
            EXPECT_EQ(values[i].hasText, test.values[i].second != "-") << test.name;
            if (values[i].hasText) {
                EXPECT_EQ(values[i].text, test.values[i].second) << test.name;
            }
        }
    }
}

TEST(DataListValuesTest, ValuesStopAtTheStatedCountAndTheLastChunk)
{
    struct Case
    {
        int stated; // -1: no count
        int chunks;
        size_t expected;
    };
    // Each chunk holds two values. Without a count, 3 chunks give 6; a count of 4 stops after the
    // second chunk; a count of 100 over 2 chunks gives the 4 that exist. A stated 0 gives none,
    // unlike a missing count, which sets no bound.
    for (const Case& test : {Case{-1, 3, 6}, Case{4, 3, 4}, Case{100, 2, 4}, Case{0, 2, 0}}) {
        RawCompartmentWriter writer;
        if (test.stated >= 0) {
            writer.UInt32(1, static_cast<quint32>(test.stated));
        }
        for (int i = 0; i < test.chunks; ++i) {
            writer.Record(26, 3, Entry(TaggedBytes(4, i, "")) + Entry(TaggedBytes(4, i + 0.5, "")));
        }
        auto compartment = OpenBytes(writer.Finish());
        KERNELDataListCompartment list(compartment.get());
        list.SetOwnsCompartment(false);
        std::vector<DataListValue> values;
        // Running out of chunks before the stated count is the normal end of a list, not an error.
        EXPECT_EQ(ReadDataListValues(list, values), 0);
        EXPECT_EQ(values.size(), test.expected) << test.stated << " " << test.chunks;
    }
}

TEST(DataListValuesTest, ChunkAboveItsLimitIsRefusedUnread)
{
    RawCompartmentWriter writer;
    // One byte above the limit is the smallest chunk that must be refused.
    writer.Record(26, 3, QByteArray(static_cast<int>(ZCompartmentClass::kChunkLimit) + 1, '\0'));
    auto compartment = OpenBytes(writer.Finish());
    KERNELDataListCompartment list(compartment.get());
    list.SetOwnsCompartment(false);
    std::vector<DataListValue> values;
    EXPECT_EQ(ReadDataListValues(list, values), 104);
    EXPECT_TRUE(values.empty());
}

} // namespace compartment_classes_test

namespace compartment_classes_test {

// A datasheet record that states more bytes than its sensor holds is refused before anything is read.
TEST_F(CompartmentClassesTest, DatasheetLongerThanItsSensorIsRefused)
{
    RawCompartmentWriter writer;
    // The record declares 8000 bytes and brings 10, so it reaches past the end of its sensor. 8000
    // is below the 8192-byte datasheet limit, so the refusal comes from the length check of the
    // nested compartment and not from that limit.
    writer.UInt16(0, 1).Begin(1).Int32(3, 8000).RecordDeclaring(8000, 19, 4, QByteArray(10, 'd')).End();
    auto compartment = OpenBytes(writer.Finish());
    KERNELExperimentSetupCompartment setup(compartment.get());
    setup.SetOwnsCompartment(false);
    KERNELModulonSensorCompartment sensor(nullptr);
    // The root opens without complaint, because its own records fit; the bad length shows when the
    // sensor is opened, and the sensor object then stays without a compartment.
    EXPECT_EQ(setup.GetSensor(sensor, 1), 1);
    EXPECT_EQ(sensor.GetCompartment(), nullptr);
}

} // namespace compartment_classes_test
