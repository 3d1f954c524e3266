/*
 * Fixes how booleans, integers and doubles are turned into XML attributes and back, how child
 * elements are made, and which strings XML can carry. The read functions report success by their
 * return value and deliver through a reference, so the tests preset that variable to tell a
 * written result from an untouched one. The write functions are checked by the attribute text they
 * leave on the element, and doubles are then read back for the same value. Strings go through a
 * whole document that is written out and parsed again.
 */
#include "core/xml/XmlAttributes.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Makes E the root of doc and returns it. An empty attribute name leaves the element without
// attributes, which the tests use both for missing attributes and as a blank target for writing.
QDomElement Element(QDomDocument& doc, const QString& attribute, const QString& value)
{
    QDomElement e = doc.createElement(QStringLiteral("E"));
    doc.appendChild(e);
    if (!attribute.isEmpty()) {
        e.setAttribute(attribute, value);
    }
    return e;
}

TEST(XmlAttributes, ReadBool)
{
    struct Case
    {
        const char* text;
        bool result;
        bool value;
    };
    // The match is case-sensitive, and text that is not recognised still counts as read: "true"
    // and "yes" both return success with the value false.
    const Case cases[] = {{"TRUE", true, true},
                          {"1", true, true},
                          {"true", true, false},
                          {"FALSE", true, false},
                          {"yes", true, false}};
    for (const Case& c : cases) {
        QDomDocument doc;
        QDomElement e = Element(doc, QStringLiteral("B"), QString::fromLatin1(c.text));
        // Starting from the opposite value makes a call that reports success without writing fail
        // the next check.
        bool out = !c.value;
        EXPECT_EQ(ReadBoolAttribute(e, QStringLiteral("B"), out), c.result) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    QDomDocument doc;
    // An attribute that is present but empty is treated like a missing one: the call returns false
    // and leaves out alone. A null element and an empty name do the same.
    QDomElement e = Element(doc, QStringLiteral("B"), QString());
    bool out = true;
    EXPECT_FALSE(ReadBoolAttribute(e, QStringLiteral("B"), out)) << "empty attribute";
    EXPECT_FALSE(ReadBoolAttribute(e, QStringLiteral("Missing"), out));
    EXPECT_FALSE(ReadBoolAttribute(QDomElement(), QStringLiteral("B"), out));
    EXPECT_FALSE(ReadBoolAttribute(e, QString(), out));
    EXPECT_TRUE(out) << "untouched";
}

TEST(XmlAttributes, ReadIntAndDouble)
{
    struct Case
    {
        const char* text;
        bool intOk;
        int intValue;
        bool doubleOk;
        double doubleValue;
    };
    // The two readers fail differently. An integer that does not convert leaves the preset 99, but
    // a double that does not convert overwrites it with 0. 4294967296 is 2 to the power 32, too
    // large for an int but exact as a double, and "2.5" is refused as an integer rather than
    // rounded.
    const Case cases[] = {
        {"42", true, 42, true, 42.0},
        {"-7", true, -7, true, -7.0},
        {"abc", false, 99, false, 0.0},
        {"12abc", false, 99, false, 0.0},
        {"4294967296", false, 99, true, 4294967296.0},
        {"2.5", false, 99, true, 2.5},
        {"7.65432e+06", false, 99, true, 7654320.0},
        {"0.1", false, 99, true, 0.1},
    };
    for (const Case& c : cases) {
        QDomDocument doc;
        QDomElement e = Element(doc, QStringLiteral("N"), QString::fromLatin1(c.text));
        int i = 99;
        double d = 99.0;
        EXPECT_EQ(ReadIntAttribute(e, QStringLiteral("N"), i), c.intOk) << c.text;
        EXPECT_EQ(i, c.intValue) << c.text;
        EXPECT_EQ(ReadDoubleAttribute(e, QStringLiteral("N"), d), c.doubleOk) << c.text;
        EXPECT_EQ(d, c.doubleValue) << c.text;
    }
    QDomDocument doc;
    QDomElement e = Element(doc, QString(), QString());
    double d = 5.0;
    // Only text that does not convert sets the double to 0; with no attribute to read, the
    // caller's default survives.
    EXPECT_FALSE(ReadDoubleAttribute(e, QStringLiteral("N"), d));
    EXPECT_EQ(d, 5.0) << "a missing attribute leaves the value";
}

TEST(XmlAttributes, WriteKeepsFullPrecision)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The shortest text that reads back to the same double, not six significant digits.
    const Case cases[] = {
        {0.1, "0.1"},
        {7654321.0, "7654321"},
        {2.718281828, "2.718281828"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e21, "1e+21"},
        {-0.0005, "-5e-04"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) {
        QDomDocument doc;
        QDomElement e = Element(doc, QString(), QString());
        ASSERT_TRUE(WriteDoubleAttribute(e, QStringLiteral("D"), c.value));
        // The choice between plain and exponent form is part of the fixed text: 7654321 stays
        // plain, while 1e21 and -0.0005 get a signed exponent of at least two digits.
        EXPECT_EQ(e.attribute(QStringLiteral("D")), QLatin1String(c.text));
        double back = 0;
        EXPECT_TRUE(ReadDoubleAttribute(e, QStringLiteral("D"), back)) << c.text;
        EXPECT_EQ(back, c.value) << c.text;
    }
    QDomDocument doc;
    QDomElement e = Element(doc, QString(), QString());
    double back = 0;
    // Both signs of NaN (0/0 gives the negative one) are written so that they read back.
    for (double nan : {std::nan(""), -std::nan("")}) {
        WriteDoubleAttribute(e, QStringLiteral("D"), nan);
        EXPECT_EQ(e.attribute(QStringLiteral("D")), QLatin1String("nan"));
        // Without this reset the NaN of the previous pass could hide a read that does nothing.
        back = 0;
        EXPECT_TRUE(ReadDoubleAttribute(e, QStringLiteral("D"), back));
        EXPECT_TRUE(std::isnan(back));
    }
    // The writer gives "nan" for both signs, but a signed form in existing text still has to be
    // read as NaN.
    e.setAttribute(QStringLiteral("D"), QStringLiteral("-nan"));
    back = 0;
    EXPECT_TRUE(ReadDoubleAttribute(e, QStringLiteral("D"), back));
    EXPECT_TRUE(std::isnan(back));
}

TEST(XmlAttributes, WriteBoolIntAndChildren)
{
    QDomDocument doc;
    QDomElement e = Element(doc, QString(), QString());
    EXPECT_TRUE(WriteBoolAttribute(e, QStringLiteral("B"), true));
    EXPECT_TRUE(WriteIntAttribute(e, QStringLiteral("I"), -12));
    // TRUE in capitals matters, because ReadBoolAttribute takes lower-case "true" for false.
    EXPECT_EQ(e.attribute(QStringLiteral("B")), QStringLiteral("TRUE"));
    EXPECT_EQ(e.attribute(QStringLiteral("I")), QStringLiteral("-12"));
    EXPECT_FALSE(WriteIntAttribute(e, QString(), 1));
    QDomElement null;
    EXPECT_FALSE(WriteBoolAttribute(null, QStringLiteral("B"), false));

    // An empty name gives back the parent itself instead of a new child, so callers can use one
    // path for writing to a child or straight to the element.
    EXPECT_EQ(CreateChildElement(e, QString()), e);
    QDomElement child = CreateChildElement(e, QStringLiteral("Child"));
    EXPECT_EQ(child.tagName(), QStringLiteral("Child"));
    EXPECT_EQ(child.parentNode().toElement(), e);
    EXPECT_TRUE(CreateChildElement(null, QStringLiteral("Child")).isNull());
}

TEST(XmlAttributes, StorableTextIsWhatADocumentReadsBack)
{
    // These two halves form one character when high comes before low. Alone or in the wrong order
    // each half is invalid and is replaced separately, so low followed by high gives two
    // replacement characters.
    const QChar high = QChar(0xD83D);
    const QChar low = QChar(0xDE00);
    const QChar stand = QChar::ReplacementCharacter;
    const struct
    {
        QString text;
        bool storable;
        QString stored; // what StorableXmlText makes of an unstorable text
    } cases[] = {
        {QString(), true, {}},
        {QStringLiteral("left/right .. \\ < & \""), true, {}},
        {QStringLiteral("tab\tline\nreturn\r"), true, {}},
        {QString(high) + low, true, {}},
        {QStringLiteral("bell\u0007!"), false, QStringLiteral("bell") + stand + '!'},
        {QString(QChar(0)), false, QString(stand)},
        {QString(QChar(0xFFFE)), false, QString(stand)},
        {QString(high), false, QString(stand)},
        {QString(low) + high, false, QString(stand) + stand},
        {QString(high) + low + QChar(1) + high + low, false, QString(high) + low + stand + high + low},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsXmlStorableText(c.text), c.storable) << c.text.toStdString();
        EXPECT_EQ(StorableXmlText(c.text), c.storable ? c.text : c.stored) << c.text.toStdString();
        // Repaired text has to pass the check itself, so repairing it again changes nothing.
        EXPECT_TRUE(IsXmlStorableText(StorableXmlText(c.text)));
        // What the check lets through comes back from a written document unchanged.
        QDomDocument doc;
        QDomElement e = doc.createElement(QStringLiteral("E"));
        doc.appendChild(e);
        // The original text is stored here, not the repaired one. Parsers turn a bare tab or line
        // break in an attribute value into a space, so the tab and line case comes back unchanged
        // only if the writer escapes them.
        e.setAttribute(QStringLiteral("A"), c.text);
        QDomDocument back;
        const bool read = back.setContent(doc.toString());
        // Text that fails the check may make the written document unreadable, so nothing is asked
        // of it here.
        if (c.storable) {
            ASSERT_TRUE(read);
            EXPECT_EQ(back.documentElement().attribute(QStringLiteral("A")), c.text);
        }
    }
}

} // namespace
