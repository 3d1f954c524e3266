/*
 * Exercises the helpers that work on a formula's raw text: finding the name before an assigning
 * "=", grading whether that name can stand unquoted, and rewriting it with quotes or without stray
 * blanks. The offsets reported by AnalyseAssignment feed the two rewriting calls, so they hold
 * just for the text they were taken from. The last test pins the bounds of small number ranges by
 * also trying the values next to them.
 */
#include "calc/language/ZCalcExpressionText.h"

#include <gtest/gtest.h>

namespace {
// Positions count bytes, and nameEnd is one past the last byte of the name. A zero in equals means
// that nothing is assigned.
struct AssignmentCase
{
    const char* text;
    std::uint32_t quoteClass;
    int equals;
    bool trimmed;
    int nameStart;
    int nameEnd;
};

TEST(CalcExpressionText, AnalyseAssignment)
{
    // In "a==b = 3" the pair at 1 and 2 is a comparison, so the lone "=" at 5 assigns and the name
    // is bytes 0 to 4. The superscript in "v\xC2\xB2=1" takes two bytes, which puts "=" at 3.
    const AssignmentCase cases[] = {
        {"", 0, 0, false, 0, 0},
        {"x+1", 0, 0, false, 0, 0},
        {"y=x+1", 0, 1, false, 0, 1},
        {"  y  = 2", 0, 5, true, 2, 3},
        {"a==b", 0, 0, false, 0, 0},
        {"a==b = 3", 2, 5, true, 0, 4},
        {"x===y=1", 2, 5, false, 0, 5},
        {"\"a+b\"=2", 0, 5, false, 0, 5},
        {"\"q\" == 1 = 2", 2, 9, true, 0, 8},
        {"my var=1", 1, 6, false, 0, 6},
        {"2x=1", 1, 2, false, 0, 2},
        {"v\xC2\xB2=1", 1, 3, false, 0, 3},
        {"t\xE2\x81\xBF=1", 1, 4, false, 0, 4},
        // Comparisons and "=" inside quoted or bracketed names do not assign.
        {"x >= 3", 0, 0, false, 0, 0},
        {"x<=3", 0, 0, false, 0, 0},
        {"a + \"b=c\"", 0, 0, false, 0, 0},
        {"2*[p=q (m)]", 0, 0, false, 0, 0},
        {"v = \"b=c\"", 0, 2, true, 0, 1},
        {"x<=3 = y", 2, 5, true, 0, 4},
        {"a[b=1", 0, 3, false, 0, 3},
        {"a[b]=1", 0, 4, false, 0, 4},
    };
    for (const AssignmentCase& c : cases) {
        // No row expects -1, so a position the call leaves unwritten fails the check.
        int equals = -1, start = -1, end = -1;
        bool trimmed = true;
        EXPECT_EQ(AnalyseAssignment(c.text, equals, trimmed, start, end), c.quoteClass) << c.text;
        EXPECT_EQ(equals, c.equals) << c.text;
        EXPECT_EQ(trimmed, c.trimmed) << c.text;
        EXPECT_EQ(start, c.nameStart) << c.text;
        EXPECT_EQ(end, c.nameEnd) << c.text;
    }
}

TEST(CalcExpressionText, ClassifyNameAsksTheParserForKnownNames)
{
    struct Case
    {
        const char* name;
        std::uint32_t quoteClass;
    };
    const Case cases[] = {
        {"speed", 0}, {" speed", 1}, {"\"a+b\"", 0},   {"\"a\"+b", 2}, {"a-b", 2},
        {"1st", 1},   {"sin", 1},    {"x\xC2\xB3", 1}, {"", 0},
    };
    // The lookup is shared state: "sin" is class 1 just while this function is installed, and 0
    // once it is taken out below.
    SetCalcNameLookup([](const std::string& name) { return name == "sin"; });
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyName(c.name), c.quoteClass) << c.name;
    SetCalcNameLookup(nullptr);
    EXPECT_EQ(ClassifyName("sin"), 0u);
}

TEST(CalcExpressionText, QuoteAndTrimRewriteTheName)
{
    const std::string text = "  my var  = 2";
    int equals = 0, start = 0, end = 0;
    bool trimmed = false;
    // Finds the name at bytes 2 to 8 and "=" at 10; the rewritten text drops the blanks on both
    // sides of the name but keeps the one after "=".
    AnalyseAssignment(text, equals, trimmed, start, end);
    EXPECT_EQ(QuoteAssignmentName(text, equals, start, end, false), "\"my var\"= 2");
    EXPECT_EQ(TrimAssignmentName(text, equals, start, end, true), "my var= 2\n");
    EXPECT_EQ(QuoteAssignmentName("=5", 0, 0, 0, true), "=5\n");
    // Bounds from elsewhere that do not fit the text leave it as it is.
    EXPECT_EQ(QuoteAssignmentName("a=1", 9, 0, 1, false), "a=1");
    // The start lies behind the end here, so nothing is cut.
    EXPECT_EQ(TrimAssignmentName("a=1", 1, 1, 0, false), "a=1");
}

TEST(CalcExpressionText, Predicates)
{
    EXPECT_TRUE(ContainsUnderscore("t_0"));
    EXPECT_FALSE(ContainsUnderscore("t0"));
    for (int type = 0; type <= 7; ++type) {
        EXPECT_EQ(IsSingleValueResultType(type), type == 1 || type == 4) << type;
        EXPECT_EQ(IsDataSetResultType(type), type == 2 || type == 5) << type;
        EXPECT_EQ(IsModelRangeResultType(type), type == 3 || type == 6) << type;
    }
    EXPECT_TRUE(IsUsableValidity(1));
    EXPECT_FALSE(IsUsableValidity(2));
    EXPECT_FALSE(IsRangeValidity(21));
    EXPECT_TRUE(IsRangeValidity(22));
    EXPECT_TRUE(IsRangeValidity(29));
    EXPECT_FALSE(IsRangeValidity(30));
    for (std::uint32_t kind = 0; kind <= 16; ++kind) {
        EXPECT_EQ(IsMeasurementSymbolKind(kind), kind >= 5 && kind <= 11) << kind;
        EXPECT_EQ(IsValueSymbolKind(kind), kind >= 2 && kind <= 4) << kind;
    }
}
} // namespace
