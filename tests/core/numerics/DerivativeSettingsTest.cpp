/*
 * Saves derivative settings as XML, reads them back and checks which elements and attribute texts
 * the reader accepts. Save adds one child to the parent it is given, and Open takes that same
 * parent and finds the child itself. No value is range-checked on the way, so a span of -7 comes
 * back as -7.
 */
#include "core/numerics/ZDerivativeSettings.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

QDomElement Parse(QDomDocument& document, const QString& xml)
{
    EXPECT_TRUE(document.setContent(xml));
    return document.documentElement();
}

TEST(DerivativeSettings, SaveAndOpenRoundTrip)
{
    ZDerivativeSettings settings;
    EXPECT_EQ(settings.GetAlgorithm(), 0);
    EXPECT_EQ(settings.GetSpan(), 5);
    EXPECT_FALSE(settings.GetIsAdaptive());
    settings.SetAlgorithm(2);
    settings.SetSpan(-7); // stored without validation
    settings.SetIsAdaptive(true);

    QDomDocument document;
    QDomElement hardware = document.createElement("Hardware");
    document.appendChild(hardware);
    ASSERT_TRUE(settings.Save(hardware));
    const QDomElement saved = hardware.firstChildElement();
    EXPECT_EQ(saved.tagName(), "Derivative");
    EXPECT_EQ(saved.attribute("Algorithm"), "2");
    EXPECT_EQ(saved.attribute("Span"), "-7");
    EXPECT_EQ(saved.attribute("IsAdaptive"), "TRUE");
    EXPECT_EQ(saved.attributes().count(), 3);

    ZDerivativeSettings copy;
    ASSERT_TRUE(copy.Open(hardware));
    EXPECT_EQ(copy.GetAlgorithm(), 2);
    EXPECT_EQ(copy.GetSpan(), -7);
    EXPECT_TRUE(copy.GetIsAdaptive());
}

TEST(DerivativeSettings, OpeningOlderAndIncompleteElements)
{
    struct Case
    {
        QString xml;
        bool found;
        int algorithm;
        int span;
        bool adaptive;
    };
    // The objects start at 4, 11 and true, which tells a reset value from an untouched one. Once
    // an element is found, a missing Algorithm gives 0 and a missing Span gives 5, while text that
    // is no number gives 0. Derivative wins over an earlier Derivatives. The flag accepts 1 but
    // not lower-case true, and an empty flag reads as true. Without a matching element the three
    // values stay.
    const Case cases[] = {
        {"<p><Derivatives Algorithm=\"3\" Span=\"9\" IsAdaptive=\"1\"/></p>", true, 3, 9, true},
        {"<p><Derivatives Algorithm=\"3\"/><Derivative Span=\"7\"/></p>", true, 0, 7, true},
        {"<p><Derivative Algorithm=\"x\" Span=\"\" IsAdaptive=\"true\"/></p>", true, 0, 0, false},
        {"<p><Derivative IsAdaptive=\"\"/></p>", true, 0, 5, true},
        {"<p><Other Algorithm=\"3\"/></p>", false, 4, 11, true},
    };
    for (const Case& c : cases) {
        ZDerivativeSettings settings;
        settings.SetAlgorithm(4);
        settings.SetSpan(11);
        settings.SetIsAdaptive(true);
        QDomDocument document;
        EXPECT_EQ(settings.Open(Parse(document, c.xml)), c.found) << c.xml.toStdString();
        EXPECT_EQ(settings.GetAlgorithm(), c.algorithm) << c.xml.toStdString();
        EXPECT_EQ(settings.GetSpan(), c.span) << c.xml.toStdString();
        EXPECT_EQ(settings.GetIsAdaptive(), c.adaptive) << c.xml.toStdString();
    }
    ZDerivativeSettings settings;
    // A default-constructed element is null, so there is no parent to add to and Save returns
    // false.
    QDomElement none;
    EXPECT_FALSE(settings.Save(none));
}

} // namespace
