/*
 * Checks the default look of data symbols, how setting a shape or colour by hand affects them, and
 * how they are saved to and read from XML. The defaults come from static counters and a static
 * palette shared by all symbols, so the first two tests reset that state before they rely on a
 * sequence. The later ones compare against values taken from a fresh symbol where the default
 * colour or index matters.
 */
#include "core/ids/ZDataSymbol.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

TEST(DataSymbol, FirstConstructionFillsTheSixColourPalette)
{
    // Symbols built by earlier tests in the same process would otherwise have used up the first
    // construction.
    ZDataSymbol::ForgetDefaults();
    const ZDataSymbol symbol;
    EXPECT_EQ(symbol.GetShape(), 6);
    EXPECT_EQ(symbol.GetSize(), 64);
    // The last of the six colours, yellow; the next default then starts over at index 0.
    EXPECT_EQ(symbol.GetPaletteIndex(), 5);
    EXPECT_EQ(symbol.GetColor().GetValue(), 0xFFFF00u);
    EXPECT_EQ(symbol.GetSecondColor().GetValue(), 0u);
    // The sequence before any reset: shape 7 and the palette's first colour.
    const ZDataSymbol next = ZDataSymbol::CreateNextDefault();
    EXPECT_EQ(next.GetShape(), 7);
    EXPECT_EQ(next.GetColor().GetValue(), 0xFF0000u);
    EXPECT_EQ(next.GetPaletteIndex(), 0);
}

TEST(DataSymbol, RotationAfterThePaletteReset)
{
    // Returns the highest index, 50, so the palette has 51 colours.
    EXPECT_EQ(ZDataSymbol::ResetDefaultPalette(), 50);
    const uint32_t first = 0xFF7F00FF;
    const uint32_t last = 0xFF5AB400;
    // 52 rounds go one past the end of the palette. At i = 51 the colour is back at index 0, while
    // the shape, which cycles separately through 9 values, is 51 % 9 = 6.
    for (int i = 0; i < 52; ++i) {
        const ZDataSymbol s = ZDataSymbol::CreateNextDefault();
        EXPECT_EQ(s.GetShape(), i % 9) << i;
        EXPECT_EQ(s.GetPaletteIndex(), i % 51) << i;
        if (i == 0 || i == 51) {
            EXPECT_EQ(s.GetColor().GetValue(), first) << i;
        }
        if (i == 50) {
            EXPECT_EQ(s.GetColor().GetValue(), last);
        }
    }
    // Without this reset the next shape would be 52 % 9 = 7 and the next colour the second one.
    EXPECT_EQ(ZDataSymbol::ResetDefaultCounters(), 50);
    EXPECT_EQ(ZDataSymbol::NextDefaultShape(), 0);
    EXPECT_EQ(ZDataSymbol::NextDefaultColor().GetValue(), first);
    EXPECT_EQ(ZDataSymbol::GetMeasurementDefaultSymbol().GetShape(), 6);
}

TEST(DataSymbol, HandSetSymbolsAndEquality)
{
    ZDataSymbol a;
    const int index = a.GetPaletteIndex();
    a.SetColor(a.GetColor());
    a.SetShape(a.GetShape());
    EXPECT_EQ(a.GetPaletteIndex(), index) << "setting the same colour changes nothing";
    ZDataSymbol b = a;
    EXPECT_FALSE(a != b);
    b.SetColor(ZColor(0xFF123456));
    // -1 marks a symbol that no longer follows the palette; changing only the shape has the same
    // effect below.
    EXPECT_EQ(b.GetPaletteIndex(), -1);
    EXPECT_TRUE(a != b);
    ZDataSymbol c = a;
    c.SetShape(2);
    EXPECT_EQ(c.GetPaletteIndex(), -1);
    EXPECT_TRUE(a != c);
}

TEST(DataSymbol, XmlRoundTripAndColourPrecedence)
{
    ZDataSymbol symbol;
    symbol.SetShape(3);
    symbol.SetColor(ZColor(0xFFFF0000));
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("DataSymbol"));
    doc.appendChild(e);
    ASSERT_TRUE(symbol.Save(e));
    // The colour is written as an unsigned decimal number: 0xFFFF0000 is 4294901760, not a
    // negative value.
    EXPECT_EQ(e.attribute(QStringLiteral("RGBColor")), QStringLiteral("4294901760"));
    EXPECT_EQ(e.attribute(QStringLiteral("Shape")), QStringLiteral("3"));
    QDomDocument reread;
    // Goes through text, so the escaping and parsing of the attributes are covered too.
    ASSERT_TRUE(reread.setContent(doc.toString()));
    ZDataSymbol back;
    back.Open(reread.documentElement());
    EXPECT_FALSE(back != symbol);

    struct Case
    {
        const char* xml;
        int shape;
        uint32_t color;
    };
    // Read from a fresh symbol because the default colour depends on the shared state left by
    // earlier tests.
    const uint32_t kept = ZDataSymbol().GetColor().GetValue();
    // A usable Color child wins over RGBColor, and its missing parts count as 0, so R="16" alone
    // gives 0x100000. R="300" is out of range, which drops the child and falls back to RGBColor.
    // Unreadable attributes leave the default in place.
    const Case cases[] = {
        {"<S Shape=\"4\" RGBColor=\"255\"><Color A=\"255\" R=\"1\" G=\"2\" B=\"3\"/></S>", 4, 0xFF010203},
        {"<S RGBColor=\"255\"/>", 6, 0xFF},
        {"<S Shape=\"x\"/>", 6, kept},
        {"<S RGBColor=\"-1\"/>", 6, kept},
        {"<S RGBColor=\"7\"><Color R=\"300\"/></S>", 6, 7},
        {"<S><Color R=\"16\"/></S>", 6, 0x100000},
    };
    for (const Case& c : cases) {
        QDomDocument d;
        ASSERT_TRUE(d.setContent(QByteArray(c.xml)));
        ZDataSymbol s;
        const int index = s.GetPaletteIndex();
        s.Open(d.documentElement());
        EXPECT_EQ(s.GetShape(), c.shape) << c.xml;
        EXPECT_EQ(s.GetColor().GetValue(), c.color) << c.xml;
        // Unlike SetColor, Open keeps the palette index even when the colour changes.
        EXPECT_EQ(s.GetPaletteIndex(), index) << c.xml;
    }
}

} // namespace
