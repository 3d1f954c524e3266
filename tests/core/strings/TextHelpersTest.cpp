/*
 * Pins down by example the small text and path helpers: date patterns, font sizes, identifiers,
 * separators and file names. The tests need no fixture and pass their input directly. Some helpers
 * write their result through a reference, so the tests reset or preset that variable between calls
 * to show what the helper itself wrote.
 */
#include "core/strings/PathHelpers.h"
#include "core/strings/TextHelpers.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(TextHelpersTest, BuildDateFormat)
{
    // The flags ask, in order, for a two-digit day, a two-digit month and a four-digit year. Each
    // underscore becomes the separator.
    EXPECT_EQ(BuildDateFormat("M_D_Y", "/", false, true, false), "MM/d/yy");
    // An unknown letter adds nothing, but the underscores on both sides still count, hence the
    // double dash.
    EXPECT_EQ(BuildDateFormat("D_X_Y", "-", true, true, true), "dd--yyyy");
    EXPECT_EQ(BuildDateFormat("Y_M_D", ".", true, false, true), "yyyy.M.dd");
    EXPECT_EQ(BuildDateFormat("", "/", true, true, true), "");
    EXPECT_EQ(BuildDateFormat("D__M", "/", false, false, false), "d//M");
}

TEST(TextHelpersTest, FontSizesToPixels)
{
    QString style = "p{font-size:12pt;} h1{font-size:7.5pt;color:red} x{font-size:pt;}";
    ConvertFontSizesToPixels(style, 96);
    // Pixels are points * dpi / 72: 12 * 96 / 72 = 16 and 7.5 * 96 / 72 = 10. A size without a
    // number becomes 0.
    EXPECT_EQ(style, "p{font-size:16px;} h1{font-size:10px;color:red} x{font-size:0px;}");
    QString unchanged = "font-size:12pt;";
    ConvertFontSizesToPixels(unchanged, 72);
    // At 72 dpi a point equals a pixel, and the text keeps its pt unit.
    EXPECT_EQ(unchanged, "font-size:12pt;");
    QString twice = "font-size:12pt;font-size:12pt;";
    ConvertFontSizesToPixels(twice, 144);
    EXPECT_EQ(twice, "font-size:24px;font-size:24px;");
}

TEST(TextHelpersTest, DigitsAndCharacters)
{
    EXPECT_TRUE(ContainsDigit("abc1"));
    // U+0661 is a digit in Unicode, but only the ASCII digits count here.
    EXPECT_FALSE(ContainsDigit(QString("abc") + QChar(0x0661)));
    EXPECT_TRUE(ContainsAnyOf("a,b", ";,"));
    EXPECT_FALSE(ContainsAnyOf("ab", ";,"));
    EXPECT_FALSE(ContainsAnyOf("ab", ""));
    // Three UTF-16 units of two bytes each, with no terminator counted.
    EXPECT_EQ(GetStringByteSize("abc"), 6);
}

TEST(TextHelpersTest, Identifiers)
{
    QString result;
    // True means that something was removed. The leading digit goes, while the one after the
    // underscore may stay.
    EXPECT_TRUE(SanitizeIdentifier("2x_1", result));
    EXPECT_EQ(result, "x_1");
    const QString subscripted = QString("a") + QChar(0x1D62) + "." + "b" + QChar(0x2081);
    result.clear();
    EXPECT_FALSE(SanitizeIdentifier(subscripted, result));
    // The result is filled even when nothing had to change.
    EXPECT_EQ(result, subscripted);
    result.clear();
    EXPECT_TRUE(SanitizeIdentifier("a b-c", result));
    EXPECT_EQ(result, "abc");
    result = "kept";
    EXPECT_FALSE(SanitizeIdentifier("", result));
    // Empty input also replaces whatever the result held before.
    EXPECT_EQ(result, "");

    EXPECT_FALSE(IsInvalidIdentifierChar('x', true));
    EXPECT_TRUE(IsInvalidIdentifierChar('_', true));
    EXPECT_FALSE(IsInvalidIdentifierChar('_', false));
    EXPECT_TRUE(IsInvalidIdentifierChar('-', false));
    // The second argument says whether an empty identifier is acceptable.
    EXPECT_TRUE(IsInvalidIdentifier("", false));
    EXPECT_FALSE(IsInvalidIdentifier("", true));
    EXPECT_TRUE(IsInvalidIdentifier("1a", false));
    EXPECT_TRUE(IsInvalidIdentifier("a b", false));
    EXPECT_FALSE(IsInvalidIdentifier(subscripted, false));
}

TEST(PathHelpersTest, Separators)
{
    EXPECT_EQ(EnsureTrailingSeparator("/data"), "/data/");
    EXPECT_EQ(EnsureTrailingSeparator("/data/"), "/data/");
    EXPECT_EQ(EnsureTrailingSeparator("C:\\data\\"), "C:\\data\\");
    EXPECT_EQ(StripTrailingSeparators("C:/data//"), "C:/data");
    // Mixed separators are stripped together, however many there are.
    EXPECT_EQ(StripTrailingSeparators("C:\\data\\/"), "C:\\data");
    EXPECT_EQ(StripTrailingSeparators("//"), "");
}

TEST(PathHelpersTest, NamesAndExtensions)
{
    EXPECT_EQ(GetFileExtension("/a/b.txt"), ".txt");
    // The dot is looked for in the whole path, so one in a folder name yields an "extension" with
    // a slash in it.
    EXPECT_EQ(GetFileExtension("/a.d/b"), ".d/b");
    EXPECT_EQ(GetFileExtension("/a/b"), "");
    EXPECT_EQ(ExtractFileName("C:/a/b.txt", false), "b");
    EXPECT_EQ(ExtractFileName("C:/a/b.txt", true), "b.txt");
    EXPECT_EQ(ExtractFileName("b.txt", false), "");
    // Both endings go here, whereas RemoveFileExtension below cuts only the last one.
    EXPECT_EQ(ExtractFileName("/a/b.txt.txt", false), "b");
    EXPECT_EQ(ExtractFileName("/a/", true), "");
    EXPECT_EQ(RemoveFileExtension("/a/b.tar.gz"), "/a/b.tar");
    // Without an extension the result is empty, not the unchanged path.
    EXPECT_EQ(RemoveFileExtension("/a/b"), "");
}

} // namespace

TEST(PathHelpersTest, PlainFileNamesOnly)
{
    // A colon is refused only as the first character, so "C:x.json" passes and ":x" below does
    // not.
    for (const char* name : {"SoftwareUpdates.xml", "LumoraSetup 1.2.exe", "a.exe?x=1", "C:x.json"}) {
        EXPECT_TRUE(IsPlainFileName(name)) << name;
    }
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "/abs", "bad\nname", ":/qrc", ":x"}) {
        EXPECT_FALSE(IsPlainFileName(name)) << name;
    }
    // Built from pieces because a plain literal would end at the zero character.
    EXPECT_FALSE(IsPlainFileName(QString("a") + QChar(0) + "b"));
    EXPECT_FALSE(IsPlainFileName(QString(256, QChar('x'))));
    // The file system counts UTF-8 bytes: 128 two-byte letters are 128 UTF-16 units but 256 bytes.
    EXPECT_TRUE(IsPlainFileName(QString(255, QChar('x'))));
    // 127 letters of two bytes plus one of a single byte make exactly 255, the longest name
    // accepted.
    EXPECT_TRUE(IsPlainFileName(QString(127, QChar(0xe9)) + "x"));
    EXPECT_FALSE(IsPlainFileName(QString(128, QChar(0xe9))));
    // This character takes three bytes in UTF-8, so 86 of them make 258.
    EXPECT_FALSE(IsPlainFileName(QString(86, QChar(0x6f22))));
}
