#include "core/xml/OutsideXml.h"

#include <gtest/gtest.h>

namespace {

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
    while (!element.isNull()) {
        ++depth;
        element = element.firstChildElement();
    }
    EXPECT_EQ(depth, kMaxOutsideXmlDepth);

    ASSERT_TRUE(ReadOutsideXml("<?xml version=\"1.0\"?>\n<r><s t=\"&amp;\">text</s><s/></r>", document));
    EXPECT_EQ(document.documentElement().firstChildElement().attribute("t"), "&");
}

TEST(OutsideXml, MalformedTextIsRefusedWithItsReason)
{
    const QByteArray cases[] = {"",     "<a>",      "<a></b>",  "<a><b></a></b>",
                                "text", "<a x=1/>", "<a/><b/>", "\xff\xfe<\x00"};
    for (const QByteArray& text : cases) {
        QDomDocument document;
        document.setContent(QByteArray("<old/>"));
        QString error;
        EXPECT_FALSE(ReadOutsideXml(text, document, &error)) << text.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("not well-formed"))) << error.toStdString();
        EXPECT_TRUE(document.documentElement().isNull());
    }
}

} // namespace
