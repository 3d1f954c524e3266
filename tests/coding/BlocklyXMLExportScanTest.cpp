// How the export finds the EUIDs a block program's fields name in its raw text.
#include "coding/BlocklyXMLExportImportHelper.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

const QUuid kA = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
const QUuid kB = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));

TEST(BlocklyXMLExportScanTest, FieldsGiveTheirBracedEuidsInTextOrder)
{
    struct Case
    {
        const char* text;
        QVector<QUuid> expected;
    };
    const Case cases[] = {
        {"<field name=\"Output Channel\">{00000000-0000-0000-0000-00000000000a}</field>", {kA}},
        // Every occurrence, repeats too; the caller skips what it already holds.
        {"<field name=\"Output Channel\">{00000000-0000-0000-0000-00000000000b}</field>"
         "<field name=\"Output Channel\">{00000000-0000-0000-0000-00000000000a}</field>"
         "<field name=\"Output Channel\">{00000000-0000-0000-0000-00000000000b}</field>",
         {kB, kA, kB}},
        // Text not starting with a brace right after the tag, and another field's name, are ignored.
        {"<field name=\"Output Channel\"> {00000000-0000-0000-0000-00000000000a}</field>"
         "<field name=\"output channel\">{00000000-0000-0000-0000-00000000000a}</field>"
         "<field name=\"Output Channels\">{00000000-0000-0000-0000-00000000000a}</field>",
         {}},
        // Braces around something else give the null EUID; an unclosed brace gives nothing.
        {"<field name=\"Output Channel\">{speed}</field>", {QUuid()}},
        {"<field name=\"Output Channel\">{00000000-0000-0000-0000-00000000000a", {}},
        // The search goes on at the closing brace, so a tag inside the braces is not seen.
        {"<field name=\"Output Channel\">{<field name=\"Output Channel\">{x}", {QUuid()}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlocklyXMLExportImportHelper::ScanField(QString::fromUtf8(c.text),
                                                          QStringLiteral("Output Channel")),
                  c.expected)
            << c.text;
    }
}

TEST(BlocklyXMLExportScanTest, AFieldNameIsMatchedAsRawEscapedText)
{
    const QString text =
        QStringLiteral("<field name=\"a&amp;b\">{00000000-0000-0000-0000-00000000000a}</field>"
                       "<field name=\"a&b\">{00000000-0000-0000-0000-00000000000b}</field>");
    EXPECT_EQ(BlocklyXMLExportImportHelper::ScanField(text, QStringLiteral("a&b")), QVector<QUuid>({kA}));
}

} // namespace
