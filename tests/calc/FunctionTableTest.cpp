// The built-in function catalogue: its data, lookups by index, id and name, Greek letter names and the
// display names of the current language.

#include "calc/language/ZCalcFunctionTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Table = ZCalcFunctionTable;
// Lies directly above the highest id: the first test expects every id below it except 27. Loops
// over all ids can therefore use it as their bound.
constexpr std::uint32_t kNoFunction = CalcFunctionId::NoFunction;

// A null array and an empty one both become an empty string here, so tests for a missing name call
// isNull on the QByteArray itself.
std::string Str(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// The UTF-8 form of one code point of the Greek block (two bytes).
std::string Utf8(char16_t codePoint)
{
    // A single QChar is enough for these letters; 0x03B1, for example, becomes the bytes CE B1.
    return QString(QChar(codePoint)).toUtf8().toStdString();
}

TEST(FunctionTable, IdsAreUniqueAndDenseExceptTwentySeven)
{
    const Table table;
    std::set<std::uint32_t> ids;
    for (std::uint32_t index = 0; index < Table::mFunctionCount; ++index) {
        const std::uint32_t id = table.GetId(index);
        // insert reports false in its second member when the id is already in the set, which
        // exposes duplicates.
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " twice";
        // The round trip from index to id and back must end where it began, so FindIndex and the
        // order of the entries have to agree.
        EXPECT_EQ(table.FindIndex(id), index) << "id " << id;
        EXPECT_FALSE(table.GetName(index).isEmpty()) << "id " << id;
    }
    std::set<std::uint32_t> expected;
    for (std::uint32_t id = 0; id < kNoFunction; ++id) {
        // 27 is the one gap in the numbering. An id cannot simply be used as an index because of
        // it.
        if (id != 27) {
            expected.insert(id);
        }
    }
    // Comparing whole sets catches a missing id as well as an extra one. With unique ids this also
    // fixes the number of entries at kNoFunction - 1.
    EXPECT_EQ(ids, expected);
    // Ids below 27 sit at their own index, ids above it one lower.
    EXPECT_EQ(table.FindIndex(26), 26u);
    EXPECT_EQ(table.FindIndex(28), 27u);
    // One id is missing below 71, so it sits at 71 - 1 = 70.
    EXPECT_EQ(table.FindIndex(71), 70u);
}

TEST(FunctionTable, NamesAreUniqueInEveryCase)
{
    const Table table;
    std::set<std::string> spellings;
    for (std::uint32_t index = 0; index < Table::mFunctionCount; ++index) {
        // Compared in lower case because FindIdByName also accepts the lower-case form of a name.
        // Two names that differ only in capitals would make such a lookup ambiguous.
        EXPECT_TRUE(spellings.insert(Str(table.GetName(index).toLower())).second)
            << Str(table.GetName(index));
    }
}

// Every argument position and result agrees with the entry's family.
TEST(FunctionTable, ArgumentsAndResultsFitTheFamily)
{
    const Table table;
    for (std::uint32_t index = 0; index < Table::mFunctionCount; ++index) {
        const std::uint32_t id = table.GetId(index);
        const std::uint32_t kind = table.GetKind(index);
        const std::uint32_t count = table.GetArgCount(index);
        const std::uint32_t result = table.GetResultType(index);
        // Adds the id and name to each failure inside this turn of the loop, since the checks
        // below print only bare numbers.
        SCOPED_TRACE("id " + std::to_string(id) + " " + Str(table.GetName(index)));
        // An assertion that stops the test, because the loops below take this count as the number
        // of argument positions to read.
        ASSERT_LE(count, 4u);
        EXPECT_EQ(table.GetArgCountById(id), count);
        // Positions from the count up to 5 must read as 0. As the count is at most 4, at least two
        // positions past the last argument are tried for each entry.
        for (std::uint32_t position = count; position < 6; ++position) {
            EXPECT_EQ(table.GetArgType(index, position), 0u);
        }
        std::vector<std::uint32_t> types;
        for (std::uint32_t position = 0; position < count; ++position) {
            types.push_back(table.GetArgType(index, position));
            // A used position must not hold the type that means no parameter, or the argument list
            // would appear to end before its count.
            EXPECT_NE(types.back(), static_cast<std::uint32_t>(CalcArgType::NoParameter));
        }
        EXPECT_GE(result, static_cast<std::uint32_t>(CalcResultType::SingleValue));
        EXPECT_LE(result, static_cast<std::uint32_t>(CalcResultType::AsArguments));
        // Relies on the data-set kinds lying next to each other in CalcFunctionKind, from
        // DataPointWise to SingleValue. A new kind placed between them counts as a data-set kind
        // here.
        EXPECT_EQ(table.IsDataSetFunction(index),
                  kind >= CalcFunctionKind::DataPointWise && kind <= CalcFunctionKind::SingleValue);

        switch (kind) {
        case CalcFunctionKind::PointWise:
            // Random takes no arguments, so its result cannot follow them and has to be a single
            // value. It leaves the case before the general rules for point-wise functions.
            if (id == CalcFunctionId::Random) {
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(result, static_cast<std::uint32_t>(CalcResultType::SingleValue));
                break;
            }
            EXPECT_GE(count, 1u);
            EXPECT_LE(count, 2u);
            for (std::uint32_t type : types) {
                EXPECT_EQ(type, static_cast<std::uint32_t>(CalcArgType::NumberOrMeasurement));
            }
            EXPECT_EQ(result, static_cast<std::uint32_t>(CalcResultType::AsArguments));
            break;
        case CalcFunctionKind::Special:
            EXPECT_GE(id, static_cast<std::uint32_t>(CalcFunctionId::OutputSwitch));
            EXPECT_LE(id, static_cast<std::uint32_t>(CalcFunctionId::Neg));
            // Only the last argument is held to this type, since earlier ones may differ:
            // outputstate has the arguments 1, 1, 3.
            EXPECT_EQ(types.back(), static_cast<std::uint32_t>(CalcArgType::NumberOrMeasurement));
            EXPECT_EQ(result, static_cast<std::uint32_t>(CalcResultType::AsArguments));
            break;
        case CalcFunctionKind::Aggregate:
        case CalcFunctionKind::SingleValue:
            // Comparing with a one-element list checks the count and the type together. The two
            // kinds take the same argument and differ only in their result.
            EXPECT_EQ(types, std::vector<std::uint32_t>{CalcArgType::Measurement});
            EXPECT_EQ(result, kind == CalcFunctionKind::Aggregate
                                  ? static_cast<std::uint32_t>(CalcResultType::DataSet)
                                  : static_cast<std::uint32_t>(CalcResultType::SingleValue));
            break;
        default: {
            // The other data-set families: exactly one data-set argument, the rest literals or a
            // reference, and never a result that follows the arguments.
            ASSERT_GE(kind, static_cast<std::uint32_t>(CalcFunctionKind::DataPointWise));
            ASSERT_LE(kind, static_cast<std::uint32_t>(CalcFunctionKind::Smoothing));
            int dataSets = 0;
            for (std::uint32_t type : types) {
                // Counts the data-set arguments wherever they stand, because their position
                // varies: integral has its data set first, while smooth has it last.
                dataSets += type == CalcArgType::Measurement ? 1 : 0;
                EXPECT_NE(type, static_cast<std::uint32_t>(CalcArgType::Number));
                EXPECT_NE(type, static_cast<std::uint32_t>(CalcArgType::NumberOrMeasurement));
            }
            EXPECT_EQ(dataSets, 1);
            EXPECT_NE(result, static_cast<std::uint32_t>(CalcResultType::AsArguments));
        }
        }
    }
}

TEST(FunctionTable, FamiliesAndRolesOfTheIds)
{
    const Table table;
    // Runs up to and including kNoFunction, so the id that stands for no function is checked
    // together with the real ones.
    for (std::uint32_t id = 0; id <= kNoFunction; ++id) {
        const std::uint32_t index = table.FindIndex(id);
        // Written out by hand rather than asked of the table, so that a changed kind shows up as a
        // mismatch. Special functions such as outputstate, id 62, are included, as they are not
        // data-set functions either.
        const bool pointWise = id <= 33 || id == 53 || id == 54 || (id >= 60 && id <= 63);
        SCOPED_TRACE("id " + std::to_string(id));
        if (id == 27 || id == kNoFunction) {
            // An unknown id gives the index one past the last entry. That index may be passed on
            // to the other getters, which answer it neutrally, as the next check shows.
            EXPECT_EQ(index, Table::mFunctionCount);
            EXPECT_FALSE(table.IsDataSetFunction(index));
            continue;
        }
        EXPECT_EQ(table.IsDataSetFunction(index), !pointWise);
        EXPECT_EQ(Table::IsSingleValueFunctionId(id), id >= 65 && id <= 71);
        // Ids from 0 up to Power are the operators, so an entry placed among them must take two
        // arguments.
        if (id <= CalcFunctionId::Power) {
            EXPECT_EQ(table.GetArgCount(index), 2u) << "operators are binary";
        }
    }
    // Checked separately because the loop leaves this id early through continue.
    EXPECT_FALSE(Table::IsSingleValueFunctionId(kNoFunction));
    // min to sum have their single-value twins 32 ids higher, named after them.
    for (std::uint32_t id = CalcFunctionId::Min; id <= CalcFunctionId::Sum; ++id) {
        const QByteArray name = table.GetNameById(id);
        // "min" becomes "single" + "M" + "in", so the twin is "singleMin".
        const QByteArray twin = "single" + name.left(1).toUpper() + name.mid(1);
        // The distance of 32 has to hold for the whole run from Min to Sum. Inserting an id into
        // only one of the two runs breaks it.
        EXPECT_EQ(Str(table.GetNameById(id + 32)), Str(twin));
    }
}

TEST(FunctionTable, IrregularEntriesKeepTheirArguments)
{
    struct Case
    {
        // Ids, argument types and results are plain numbers in the table below, so renumbering one
        // of the enums fails this test even if the catalogue follows the change.
        std::uint32_t id;
        const char* name;
        std::uint32_t kind;
        // In call order. The length matters too, as it is the expected argument count.
        std::vector<std::uint32_t> args;
        std::uint32_t result;
    };
    const Case cases[] = {
        {19, "pow", CalcFunctionKind::PointWise, {3, 3}, 3},
        {40, "integral", CalcFunctionKind::Running, {2, 8}, 2},
        {41, "derivative", CalcFunctionKind::Running, {6, 2, 8}, 2},
        {43, "previous", CalcFunctionKind::Running, {5, 2}, 2},
        {44, "period", CalcFunctionKind::Window, {4, 4, 4, 2}, 1},
        {45, "amplitude", CalcFunctionKind::Window, {4, 4, 4, 2}, 1},
        {49, "smooth", CalcFunctionKind::Smoothing, {7, 2}, 2},
        {50, "avgfilter", CalcFunctionKind::Window, {6, 2}, 2},
        {56, "timeof", CalcFunctionKind::DataPointWise, {2}, 2},
        {59, "timeAtValue", CalcFunctionKind::Lookup, {2, 4}, 2},
        {62, "outputstate", CalcFunctionKind::Special, {1, 1, 3}, 3},
        {64, "diff", CalcFunctionKind::Running, {5, 2}, 2},
    };
    const Table table;
    for (const Case& c : cases) {
        const std::uint32_t index = table.FindIndex(c.id);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Str(table.GetName(index)), c.name);
        EXPECT_EQ(table.GetKind(index), c.kind);
        std::vector<std::uint32_t> args;
        for (std::uint32_t position = 0; position < table.GetArgCount(index); ++position) {
            args.push_back(table.GetArgType(index, position));
        }
        // Comparing the lists as a whole also catches an argument too many or too few.
        EXPECT_EQ(args, c.args);
        EXPECT_EQ(table.GetResultType(index), c.result);
    }
}

TEST(FunctionTable, BadIndexesAndIdsGiveNeutralAnswers)
{
    const Table table;
    // The first index past the end, one far beyond it, and the largest 32-bit value, which is what
    // -1 turns into when converted to unsigned.
    for (std::uint32_t index : {Table::mFunctionCount, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(table.GetId(index), kNoFunction);
        EXPECT_EQ(table.GetKind(index), 0u);
        EXPECT_EQ(table.GetArgCount(index), 0u);
        EXPECT_EQ(table.GetArgType(index, 0), 0u);
        EXPECT_EQ(table.GetResultType(index), 0u);
        // Null and not merely empty, so a caller can tell that there is no entry.
        EXPECT_TRUE(table.GetName(index).isNull());
        EXPECT_FALSE(table.IsDataSetFunction(index));
    }
    // The gap at 27 lies inside the range of ids, so a bounds check alone would not reject it.
    for (std::uint32_t id : {27u, kNoFunction, 1000u, 0xFFFFFFFFu}) {
        // FindIndex signals failure with the entry count, not with a negative value. Callers have
        // to compare against mFunctionCount.
        EXPECT_EQ(table.FindIndex(id), Table::mFunctionCount);
        EXPECT_EQ(table.GetArgCountById(id), 0u);
        EXPECT_TRUE(table.GetNameById(id).isNull());
        EXPECT_TRUE(table.GetMathMLName(id).isNull());
    }
    // pow has two arguments, so its third position is empty.
    EXPECT_EQ(table.GetArgType(table.FindIndex(CalcFunctionId::Pow), 2), 0u);
}

TEST(FunctionTable, MathMLNamesFallBackToTheTypedName)
{
    const Table table;
    // An operator may have the same text in both forms, while others such as Sqrt get a named
    // entity.
    EXPECT_EQ(Str(table.GetMathMLName(CalcFunctionId::Add)), "+");
    EXPECT_EQ(Str(table.GetMathMLName(CalcFunctionId::Equal)), "&equiv;");
    EXPECT_EQ(Str(table.GetMathMLName(CalcFunctionId::GreaterEqual)), "&GreaterEqual;");
    EXPECT_EQ(Str(table.GetMathMLName(CalcFunctionId::Sqrt)), "&Sqrt;");
    EXPECT_EQ(Str(table.GetMathMLName(CalcFunctionId::Derivative)), "&dd;");
    // No MathML text of its own, so the name as typed is returned, with its capital kept.
    EXPECT_EQ(Str(table.GetMathMLName(CalcFunctionId::SingleSum)), "singleSum");
}

TEST(FunctionTable, NamesAreFoundAsTypedOrInLowerCase)
{
    // Pairs a typed text with the id it must give; kNoFunction marks texts that must not match.
    struct Case
    {
        const char* text;
        std::uint32_t id;
    };
    const Case cases[] = {
        {"sin", CalcFunctionId::Sin},
        {"<=", CalcFunctionId::LessEqual},
        {"^(-1)", CalcFunctionId::Reciprocal},
        {"valueAt", CalcFunctionId::ValueAt},
        {"valueat", CalcFunctionId::ValueAt},
        {"singlestddev", CalcFunctionId::SingleStddev},
        {"neg", CalcFunctionId::Neg},
        // Other capitals are not a spelling the parser knows.
        {"Sin", kNoFunction},
        {"VALUEAT", kNoFunction},
        {"valueAT", kNoFunction},
        // Prefixes, extensions and the empty text.
        {"si", kNoFunction},
        {"sinh", kNoFunction},
        {"", kNoFunction},
        {"sin ", kNoFunction},
    };
    const Table table;
    for (const Case& c : cases) {
        // The quotes in the message make an empty text or a trailing blank visible when a case
        // fails. The match is not case-insensitive: "valueAt" and "valueat" are found, but
        // "valueAT" equals neither form.
        EXPECT_EQ(table.FindIdByName(c.text), c.id) << '"' << c.text << '"';
    }
    // Every catalogue name finds its own id.
    for (std::uint32_t index = 0; index < Table::mFunctionCount; ++index) {
        // Covers the entries not listed above, and would also fail if two entries shared a name,
        // since only one id can be returned.
        EXPECT_EQ(table.FindIdByName(table.GetName(index).toStdString()), table.GetId(index));
    }
}

TEST(FunctionTable, LocalisedNamesTakeThePlaceOfTheCatalogueNames)
{
    Table table;
    // No language is chosen in a new table, and so no localised name is present either.
    EXPECT_EQ(table.mLanguageId, 0);
    EXPECT_TRUE(table.GetLocalizedNameUtf8(CalcFunctionId::Less).isNull());

    // The thin space takes three bytes in UTF-8, so the name also tests that text outside ASCII
    // comes through storage and lookup unchanged.
    const QString kleiner = QStringLiteral("kleiner\u2009als");
    table.SetLocalizedName(CalcFunctionId::Less, kleiner);
    const std::uint32_t index = table.FindIndex(CalcFunctionId::Less);
    EXPECT_EQ(table.GetNameById(CalcFunctionId::Less), kleiner.toUtf8());
    // Lookups by id and by index must both give the new name.
    EXPECT_EQ(table.GetName(index), kleiner.toUtf8());
    EXPECT_EQ(table.GetLocalizedNameUtf8(CalcFunctionId::Less), kleiner.toUtf8());
    EXPECT_EQ(table.FindIdByName(kleiner.toUtf8().toStdString()), CalcFunctionId::Less);
    // The localised name replaces the catalogue name in lookups instead of being added to it, so
    // the old spelling is no longer found.
    EXPECT_EQ(table.FindIdByName("<"), kNoFunction);
    // MathML keeps the catalogue's operator text; other entries keep their names.
    EXPECT_EQ(Str(table.GetMathMLName(CalcFunctionId::Less)), "&lt;");
    EXPECT_EQ(Str(table.GetNameById(CalcFunctionId::Greater)), ">");
    EXPECT_TRUE(table.GetLocalizedNameUtf8(CalcFunctionId::Greater).isNull());

    table.SetLocalizedName(CalcFunctionId::Less, QStringLiteral("lt"));
    // A second name for the same id overwrites the first.
    EXPECT_EQ(Str(table.GetNameById(CalcFunctionId::Less)), "lt");

    // A missing language entry arrives as an empty text: the catalogue's name shows again.
    table.SetLocalizedName(CalcFunctionId::Less, QString());
    // Clearing the name has to bring back the null answer, as for an id that never had a localised
    // name.
    EXPECT_TRUE(table.GetLocalizedNameUtf8(CalcFunctionId::Less).isNull());
    EXPECT_EQ(Str(table.GetName(index)), "<");

    // A name for an id outside the catalogue never names anything.
    table.SetLocalizedName(27, QStringLiteral("nothing"));
    // Setting a name for the gap id must be harmless: it is neither returned by id nor found by
    // its text.
    EXPECT_TRUE(table.GetNameById(27).isNull());
    EXPECT_EQ(table.FindIdByName("nothing"), kNoFunction);
}

// Names handed out are the caller's own: later names and long names leave them whole.
TEST(FunctionTable, LocalisedNamesAreOwnedCopiesOfAnyLength)
{
    Table table;
    // Each letter takes two bytes, so 200 of them give the 400 checked below.
    const QString longName = QString(QChar(0x03A3)).repeated(200); // 400 bytes of UTF-8
    table.SetLocalizedName(CalcFunctionId::Sum, longName);
    // Held across the later calls on purpose: the checks at the end compare it after the table has
    // changed.
    const QByteArray sum = table.GetNameById(CalcFunctionId::Sum);
    EXPECT_EQ(sum.size(), 400);
    EXPECT_EQ(QString::fromUtf8(sum), longName);

    table.SetLocalizedName(CalcFunctionId::Max, QStringLiteral("maximum"));
    const QByteArray max = table.GetNameById(CalcFunctionId::Max);
    // Overwrites the very entry that the held copy came from. If GetNameById returned a view into
    // the table's own storage, the next check would see the new text.
    table.SetLocalizedName(CalcFunctionId::Sum, QStringLiteral("summe"));
    EXPECT_EQ(QString::fromUtf8(sum), longName);
    EXPECT_EQ(Str(max), "maximum");
    EXPECT_EQ(Str(table.GetNameById(CalcFunctionId::Sum)), "summe");
}

TEST(FunctionTable, LanguageIdHoldsThePrimaryLanguageBelowTheSubLanguage)
{
    // The primary language fills the low 10 bits and the sub-language the 6 above: 0x01 shifted
    // left by 10 is 0x0400, and adding 0x09 gives 0x0409.
    EXPECT_EQ(Table::MakeLanguageId(0x09, 0x01), 0x0409);
    EXPECT_EQ(Table::MakeLanguageId(0x07, 0x02), 0x0807);
    EXPECT_EQ(Table::MakeLanguageId(0, 0), 0);
    // Both parts at their largest: 0x3F shifted by 10 is 0xFC00, and 0x3FF fills the rest.
    EXPECT_EQ(Table::MakeLanguageId(0x3FF, 0x3F), 0xFFFF);
    // Parts too wide for their bits (from a damaged language file) stay inside them.
    EXPECT_EQ(Table::MakeLanguageId(0x409, 0x41), 0x0409);
    // All bits of -1 are set, and only the low 10 are kept, so nothing spills into the
    // sub-language.
    EXPECT_EQ(Table::MakeLanguageId(-1, 0), 0x03FF);
}

TEST(FunctionTable, GreekLetterNamesGiveLowerOrUpperLetters)
{
    const char* names[] = {"alpha", "beta",  "gamma",  "delta",   "epsilon", "zeta", "eta",     "theta",
                           "iota",  "kappa", "lambda", "mu",      "nu",      "xi",   "omicron", "pi",
                           "rho",   "sigma", "tau",    "upsilon", "phi",     "chi",  "psi",     "omega"};
    // Fails the build when the list and the table's letter count differ, so a new letter cannot go
    // untested. The order of the names matters as well, since the expected code points are worked
    // out from it.
    static_assert(std::size(names) == Table::mGreekCount);
    // For sigma, i is 17 and the offset 18 (0x12), which gives 0x03B1 + 0x12 = 0x03C3 for the
    // small letter and 0x0391 + 0x12 = 0x03A3 for the capital.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The block's empty slot after rho (final sigma, no capital) is skipped.
        const char16_t offset = static_cast<char16_t>(i < 17 ? i : i + 1);
        std::string capitals = names[i];
        for (char& c : capitals) {
            // Plain ASCII arithmetic is enough, as the names contain only the letters a to z.
            c = static_cast<char>(c - 'a' + 'A');
        }
        std::string firstCapital = names[i];
        firstCapital[0] = static_cast<char>(firstCapital[0] - 'a' + 'A');
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(Str(Table::FindGreekLetter(names[i])), Utf8(static_cast<char16_t>(0x03B1 + offset)));
        EXPECT_EQ(Str(Table::FindGreekLetter(capitals)), Utf8(static_cast<char16_t>(0x0391 + offset)));
        // One leading capital already selects the upper-case letter, the same as a name written
        // all in capitals.
        EXPECT_EQ(Str(Table::FindGreekLetter(firstCapital)), Utf8(static_cast<char16_t>(0x0391 + offset)));
    }
    // Spelled out as literals, so these checks do not depend on the offset arithmetic above.
    EXPECT_EQ(Str(Table::FindGreekLetter("pi")), "\u03C0");
    EXPECT_EQ(Str(Table::FindGreekLetter("PI")), "\u03A0");
    EXPECT_EQ(Str(Table::FindGreekLetter("sigma")), "\u03C3");
    // Covers longer and shorter texts around real names, a trailing blank, the Greek letter
    // itself, and a stray byte above 127, which is negative where char is signed.
    for (const char* other : {"pie", "pix", "p", "", "alpha ", "\u03B1", "ALPHA\xC3"}) {
        EXPECT_TRUE(Table::FindGreekLetter(other).isNull()) << other;
    }
}

TEST(FunctionTable, AggregatesOfARunParameterBecomeTheirSingleValueTwins)
{
    // One call each: the function id, the context number, whether the argument is a run parameter,
    // and the id that must come back.
    struct Case
    {
        std::uint32_t id;
        int context;
        bool runParameter;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {CalcFunctionId::Min, 8, true, CalcFunctionId::SingleMin},
        {CalcFunctionId::Sum, 10, true, CalcFunctionId::SingleSum},
        {CalcFunctionId::StdDev, 8, true, CalcFunctionId::SingleStddev},
        {CalcFunctionId::Min, 9, true, CalcFunctionId::Min},
        {CalcFunctionId::Min, 0, true, CalcFunctionId::Min},
        {CalcFunctionId::Min, 8, false, CalcFunctionId::Min},
        {CalcFunctionId::First, 8, true, CalcFunctionId::First},
        {CalcFunctionId::Nor, 8, true, CalcFunctionId::Nor},
        {CalcFunctionId::Integral, 10, true, CalcFunctionId::Integral},
        {kNoFunction, 8, true, kNoFunction},
    };
    for (const Case& c : cases) {
        // The id changes only if all three conditions hold: it has a single-value twin, the
        // context is 8 or 10 among those tried, and the run parameter flag is set. In the other
        // cases, kNoFunction included, the id comes back as it was.
        EXPECT_EQ(Table::MapToSingleValueFunction(c.id, c.context, c.runParameter), c.expected)
            << "id " << c.id << " context " << c.context;
    }
}

} // namespace
