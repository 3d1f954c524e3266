/*
 * Checks that quantities and data tokens survive being saved to XML and opened again, and what
 * they become when attributes are missing or bad. Round trips go through RoundTrip, which saves
 * one object, turns the document into text and opens a second object from it; hand-written XML
 * goes through Parse. In the tables of bad input the object starts with contents that no case
 * expects, so a field that Open leaves alone shows up. One test changes the C locale and Qt's
 * default locale, which are shared by the whole process.
 */
#include "core/ids/ZDataToken.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/values/SamplingRate.h"
#include "core/values/ZDuration.h"
#include "core/xml/XmlAttributes.h"

#include "support/CommaDecimalLocale.h"

#include <QDomDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// Writes the object into a fresh element, serialises the document to text, parses it again and
// opens the object's twin from there.
template <typename T> QString RoundTrip(T& original, T& copy)
{
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("Item"));
    doc.appendChild(e);
    // These checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value
    // and cannot stand in a function that returns one. After a failure the function therefore
    // carries on.
    EXPECT_TRUE(original.Save(e));
    // The text is also returned, so that callers can check how single attributes were written.
    const QString text = doc.toString();
    QDomDocument reread;
    EXPECT_TRUE(reread.setContent(text));
    EXPECT_TRUE(copy.Open(reread.documentElement()));
    return text;
}

// The caller owns doc, so the document lives on while the returned element is in use.
QDomElement Parse(QDomDocument& doc, const char* xml)
{
    EXPECT_TRUE(doc.setContent(QByteArray(xml)));
    return doc.documentElement();
}

// Asks for exact equality, since saving must not lose a digit. NaN never equals itself, so a NaN
// on one side has to be matched by a NaN on the other.
void ExpectSame(const ZPhysicalQuantity& a, const ZPhysicalQuantity& b)
{
    EXPECT_EQ(a.GetValue().GetAttribute(), b.GetValue().GetAttribute());
    EXPECT_EQ(a.GetUnitType(), b.GetUnitType());
    if (std::isnan(a.GetValue().GetValue())) {
        EXPECT_TRUE(std::isnan(b.GetValue().GetValue()));
    } else {
        EXPECT_EQ(a.GetValue().GetValue(), b.GetValue().GetValue());
    }
}

TEST(SavableValues, QuantitiesRoundTripExactly)
{
    // FromRaw supplies attribute words other than the plain 0 and 1, which have to come back
    // whole. The values include the default quantity, the largest negative double and infinity.
    const ZPhysicalQuantity quantities[] = {
        ZPhysicalQuantity(2.718281828, 256),
        ZPhysicalQuantity(ZStoredValue::FromRaw(0x10000403, 0.1), 1281),
        ZPhysicalQuantity(),
        ZPhysicalQuantity(-std::numeric_limits<double>::max(), 0),
        ZPhysicalQuantity(ZStoredValue::FromRaw(0x401, std::numeric_limits<double>::infinity()), 0x8000),
    };
    // Each quantity is copied because RoundTrip takes a non-const reference and the array is
    // const.
    for (ZPhysicalQuantity q : quantities) {
        // Starting at 99 in unit 7 keeps the default quantity from matching an object that was
        // never written to.
        ZPhysicalQuantity back(99.0, 7);
        RoundTrip(q, back);
        ExpectSame(q, back);
    }
    SamplingRate rate(1.0 / 3.0, UnitCode::Seconds);
    SamplingRate rateBack;
    const QString text = RoundTrip(rate, rateBack);
    // These sixteen digits are the shortest text that reads back as the same double as 1.0 / 3.0.
    EXPECT_TRUE(text.contains(QStringLiteral("Value=\"0.3333333333333333\""))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Attribute=\"1\""))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Units=\"256\""))) << qPrintable(text);
    ExpectSame(rate, rateBack);

    ZDuration duration(0.000123456789, UnitCode::Milliseconds);
    ZDuration durationBack;
    RoundTrip(duration, durationBack);
    ExpectSame(duration, durationBack);
}

TEST(SavableValues, QuantitiesReadOlderAndBadForms)
{
    struct Case
    {
        const char* xml;
        uint32_t attribute;
        double value;
        UnitType unit;
    };
    // Value and Attribute stand or fall together: if either does not convert, both read as 0. The
    // unit is read on its own, so "2,5" with Units 256 gives an empty value that still has unit
    // 256. A minus sign alone does not rule a unit out: -2 gives -1, but -32768 is kept.
    // 99999999999 fails because it does not fit the 32-bit attribute.
    const Case cases[] = {
        // The older six-digit form still reads.
        {"<Q Value=\"7.65432e+06\" Attribute=\"1\" Units=\"7936\"/>", 1, 7654320.0, 7936},
        // Missing attributes read as 0.
        {"<Q/>", 0, 0.0, 0},
        {"<Q Attribute=\"1\"/>", 1, 0.0, 0},
        {"<Q Value=\"2.5\"/>", 0, 2.5, 0},
        // A malformed number gives an empty value, not a valid 0.
        {"<Q Value=\"2,5\" Attribute=\"1\" Units=\"256\"/>", 0, 0.0, 256},
        {"<Q Value=\"abc\" Attribute=\"1\" Units=\"256\"/>", 0, 0.0, 256},
        {"<Q Value=\"2.5\" Attribute=\"-1\" Units=\"256\"/>", 0, 0.0, 256},
        {"<Q Value=\"2.5\" Attribute=\"99999999999\" Units=\"256\"/>", 0, 0.0, 256},
        // An unreadable or out-of-range unit code reads as no unit.
        {"<Q Value=\"2.5\" Attribute=\"1\" Units=\"70000\"/>", 1, 2.5, -1},
        {"<Q Value=\"2.5\" Attribute=\"1\" Units=\"-2\"/>", 1, 2.5, -1},
        {"<Q Value=\"2.5\" Attribute=\"1\" Units=\"Hz\"/>", 1, 2.5, -1},
        {"<Q Value=\"2.5\" Attribute=\"1\" Units=\"-32768\"/>", 1, 2.5, -32768},
    };
    for (const Case& c : cases) {
        QDomDocument doc;
        ZPhysicalQuantity q(42.0, 42);
        q.Open(Parse(doc, c.xml));
        EXPECT_EQ(q.GetValue().GetAttribute(), c.attribute) << c.xml;
        EXPECT_EQ(q.GetValue().GetValue(), c.value) << c.xml;
        EXPECT_EQ(q.GetUnitType(), c.unit) << c.xml;
    }
    ZPhysicalQuantity q(42.0, 42);
    // A null element is accepted by Open, which empties the quantity, but refused by Save, which
    // has nothing to write to.
    EXPECT_TRUE(q.Open(QDomElement()));
    EXPECT_TRUE(q.GetValue().IsEmpty());
    QDomElement null;
    EXPECT_FALSE(q.Save(null));
}

TEST(SavableValues, TokenRoundTripAndBadInput)
{
    ZDataToken token(QUuid::createUuid(), QUuid::createUuid(), 1007, 7937);
    ZDataToken back;
    const QString text = RoundTrip(token, back);
    EXPECT_TRUE(text.contains(QStringLiteral("EUID=\"") + token.GetDataSourceID().toString()));
    EXPECT_TRUE(text.contains(QStringLiteral("TokenDataSourceType=\"1007\"")));
    EXPECT_EQ(back.GetDataSourceID(), token.GetDataSourceID());
    EXPECT_EQ(back.GetDataSetID(), token.GetDataSetID());
    EXPECT_EQ(back.GetDataSourceType(), 1007u);
    EXPECT_EQ(back.GetUnitType(), 7937);

    struct Case
    {
        const char* xml;
        bool sourceNull;
        uint32_t type;
        UnitType unit;
    };
    // Each attribute is read on its own: an id cut short gives a null id, yet type 1000 and unit
    // 256 beside it are kept. A type that does not convert becomes 0, while a unit that is
    // unreadable or out of range becomes -1. 4294967295 is the largest type that fits 32 bits.
    const Case cases[] = {
        // Only "EUID": null data-set id, type 0 and unit 0 (not −1).
        {"<T EUID=\"{220b6554-b900-48d4-af7c-c26c715b1d8a}\"/>", false, 0, 0},
        {"<T EUID=\"{220b6554-b900-48d4-af7c\" TokenDataSourceType=\"1000\" TokenUnitType=\"256\"/>", true,
         1000, 256},
        {"<T EUID=\"garbage\" TokenDataSourceType=\"-5\" TokenUnitType=\"1e3\"/>", true, 0, -1},
        {"<T TokenDataSourceType=\"4294967295\" TokenUnitType=\"99999\"/>", true, 4294967295u, -1},
    };
    for (const Case& c : cases) {
        QDomDocument doc;
        // Real ids and the number 5 are in place beforehand, so null ids and zeros can only come
        // from Open.
        ZDataToken t(QUuid::createUuid(), QUuid::createUuid(), 5, 5);
        EXPECT_TRUE(t.Open(Parse(doc, c.xml)));
        EXPECT_EQ(t.GetDataSourceID().isNull(), c.sourceNull) << c.xml;
        EXPECT_TRUE(t.GetDataSetID().isNull()) << c.xml;
        EXPECT_EQ(t.GetDataSourceType(), c.type) << c.xml;
        EXPECT_EQ(t.GetUnitType(), c.unit) << c.xml;
    }
}

TEST(SavableValues, UidManagerWritesNothing)
{
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("M"));
    // Saving succeeds although it leaves the element bare, and Open accepts such an element, so
    // callers can treat the manager like the other savable objects.
    EXPECT_TRUE(ZExperimentUIDManager::GetInstance()->Save(e));
    EXPECT_EQ(e.attributes().count(), 0);
    EXPECT_TRUE(ZExperimentUIDManager::GetInstance()->Open(e));
}

TEST(SavableValues, NumbersIgnoreTheProcessLocale)
{
    // A default-constructed QLocale is a copy of the current default, so it has to be made before
    // setDefault replaces that.
    const QLocale previousDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    CommaDecimalLocale comma;
    if (!comma.IsActive()) {
        // GTEST_SKIP returns from the test, so the default has to be put back first.
        QLocale::setDefault(previousDefault);
        GTEST_SKIP() << "no locale with a decimal comma: " << qPrintable(comma.Error());
    }
    char check[16];
    // snprintf follows the C locale. Without this proof that the comma is in force, the checks
    // below could pass without testing anything.
    std::snprintf(check, sizeof check, "%.1f", 2.5);
    ASSERT_STREQ(check, "2,5") << "the C locale really uses a comma";

    // German style would write this number as 1.234,5678, so both a decimal comma and a grouping
    // dot would show.
    SamplingRate rate(1234.5678, UnitCode::Hertz);
    SamplingRate back;
    const QString text = RoundTrip(rate, back);
    EXPECT_TRUE(text.contains(QStringLiteral("Value=\"1234.5678\""))) << qPrintable(text);
    ExpectSame(rate, back);

    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("E"));
    WriteDoubleAttribute(e, QStringLiteral("D"), 0.25);
    EXPECT_EQ(e.attribute(QStringLiteral("D")), QStringLiteral("0.25"));
    double d = 0;
    EXPECT_TRUE(ReadDoubleAttribute(e, QStringLiteral("D"), d));
    EXPECT_EQ(d, 0.25);
    // Text for display is rounded, unlike saved text, but keeps the decimal point too: ToText
    // gives six decimals, and ToDebugString cuts 1234.5678 to six significant digits, 1234.57.
    EXPECT_EQ(ZPhysicalQuantity(20.0, 7936).ToText(), QStringLiteral("20.000000 Hertz"));
    EXPECT_EQ(rate.ToDebugString(), QStringLiteral("{Value: 1234.57, UnitType: 7936}"));
    QLocale::setDefault(previousDefault);
}

} // namespace
