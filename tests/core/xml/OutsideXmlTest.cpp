/*
 * Checks how ReadOutsideXml deals with text it has to refuse and text it has to accept. Text
 * nested deeper than kMaxOutsideXmlDepth or not well-formed must return false, give a reason and
 * leave a document without a root element, while text nested up to the limit must load into the
 * QDomDocument. The helper Nested builds elements to a chosen depth, so that cases sit exactly on
 * the limit or one level past it. The expected messages spell the limit as 256, so a change of the
 * constant has to be made in them too.
 */
#include "core/xml/OutsideXml.h"

#include <gtest/gtest.h>

namespace {

// Wraps inner in depth opening and depth closing tags, so the result is well-formed if inner is,
// and has depth levels plus those that inner adds. A depth of 0 gives inner alone.
QByteArray Nested(int depth, const QByteArray& inner = QByteArray())
{
    QByteArray text;
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text;
}

TEST(OutsideXml, DeepNestingIsRefusedBeforeTheDomSeesIt)
{
    // 25,000 levels in 75 KB: enough to overflow the stack of a recursive parser.
    QByteArray deep;
    for (int i = 0; i < 25000; ++i) {
        deep += "<a>";
    }
    ASSERT_LE(deep.size(), 76 * 1024);
    // The first text is never closed, so depth has to be reported rather than the missing end
    // tags. The second is the same depth properly closed, and the third is 257 levels, the
    // smallest depth refused.
    for (const QByteArray& text : {deep, Nested(25000), Nested(kMaxOutsideXmlDepth + 1)}) {
        QDomDocument document;
        QString error;
        EXPECT_FALSE(ReadOutsideXml(text, document, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("deeper than 256"))) << error.toStdString();
        EXPECT_TRUE(document.documentElement().isNull());
    }
}

TEST(OutsideXml, ReadsWellFormedTextUpToTheLimit)
{
    QDomDocument document;
    QString error;
    ASSERT_TRUE(ReadOutsideXml(Nested(kMaxOutsideXmlDepth, "text"), document, &error)) << error.toStdString();
    QDomElement element = document.documentElement();
    int depth = 0;
    // Text is not an element, so the walk ends below the innermost element and depth counts
    // elements only.
    while (!element.isNull()) {
        ++depth;
        element = element.firstChildElement();
    }
    EXPECT_EQ(depth, kMaxOutsideXmlDepth);

    // The error argument is left out here, which callers may do.
    ASSERT_TRUE(ReadOutsideXml("<?xml version=\"1.0\"?>\n<r><s t=\"&amp;\">text</s><s/></r>", document));
    EXPECT_EQ(document.documentElement().firstChildElement().attribute("t"), "&");
}

TEST(OutsideXml, MalformedTextIsRefusedWithItsReason)
{
    // The last text balances its tags, but XML forbids a raw less-than sign in an attribute value.
    const QByteArray cases[] = {"",         "<a>",      "<a></b>",       "<a><b></a></b>", "text",
                                "<a x=1/>", "<a/><b/>", "\xff\xfe<\x00", "<a x=\"</a>\"/>"};
    for (const QByteArray& text : cases) {
        QDomDocument document;
        // The document starts with content, so a refusal must also clear what was there before.
        document.setContent(QByteArray("<old/>"));
        QString error;
        EXPECT_FALSE(ReadOutsideXml(text, document, &error)) << text.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("not well-formed"))) << error.toStdString();
        EXPECT_TRUE(document.documentElement().isNull());
    }
}

TEST(OutsideXml, MarkupThatLooksLikeTagsDoesNotHideDepth)
{
    // Each prefix holds text that a byte scan could take for end or self-closing tags (or, in the
    // document type, an entity that adds an element); the elements after it nest one level too deep.
    const QByteArray closers = QByteArray("</a>").repeated(8);
    // The quoted cases put slashes, tag ends and the other kind of quote into attribute values. In
    // the ISO-2022-JP case the escape sequences switch to two-byte characters and back, so the
    // bytes between them are characters, not tags.
    const struct
    {
        QByteArray prefix;
        QByteArray inner;
    } cases[] = {
        {"<r><!-- " + closers + " -->", ""},
        {"<r><![CDATA[" + closers + "]]>", ""},
        {"<?pi " + closers + "?><r>", ""},
        {"<r x=\"/\">", ""},
        {"<r x='/>'>", ""},
        {"<r x=\"'/>\" y='\"/>'>", ""},
        {"<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><r>\x1b$B" + closers + "\x1b(B", ""},
        {"<!DOCTYPE r [<!ENTITY e \"<a>x</a>\">]><r>", "&e;"},
    };
    for (const auto& c : cases) {
        // The open r counts as one level: 1 + 256 is 257. With the entity, Nested gives 255
        // levels, and the element that the entity expands to is level 257.
        const QByteArray text =
            c.prefix + Nested(kMaxOutsideXmlDepth - (c.inner.isEmpty() ? 0 : 1), c.inner) + "</r>";
        QDomDocument document;
        QString error;
        EXPECT_FALSE(ReadOutsideXml(text, document, &error)) << text.left(80).toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("deeper than 256"))) << error.toStdString();
        EXPECT_TRUE(document.documentElement().isNull());
    }
}

TEST(OutsideXml, CommentsSectionsAndEmptyElementsAtTheLimitAreRead)
{
    const QByteArray openers = QByteArray("<a>").repeated(8);
    // The reverse risk: the openers in comments, sections and instructions and the closed sibling
    // elements add no level. A count that included them would pass 256 and refuse good text.
    const QByteArray cases[] = {
        "<!-- " + openers + " --><r>",
        "<r><![CDATA[" + openers + "]]><?pi " + openers + "?>",
        "<r x=\"a>b\"><b y='>'/>",
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<r><e/><e a=\"\xC3\xA9\"/>",
        "<!DOCTYPE r><r>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9",
    };
    for (const QByteArray& prefix : cases) {
        // 1 level for r and 255 from Nested make exactly 256.
        const QByteArray text = prefix + Nested(kMaxOutsideXmlDepth - 1) + "</r>";
        QDomDocument document;
        QString error;
        EXPECT_TRUE(ReadOutsideXml(text, document, &error))
            << text.left(80).toStdString() << error.toStdString();
        EXPECT_EQ(document.documentElement().tagName(), "r");
    }
}

} // namespace
