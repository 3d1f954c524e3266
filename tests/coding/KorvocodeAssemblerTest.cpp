// The Korvocode assembler: the bytes each kind of line emits, how symbols resolve, and the single error
// entry a faulty program gives.
#include "coding/KorvocodeAssembler.h"

#include "support/CommaDecimalLocale.h"
#include "support/LogCapture.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Holds copies of the results, because the assembler that made them is gone once Assemble returns.
// Both texts are std::string so that a failed comparison prints them readably.
struct Assembled
{
    bool ok;
    std::string code; // hex
    std::string error;
};

// Uses a new assembler for every call, so no symbol, byte or error passes from one case to the
// next. Code and error are read whether or not assembling succeeded, which lets a test look at the
// code a refused program leaves behind.
Assembled Assemble(const QString& source)
{
    KorvocodeAssembler assembler;
    const bool ok = assembler.Assemble(source);
    return {ok, assembler.GetCode().toHex().toStdString(), assembler.GetErrorText().toStdString()};
}

// A program text and what it gives: the code in hex, or the error text.
struct Case
{
    const char* name;
    const char* source;
    const char* expected;
};

TEST(KorvocodeAssemblerTest, EachLineEmitsItsBytes)
{
    // Addresses and word immediates go out low byte first. In the forward label row, jmp takes
    // bytes 0 to 2 and nop byte 3, so end is 4 and the operand reads 0400. A variable takes four
    // zero bytes where it is declared, a string one length byte and its characters. The float 1.5
    // is 0x3FC00000 and so ends in c03f; pushf 300 keeps 0x2c of 0x012c.
    const Case cases[] = {
        {"only comments and empty lines", "\n// start\n   \n  // end\n\n", ""},
        {"comment after an instruction", "add // sum", "01"},
        {"operand-less opcodes ignore further tokens", "nop\nsub 5\nexit x y", "000238"},
        {"white space around a line", "\t  ret \r", "37"},
        {"backward label", ":loop\njmp loop", "300000"},
        {"forward label", "jmp end\nnop\n:end\nexit", "3004000038"},
        {"label line ignores further tokens", ":a b c\njmpt a", "310000"},
        {"variable", "#x\npush x\npop x", "000000002800002c0000"},
        {"string", "$msg 'hi there'\npusha msg", "086869207468657265330000"},
        {"empty string", "$e ''", "00"},
        {"unclosed quote gives an empty string", "$e 'abc", "00"},
        {"text after the closing quote is dropped", "$e 'ab' cd", "026162"},
        {"float immediate", "pushi 1.5", "290000c03f"},
        {"float that does not convert", "pushi one", "2900000000"},
        {"byte immediates keep their low bits", "pushf 300\npopf 7", "2a2c3407"},
        {"word immediate", "ldsp 258", "2f0201"},
        {"callx", "callx 300 2", "362c0102"},
        {"call", ":f\nret\ncall f 3", "37350000 03"},
        {"redefined label takes the later address", ":a\nnop\n:a\njmpf a", "00320100"},
        {"case-sensitive symbols", ":A\nnop\n:a\njmp a\njmp A", "00300100300000"},
        {"runs of spaces", "callx   1    2", "36010002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString expected = QString::fromLatin1(c.expected);
        // Spaces in an expected text only separate its parts for the reader, as in the call row;
        // toHex writes none, so they have to go before the comparison.
        expected.remove(QLatin1Char(' '));
        const Assembled result = Assemble(QString::fromLatin1(c.source));
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.code, expected.toStdString());
        EXPECT_EQ(result.error, "");
    }
}

TEST(KorvocodeAssemblerTest, EveryOpcodeHasItsCode)
{
    // The position in this list is the byte expected for the name: push stands at 40, which is the
    // 28 seen in the variable row above. An empty string marks a code without a name, so inserting
    // or removing an entry shifts every code after it.
    const QStringList names = {"nop",   "add",  "sub",  "mul",  "div",  "mod",   "pow",   "",      "randi",
                               "limit", "neg",  "sqrt", "log",  "ln",   "exp",   "pow10", "sin",   "cos",
                               "tan",   "asin", "acos", "atan", "abs",  "sign",  "round", "rndup", "rnddn",
                               "rand",  "and",  "or",   "not",  "",     "iseq",  "isne",  "islt",  "isgt",
                               "isle",  "isge", "",     "",     "push", "pushi", "pushf", "pusht", "pop",
                               "popt",  "dup",  "ldsp", "jmp",  "jmpt", "jmpf",  "pusha", "popf",  "call",
                               "callx", "ret",  "exit"};
    int assigned = 0;
    for (int code = 0; code < names.size(); ++code) {
        if (names[code].isEmpty()) {
            continue;
        }
        ++assigned;
        SCOPED_TRACE(names[code].toStdString());
        // One line shape suits every opcode: the label s gives a reference that resolves to
        // address 0, the 1 serves as a link count, and opcodes that need neither ignore the rest.
        // The label emits nothing, so byte 0 is the opcode itself.
        const Assembled result = Assemble(QStringLiteral(":s\n") + names[code] + QStringLiteral(" s 1"));
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(static_cast<int>(QByteArray::fromHex(QByteArray::fromStdString(result.code)).at(0)), code);
    }
    // The list has 57 places and four of them are empty. The count notices a name that was blanked
    // by mistake, which the loop would silently skip.
    EXPECT_EQ(assigned, 53);
}

TEST(KorvocodeAssemblerTest, AFaultyProgramGivesOneErrorEntry)
{
    const Case cases[] = {
        {"checked line", "nop\n  nop //! check  \nexit", "nop //! check(1): \n"},
        {"opcode names are case-sensitive", "PUSH x", "PUSH x(0): Unrecognized opcode \n"},
        {"unassigned word", "\n\nfoo // bar", "foo(2): Unrecognized opcode \n"},
        {"string without text", "$s", "$s(0): Unrecognized opcode \n"},
        {"string of one character", "$s x", "$s x(0): Unrecognized opcode \n"},
        {"pushi without immediate", "pushi", "pushi(0): Missing immediate\n"},
        {"pushf without immediate", "pushf", "pushf(0): Missing immediate\n"},
        {"popf without immediate", "popf", "popf(0): Missing immediate\n"},
        {"ldsp without immediate", "ldsp", "ldsp(0): Missing immediate\n"},
        {"callx without immediate", "callx", "callx(0): Missing immediate\n"},
        {"callx without link count", "callx 3", "callx 3(0): Missing link count\n"},
        {"call without link count", "nop\ncall f", "call f(1): Missing link count\n"},
        {"call without reference", "call", "call(0): Missing reference\n"},
        {"push without reference", "push", "push(0): Missing reference\n"},
        {"unresolved reference", "nop\njmp nowhere", "nowhere(2): Unresolved reference\n"},
        {"first unresolved reference", "push b\npush a\n:b", "a(4): Unresolved reference\n"},
        {"percent signs stay as written", "%1 %2", "%1 %2(0): Unrecognized opcode \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and before assembling, so the entry looked for below can only
        // come from this program.
        const LogCapture log;
        const Assembled result = Assemble(QString::fromLatin1(c.source));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.expected);
        // The debug log gets the entry as it is, without its line feed.
        const std::string entry(c.expected, std::strlen(c.expected) - 1);
        EXPECT_TRUE(log.Lines().contains(QString::fromStdString(entry)))
            << log.Lines().join('|').toStdString();
    }
}

// The string's length byte and the upload's 16-bit length and addresses cannot hold more: such a
// program is refused instead of being cut to fit.
TEST(KorvocodeAssemblerTest, WhatDoesNotFitTheDeviceIsRefused)
{
    const LogCapture quiet; // a debug line for every line of the long programs
    const QString longest(KorvocodeAssembler::kMaxStringLength, QLatin1Char('a'));
    const Assembled fits = Assemble(QStringLiteral("$s '%1'").arg(longest));
    ASSERT_TRUE(fits.ok) << fits.error;
    // The length byte and 255 characters make 256 bytes, at two hex digits each. The length byte
    // is then ff, the most it can hold, and 61 is the first a.
    EXPECT_EQ(fits.code.size(), 2u * 256u);
    EXPECT_EQ(fits.code.substr(0, 4), "ff61");

    const QString tooLong = longest + QLatin1Char('b');
    const Assembled refused = Assemble(QStringLiteral("nop\n$s '%1'\nexit").arg(tooLong));
    EXPECT_FALSE(refused.ok);
    // The byte of the nop before the string is kept, while neither the string nor the exit after
    // it adds anything: assembling ends at the faulty line.
    EXPECT_EQ(refused.code, "00");
    EXPECT_EQ(refused.error,
              QStringLiteral("$s '%1'(1): String longer than 255 characters\n").arg(tooLong).toStdString());

    // 16383 variables are 65532 bytes; three more one-byte instructions fit, the fourth does not.
    QString program = QStringLiteral("#v\n").repeated(16383) + QStringLiteral("nop\nnop\nnop\n");
    const Assembled full = Assemble(program);
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.code.size(), 2u * 65535u);

    const Assembled over = Assemble(program + QStringLiteral("exit\n"));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "exit(16386): Program longer than 65535 bytes\n");
}

// Immediates are machine numbers: a decimal comma in the C locale changes nothing.
TEST(KorvocodeAssemblerTest, FloatsReadTheSameUnderACommaLocale)
{
    const CommaDecimalLocale comma;
    // Without an active comma locale the test would pass and prove nothing, so it stops here
    // instead.
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    // The second line has to fail to convert and give four zero bytes. If the conversion followed
    // the locale, 1,5 would give the bytes of 1.5 and the first line would be the one that goes
    // wrong.
    const Assembled result = Assemble(QStringLiteral("pushi 1.5\npushi 1,5"));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.code, "290000c03f2900000000");
}

// An assembler is made for one text; a second text on the same object starts from nothing.
TEST(KorvocodeAssemblerTest, ASecondAssemblyStartsAfresh)
{
    KorvocodeAssembler assembler;
    ASSERT_FALSE(assembler.Assemble(QStringLiteral("bad")));
    // Leaves a pending reference to the very symbol the third text defines. Code bytes left over
    // from here would also move that label away from address 0 and show in the final comparison.
    ASSERT_FALSE(assembler.Assemble(QStringLiteral("jmp a")));
    EXPECT_TRUE(assembler.Assemble(QStringLiteral(":a\njmp a")));
    EXPECT_EQ(assembler.GetCode().toHex().toStdString(), "300000");
    EXPECT_EQ(assembler.GetErrorText(), QString());
}

} // namespace
