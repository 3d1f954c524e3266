/*
 * Checks how the settings of a ZNumberFormatter are written as attributes and read back.
 * WriteNumberFormatter writes to a named child that it adds, or to the given element if the name
 * is empty; ReadNumberFormatter needs the parent and the child's name. Reading applies one
 * attribute after another and stops at the first that does not convert, so a failed read leaves
 * the formatter partly changed. A round trip is not always exact either, since engineering mode
 * comes back as scientific.
 */
#include "core/xml/XmlNumberFormatter.h"

#include "core/format/FormattingState.h"

#include <QDomDocument>

namespace {

using XmlNumberFormatter = FormattingTest;

// Gives doc an Owner root, the parent under which a named formatter element is added.
QDomElement Root(QDomDocument& doc)
{
    QDomElement root = doc.createElement(QStringLiteral("Owner"));
    doc.appendChild(root);
    return root;
}

TEST_F(XmlNumberFormatter, RoundTripOfTheSavedSettings)
{
    ZNumberFormatter f;
    f.SetOutputFormatMode(ZNumberFormatter::kSignificantFigures);
    // The whole-number settings from here on are 4, 5, 6, 2, -3 and 9, all different, so two of
    // them exchanged in writing or reading would show.
    f.SetFixedDecimals(4);
    f.SetSignificantFigures(5);
    f.SetEngineeringNotation(6);
    f.SetRadedudoroNotation(2);
    f.SetRangeLower(-0.1);
    f.SetRangeUpper(1.0 / 3.0);
    f.SetResolution(0.001);
    f.SetSNThresholdAllowed(false);
    f.SetSNLowerExponent(-3);
    f.SetSNUpperExponent(9);
    f.SetZeroThresholdAllowed(true);
    f.SetZeroBand(-1e-7, 2e-7);

    QDomDocument doc;
    QDomElement root = Root(doc);
    ASSERT_TRUE(WriteNumberFormatter(root, QStringLiteral("NumberFormat"), f));
    const QDomElement saved = root.firstChildElement(QStringLiteral("NumberFormat"));
    EXPECT_EQ(saved.attribute(QStringLiteral("RangeUpper")), QStringLiteral("0.3333333333333333"));
    // The flag is stored as a number here, not as the TRUE that WriteBoolAttribute writes.
    EXPECT_EQ(saved.attribute(QStringLiteral("SNThresholdAllowed")), QStringLiteral("0"));
    // Twelve setters with one value each and SetZeroBand with two make 14, so this count has to
    // grow with each newly saved setting.
    EXPECT_EQ(saved.attributes().count(), 14);

    QDomDocument reread;
    ASSERT_TRUE(reread.setContent(doc.toString()));
    ZNumberFormatter g;
    // The reader gets the parent and finds the child by name.
    ASSERT_TRUE(ReadNumberFormatter(reread.documentElement(), QStringLiteral("NumberFormat"), g));
    EXPECT_EQ(g.GetOutputFormatMode(), 2);
    EXPECT_EQ(g.GetFixedDecimals(), 4);
    EXPECT_EQ(g.GetSignificantFigures(), 5);
    EXPECT_EQ(g.GetEngineeringNotation(), 6);
    EXPECT_EQ(g.GetRadedudoroNotation(), 2);
    double lower = 0, upper = 0;
    g.GetRange(lower, upper);
    EXPECT_EQ(lower, -0.1);
    EXPECT_EQ(upper, 1.0 / 3.0);
    EXPECT_EQ(g.GetResolution(), 0.001);
    EXPECT_FALSE(g.GetSNThresholdAllowed());
    EXPECT_EQ(g.GetSNLowerExponent(), -3);
    EXPECT_EQ(g.GetSNUpperExponent(), 9);
    EXPECT_TRUE(g.GetZeroThresholdAllowed());
    g.GetZeroBand(lower, upper);
    EXPECT_EQ(lower, -1e-7);
    EXPECT_EQ(upper, 2e-7);
}

TEST_F(XmlNumberFormatter, EngineeringModeReadsBackAsScientific)
{
    ZNumberFormatter f;
    f.SetOutputFormatMode(ZNumberFormatter::kEngineering);
    f.SetEngineeringNotation(4);
    QDomDocument doc;
    QDomElement root = Root(doc);
    ASSERT_TRUE(WriteNumberFormatter(root, QString(), f));
    EXPECT_EQ(root.attribute(QStringLiteral("OutputFormatMode")), QStringLiteral("3"))
        << "written onto the element";
    // The settings sit on root itself, but the reader only looks for a named child, so a copy of
    // root goes under a holder. The copy has to be made after the write, or it would lack the
    // attributes.
    QDomElement holder = doc.createElement(QStringLiteral("Holder"));
    holder.appendChild(root.cloneNode().toElement());
    ZNumberFormatter g;
    ASSERT_TRUE(ReadNumberFormatter(holder, QStringLiteral("Owner"), g));
    // The saved mode 3 reads back as kScientific, and the engineering notation 4 turns up in the
    // getter for the other notation. In the round trip above, with significant figures as the
    // mode, the two notations stay apart.
    EXPECT_EQ(g.GetOutputFormatMode(), ZNumberFormatter::kScientific);
    EXPECT_EQ(g.GetRadedudoroNotation(), 4);
    EXPECT_FALSE(ReadNumberFormatter(holder, QString(), g)) << "an empty name reads nothing";
    EXPECT_FALSE(ReadNumberFormatter(holder, QStringLiteral("Missing"), g));
}

TEST_F(XmlNumberFormatter, StopsAtTheFirstAttributeThatDoesNotConvert)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QByteArray("<Owner><F OutputFormatMode=\"3\" FixedDecimals=\"5\" "
                                          "SignificantFigures=\"4\" EngineeringNotation=\"6\"/></Owner>")));
    ZNumberFormatter g;
    // These settings are missing from the XML, so their later values show how far the read got:
    // the lower bound goes from -5 to 0, while the upper bound keeps 10 and the exponent -2.
    g.SetRangeLower(-5.0);
    g.SetRangeUpper(10.0);
    g.SetSNLowerExponent(-2);
    EXPECT_FALSE(ReadNumberFormatter(doc.documentElement(), QStringLiteral("F"), g));
    EXPECT_EQ(g.GetOutputFormatMode(), ZNumberFormatter::kScientific);
    EXPECT_EQ(g.GetFixedDecimals(), 5);
    EXPECT_EQ(g.GetRadedudoroNotation(), 6);
    double lower = 0, upper = 0;
    g.GetRange(lower, upper);
    EXPECT_EQ(lower, 0.0) << "the missing lower bound is applied as 0";
    EXPECT_EQ(upper, 10.0);
    EXPECT_EQ(g.GetSNLowerExponent(), -2) << "nothing after the failure is read";

    QDomDocument bad;
    // FixedDecimals is good in itself, but it comes after the mode that fails, so its 5 is not
    // applied.
    ASSERT_TRUE(bad.setContent(QByteArray("<Owner><F OutputFormatMode=\"x\" FixedDecimals=\"5\"/></Owner>")));
    ZNumberFormatter h;
    EXPECT_FALSE(ReadNumberFormatter(bad.documentElement(), QStringLiteral("F"), h));
    EXPECT_EQ(h.GetOutputFormatMode(), 0);
    EXPECT_EQ(h.GetFixedDecimals(), 2) << "untouched after the failed first attribute";
}

} // namespace
