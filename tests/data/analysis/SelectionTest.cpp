/*
 * Checks how a ZSelection stores a value or index range, survives saving to XML, compares with
 * other selections and is found in a list. The persistence tests run a selection through two
 * helpers: one writes it into a DOM element, the other turns that document into text, parses it
 * and opens a new selection from the result. The tests build their own selections and share no
 * objects. The lookup test alone creates the ZDataRepository singleton, and it removes it again at
 * the end.
 */
#include "data/analysis/ZSelection.h"
#include "data/repository/ZDataRepository.h"
#include "support/NaN.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// The new element becomes the document's root, which is what lets Reopen find it again through
// documentElement(). A failed Save is reported without stopping, so the element is returned either
// way.
QDomElement SaveToElement(ZSelection& selection, QDomDocument& doc)
{
    QDomElement element = doc.createElement(QStringLiteral("Selection"));
    doc.appendChild(element);
    EXPECT_TRUE(selection.Save(element));
    return element;
}

// The result starts as a default selection, so a non-default setting found in it must have come
// through the text.
ZSelection Reopen(ZSelection& selection)
{
    QDomDocument doc;
    // Through text, as a file would carry it.
    const QDomElement element = SaveToElement(selection, doc);
    QDomDocument again;
    EXPECT_TRUE(again.setContent(doc.toString()));
    ZSelection opened;
    opened.Open(again.documentElement());
    return opened;
}

TEST(Selection, DefaultSelectionIsEmptyAndSavesItsDefaults)
{
    ZSelection selection;
    EXPECT_TRUE(selection.IsEmpty());
    EXPECT_TRUE(selection.GetID().isNull());
    QDomDocument doc;
    const QDomElement e = SaveToElement(selection, doc);
    EXPECT_EQ(e.attribute("SelectionType"), "0");
    // An unset index is stored as 4294967295, the largest uint32_t and the value -1 becomes in
    // that type.
    EXPECT_EQ(e.attribute("SelectionBeginIndex"), "4294967295");
    EXPECT_EQ(e.attribute("SelectionEndIndex"), "4294967295");
    EXPECT_EQ(e.attribute("SelectionActive"), "FALSE");
    EXPECT_EQ(e.attribute("SelectionInternal"), "FALSE");
    // The bounds are child elements, not attributes, and are written even when unset. An empty
    // bound has Attribute 0, while the infinite lower bound in AllRangeSavesInfinitiesAndReopens
    // has Attribute 1.
    for (const char* name : {"SelectionBeginValue", "SelectionEndValue"}) {
        const QDomElement v = e.firstChildElement(name);
        ASSERT_FALSE(v.isNull()) << name;
        EXPECT_EQ(v.attribute("Value"), "0");
        EXPECT_EQ(v.attribute("Attribute"), "0");
    }
}

TEST(Selection, ValueRangeRoundTripsAtFullPrecision)
{
    const QUuid id = QUuid::createUuid();
    const ZDataToken token(QUuid::createUuid(), QUuid::createUuid(), 1000, 1793);
    ZSelection selection(id, token);
    // The larger bound goes in first on purpose: GetValueRange must give back 2.0 then 1.23456789
    // as entered, while GetOrderedValueRange gives the smaller one first.
    selection.SetValueRange(ZStoredValue(2.0), ZStoredValue(1.23456789));
    ZStoredValue lower, upper;
    selection.GetOrderedValueRange(lower, upper);
    EXPECT_EQ(lower.GetValue(), 1.23456789);
    EXPECT_EQ(upper.GetValue(), 2.0);

    const ZSelection opened = Reopen(selection);
    // Equality forgives tiny differences in the bounds, so it cannot prove full precision; the
    // exact comparisons of begin and end below do that.
    EXPECT_TRUE(opened == selection);
    EXPECT_TRUE(opened.IsResolved());
    EXPECT_TRUE(opened.IsActive());
    EXPECT_EQ(opened.GetDataToken(), token);
    EXPECT_EQ(opened.GetDataToken().GetDataSourceType(), 1000u);
    ZStoredValue begin, end;
    opened.GetValueRange(begin, end);
    EXPECT_EQ(begin.GetValue(), 2.0);
    EXPECT_EQ(end.GetValue(), 1.23456789);
}

TEST(Selection, AllRangeSavesInfinitiesAndReopens)
{
    ZSelection selection;
    selection.SetAll();
    EXPECT_FALSE(selection.IsEmpty());
    QDomDocument doc;
    const QDomElement e = SaveToElement(selection, doc);
    // These spellings are part of the saved format: the reader has to turn the same text back into
    // infinities, as the reopened range shows.
    EXPECT_EQ(e.firstChildElement("SelectionBeginValue").attribute("Value"), "-inf");
    EXPECT_EQ(e.firstChildElement("SelectionBeginValue").attribute("Attribute"), "1");
    EXPECT_EQ(e.firstChildElement("SelectionEndValue").attribute("Value"), "inf");
    const ZSelection opened = Reopen(selection);
    EXPECT_EQ(opened.GetType(), ZSelection::All);
    ZStoredValue lower, upper;
    opened.GetOrderedValueRange(lower, upper);
    EXPECT_EQ(lower.GetValue(), -kInf);
    EXPECT_EQ(upper.GetValue(), kInf);
    // A second SetAll changes nothing.
    selection.SetIndexRange(1, 2);
    // Moving to an index range first gives the next SetAll a real change to make, so that only the
    // one after it is a repeat.
    selection.SetAll();
    selection.SetAll();
    EXPECT_EQ(selection.GetType(), ZSelection::All);
}

TEST(Selection, MissingOrBrokenAttributesReadAsDefaults)
{
    QDomDocument doc;
    // Each attribute fails in its own way: the ID is no UUID, the type is no number, the end index
    // is negative and the token is unreadable. The begin index, the flags and both bound elements
    // are absent.
    ASSERT_TRUE(doc.setContent(
        QStringLiteral("<Selection SelectionID=\"not a uuid\" SelectionType=\"x\" SelectionEndIndex=\"-3\""
                       " SelectionDataToken=\"@@@\"/>")));
    ZSelection selection;
    // A new selection is inactive, so the flag is raised first; otherwise a kept flag would look
    // the same as one reset to its default.
    selection.SetActive(true);
    selection.Open(doc.documentElement());
    EXPECT_TRUE(selection.GetID().isNull());
    EXPECT_EQ(selection.GetType(), ZSelection::None);
    EXPECT_TRUE(selection.IsActive()); // absent keeps the flag
    EXPECT_FALSE(selection.IsInternal());
    // Starting from 1 shows that the zeros below were really written by GetIndexRange.
    uint32_t begin = 1, end = 1;
    selection.GetIndexRange(begin, end);
    EXPECT_EQ(begin, 0u); // absent: 0, not unset
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(selection.GetDataToken(), ZDataToken());
    ZStoredValue b, e;
    selection.GetValueRange(b, e);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_TRUE(e.IsEmpty());
}

TEST(Selection, IndexRanges)
{
    ZSelection selection;
    selection.SetIndexRange(7, 3);
    uint32_t a, b;
    selection.GetIndexRange(a, b);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 3u);
    selection.GetOrderedIndexRange(a, b);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 7u);
    EXPECT_FALSE(selection.IsEmpty());
    // The -1 is read back as kUnsetIndex and, being the largest index, sorts after 5. One unset
    // end is enough to make the selection empty.
    selection.SetIndexRange(5, -1);
    selection.GetOrderedIndexRange(a, b);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, ZSelection::kUnsetIndex);
    EXPECT_TRUE(selection.IsEmpty());

    // A value range given unset indices stays a value range.
    ZSelection values;
    values.SetValueRange(ZStoredValue(1.0), ZStoredValue(2.0));
    values.SetIndexRange(-1, -1);
    EXPECT_EQ(values.GetType(), ZSelection::ValueRange);
}

TEST(Selection, UnusableBoundsAndRepeatsChangeNothing)
{
    ZSelection selection;
    // The four calls offer a NaN, an empty value, an imaginary one and one carrying the flag
    // 0x10000000. One type check afterwards covers them, because an accepted range would have left
    // the type as ValueRange.
    selection.SetValueRange(ZStoredValue(kNaN), ZStoredValue(1.0));
    selection.SetValueRange(ZStoredValue(), ZStoredValue(1.0));
    selection.SetValueRange(ZStoredValue(1.0), ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 1.0));
    selection.SetValueRange(ZStoredValue(1.0), ZStoredValue(0x10000000u, 2.0));
    EXPECT_EQ(selection.GetType(), ZSelection::None);

    selection.SetValueRange(ZStoredValue(1.0), ZStoredValue(2.0));
    // The flag serves as a marker that must still be there after the same bounds are set again.
    selection.SetResolved(true);
    selection.SetValueRange(ZStoredValue(1.0), ZStoredValue(2.0));
    EXPECT_TRUE(selection.IsResolved());
    EXPECT_EQ(selection.GetType(), ZSelection::ValueRange);
}

TEST(Selection, EqualityAndContainment)
{
    const QUuid id = QUuid::createUuid();
    // Both get the same ID because equality compares it too, as the SetID call further down shows.
    ZSelection a(id, ZDataToken()), b(id, ZDataToken());
    a.SetIndexRange(1, 4);
    b.SetIndexRange(2, 9);
    EXPECT_TRUE(a != b);
    // This flag is the only thing changed since the two compared unequal, with ranges 1 to 4 and 2
    // to 9.
    b.SetResolved(true);
    EXPECT_TRUE(a == b); // resolved and unresolved forms of one range

    ZSelection v(id, ZDataToken()), w(id, ZDataToken());
    v.SetValueRange(ZStoredValue(1.0), ZStoredValue(2.0));
    // Reversed, and 1e-10 off at the upper end, yet equal to v: the bounds are compared in sorted
    // order and with a small tolerance.
    w.SetValueRange(ZStoredValue(2.0 + 1e-10), ZStoredValue(1.0));
    EXPECT_TRUE(v == w);
    w.SetID(QUuid::createUuid());
    EXPECT_TRUE(v != w);

    EXPECT_TRUE(v.ContainsValue(ZStoredValue(1.0)));
    // Containment has a tolerance as well: 5e-10 above the upper bound still counts as inside, 0.1
    // above does not.
    EXPECT_TRUE(v.ContainsValue(ZStoredValue(2.0 + 5e-10)));
    EXPECT_FALSE(v.ContainsValue(ZStoredValue(2.1)));
    EXPECT_FALSE(v.ContainsValue(ZStoredValue()));
    ZSelection all;
    all.SetAll();
    // Only a value range can contain a value. A selection of everything answers false despite its
    // infinite bounds, and so does the index range 1 to 4 when asked about 2.0.
    EXPECT_FALSE(all.ContainsValue(ZStoredValue(0.0)));
    EXPECT_FALSE(a.ContainsValue(ZStoredValue(2.0)));
}

TEST(Selection, TheActiveLockIsNeverCopied)
{
    ZSelection a(QUuid::createUuid(), ZDataToken());
    a.SetActiveLock(true);
    // While the lock is on, a request to deactivate is ignored.
    a.SetActive(false);
    EXPECT_TRUE(a.IsActive());
    ZSelection copy(a);
    EXPECT_FALSE(copy.IsActiveLocked());
    ZSelection target;
    target.SetActiveLock(true);
    // The assigned selection is unlocked, so copying its lock would clear the target's. Copy
    // construction starts unlocked, and assignment leaves the target's own lock alone.
    target = ZSelection();
    EXPECT_TRUE(target.IsActiveLocked());
}

TEST(Selection, LookupsByIdAndDataToken)
{
    const ZDataToken first(QUuid::createUuid(), QUuid::createUuid(), 1000, 0);
    const ZDataToken second(QUuid::createUuid(), QUuid::createUuid(), 1000, 0);
    QVector<ZSelection> selections{ZSelection(QUuid::createUuid(), first),
                                   ZSelection(QUuid::createUuid(), second)};
    // The lookups return a position in the vector, or -1 when nothing matches. Looking up by ID
    // works before a repository exists.
    EXPECT_EQ(ZSelection::FindByID(selections, selections[1].GetID()), 1);
    EXPECT_EQ(ZSelection::FindByID(selections, QUuid::createUuid()), -1);

    // Without a repository nothing matches.
    EXPECT_EQ(ZSelection::FindByDataToken(selections, second), -1);
    ZDataRepository::CreateInstance();
    EXPECT_EQ(ZSelection::FindByDataToken(selections, second), 1);
    // Another unit of the same data set still matches; another data set does not.
    const ZDataToken otherUnit(second.GetDataSourceID(), second.GetDataSetID(), 1000, 1793);
    EXPECT_EQ(ZSelection::FindByDataToken(selections, otherUnit), 1);
    ZDataToken otherSet = second;
    // Only the data set ID changes here; the source, type and unit still equal those of the second
    // entry.
    otherSet.SetDataSetID(QUuid::createUuid());
    EXPECT_EQ(ZSelection::FindByDataToken(selections, otherSet), -1);
    // Removing the singleton restores the state that the lookup without a repository depends on.
    ZDataRepository::DestroyInstance();
}

} // namespace
