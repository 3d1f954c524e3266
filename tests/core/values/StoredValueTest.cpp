/*
 * Fixes the arithmetic, comparison and storage rules of a double that carries an attribute word.
 * The low bits of the word give the state (empty, real or imaginary) and the higher bits are
 * flags, which most operations merge from their operands. Nearly all tests are tables whose rows
 * go through ExpectValue, so that word and number are checked together. That matters because some
 * failures show only in the number, as NaN beside an empty state. The last tests cover the
 * usability check and the packed 12-byte record.
 */
#include "core/values/ZStoredValue.h"
#include "support/NaN.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// States in the low bits of the attribute word. The tests OR them with flags such as 0x200 or
// 0x400.
constexpr uint32_t kEmpty = 0;
constexpr uint32_t kReal = 1;
constexpr uint32_t kImag = 3;
const double kInf = std::numeric_limits<double>::infinity();

ZStoredValue V(uint32_t word, double v)
{
    // FromRaw takes the word as it is, so any state can be built; the constructor with word and
    // double would turn every state into 1.
    return ZStoredValue::FromRaw(word, v);
}
const ZStoredValue kNone;

// Expected result: attribute word and double (NaN matches NaN).
void ExpectValue(const ZStoredValue& got, uint32_t word, double value, const std::string& what)
{
    EXPECT_EQ(got.GetAttribute(), word) << what;
    // NaN is unequal to itself, so it needs its own branch; an equality check would fail on a
    // correct result.
    if (std::isnan(value)) {
        EXPECT_TRUE(std::isnan(got.GetValue())) << what << " gave " << got.GetValue();
    } else {
        EXPECT_DOUBLE_EQ(got.GetValue(), value) << what;
    }
}

using Binary = std::function<ZStoredValue(const ZStoredValue&, const ZStoredValue&)>;

// One row for an operation on two values: the operands, then the attribute word and number
// expected. Plain doubles in the tables become real values without flags.
struct BinaryCase
{
    const char* name;
    Binary op;
    ZStoredValue a;
    ZStoredValue b;
    uint32_t word;
    double value;
};

TEST(StoredValue, ConstructionAndAssignment)
{
    ExpectValue(ZStoredValue(), kEmpty, 0.0, "default");
    ExpectValue(ZStoredValue(2.5), kReal, 2.5, "double");
    // Only the state is replaced, 3 by 1; the flags 0x1200 stay.
    ExpectValue(ZStoredValue(0x1203u, 2.5), 0x1201u, 2.5, "word and double forces state 1");
    ZStoredValue v = V(0x400 | kEmpty, 0.0);
    v = 7.0;
    ExpectValue(v, 0x401, 7.0, "assigning a double keeps the flags");
    // Unlike an assignment, Clear also removes the flags.
    v.Clear();
    ExpectValue(v, kEmpty, 0.0, "clear");
}

TEST(StoredValue, TwoOperandArithmetic)
{
    // An empty operand, or a real one beside an imaginary one, gives an empty result with 0.0. Two
    // imaginary operands follow i * i = -1: 2i * 3i is -6 and real, and 6i / 3i is 2 and real,
    // while sums stay imaginary. Flags are OR-ed, so 0x800 and 0x200 with a real result make
    // 0xA01.
    const BinaryCase cases[] = {
        {"add", ZStoredValue::Add, 2.0, 3.0, kReal, 5.0},
        {"subtract", ZStoredValue::Subtract, 2.0, 3.0, kReal, -1.0},
        {"multiply", ZStoredValue::Multiply, 2.0, 3.0, kReal, 6.0},
        {"divide", ZStoredValue::Divide, 6.0, 3.0, kReal, 2.0},
        {"divide by zero is not tested", ZStoredValue::Divide, 1.0, 0.0, kReal, kInf},
        {"add empty left", ZStoredValue::Add, kNone, 3.0, kEmpty, 0.0},
        {"add empty right", ZStoredValue::Add, 2.0, kNone, kEmpty, 0.0},
        {"real plus imaginary", ZStoredValue::Add, 4.0, V(kImag, 4.0), kEmpty, 0.0},
        {"real times imaginary", ZStoredValue::Multiply, 4.0, V(kImag, 4.0), kEmpty, 0.0},
        {"imaginary sum stays imaginary", ZStoredValue::Add, V(kImag, 2.0), V(kImag, 3.0), kImag, 5.0},
        {"imaginary difference", ZStoredValue::Subtract, V(kImag, 2.0), V(kImag, 3.0), kImag, -1.0},
        {"imaginary product is real and negated", ZStoredValue::Multiply, V(kImag, 2.0), V(kImag, 3.0), kReal,
         -6.0},
        {"imaginary quotient is real", ZStoredValue::Divide, V(kImag, 6.0), V(kImag, 3.0), kReal, 2.0},
        {"flags of both merge", ZStoredValue::Add, V(0x200 | kReal, 1.0), V(0x400 | kReal, 1.0), 0x601, 2.0},
        {"subtract merges flags too", ZStoredValue::Subtract, V(0x200 | kReal, 1.0),
         V(0x10000400 | kReal, 1.0), 0x10000601, 0.0},
        {"imaginary product keeps flags", ZStoredValue::Multiply, V(0x800 | kImag, 2.0),
         V(0x200 | kImag, 3.0), 0xA01, -6.0},
    };
    for (const BinaryCase& c : cases) {
        ExpectValue(c.op(c.a, c.b), c.word, c.value, c.name);
    }
}

TEST(StoredValue, ScalarArithmeticAndInPlace)
{
    const ZStoredValue flagged = V(0x400 | kReal, 8.0);
    ExpectValue(ZStoredValue::AddScalar(1.0, flagged), 0x401, 9.0, "x + v");
    ExpectValue(ZStoredValue::AddScalar(flagged, 1.0), 0x401, 9.0, "v + x");
    ExpectValue(ZStoredValue::SubtractScalar(flagged, 1.0), 0x401, 7.0, "v - x");
    ExpectValue(ZStoredValue::MultiplyByScalar(2.0, flagged), 0x401, 16.0, "x * v");
    ExpectValue(ZStoredValue::DivideByScalar(flagged, 2.0), 0x401, 4.0, "v / x");
    ExpectValue(ZStoredValue::ScalarDivide(2.0, flagged), 0x401, 0.25, "x / v");
    ExpectValue(ZStoredValue::Negate(flagged), 0x401, -8.0, "-v");
    // The static forms turn an empty or imaginary operand into an empty result, while the in-place
    // forms below leave such a value as it is.
    ExpectValue(ZStoredValue::AddScalar(1.0, kNone), kEmpty, 0.0, "empty operand");
    ExpectValue(ZStoredValue::Negate(V(kImag, 2.0)), kEmpty, 0.0, "imaginary operand");

    ZStoredValue v = flagged;
    v.AddInPlace(2.0);
    v.MultiplyInPlace(3.0);
    v.SubtractInPlace(1.0);
    // The steps run on one value: (8 + 2) * 3 - 1 is 29, and dividing by 29 gives exactly 1.
    v.DivideInPlace(29.0);
    ExpectValue(v, 0x401, 1.0, "in place keeps the word");
    ZStoredValue imag = V(kImag, 2.0);
    imag.AddInPlace(1.0);
    ExpectValue(imag, kImag, 2.0, "imaginary unchanged in place");
    ZStoredValue none;
    none.AddInPlace(1.0);
    ExpectValue(none, kEmpty, 0.0, "empty unchanged in place");
}

TEST(StoredValue, AddAssign)
{
    ZStoredValue a = V(0x200 | kReal, 1.0);
    a.AddAssign(V(0x400 | kReal, 2.0));
    ExpectValue(a, 0x601, 3.0, "flags of b OR-ed in");
    // Add would give an empty result for this pair, but AddAssign skips the operation and keeps
    // number and flags. Replacing one by the other changes the outcome.
    a.AddAssign(V(kImag, 2.0));
    ExpectValue(a, 0x601, 3.0, "imaginary states differ: unchanged");
    // An empty right side wipes the value completely, flags included.
    a.AddAssign(kNone);
    ExpectValue(a, kEmpty, 0.0, "adding an empty value empties");
    ZStoredValue none;
    none.AddAssign(5.0);
    ExpectValue(none, kEmpty, 0.0, "an empty value stays empty");
    // The merged word has its state bits cleared, 0x10000603 becoming 0x10000600, so a caller has
    // to add the state itself.
    EXPECT_EQ(ZStoredValue::MergeAttributes(V(0x203, 1.0), V(0x10000401, 1.0)), 0x10000600u);
}

// All six outcomes are listed because they do not follow from each other: for a real and an
// imaginary value even == and != are both false.
struct CompareCase
{
    const char* name;
    ZStoredValue a;
    ZStoredValue b;
    bool eq, ne, lt, gt, le, ge;
};

TEST(StoredValue, ComparisonsAtTolerance)
{
    const ZStoredValue unusable = V(0x10000000 | kReal, 1.0);
    // Two empty values are equal, but two identical imaginary values or NaNs are not, since
    // neither is usable for comparing. The tolerance is absolute: a gap of 5e-10 counts as equal
    // and one of 2e-9 does not, at 1 as well as at 1e6. Within it < and > are false while <= and
    // >= are true.
    const CompareCase cases[] = {
        {"both empty", kNone, kNone, true, false, false, false, true, true},
        {"one empty", kNone, 1.0, false, true, false, false, false, false},
        {"real and imaginary", 4.0, V(kImag, 4.0), false, false, false, false, false, false},
        {"imaginary and empty", V(kImag, 4.0), kNone, false, true, false, false, false, false},
        {"two imaginary are not usable", V(kImag, 2.0), V(kImag, 2.0), false, true, false, false, false,
         false},
        {"within 5e-10", 1.0, 1.0 + 5e-10, true, false, false, false, true, true},
        {"2e-9 apart", 1.0, 1.0 + 2e-9, false, true, true, false, true, false},
        {"absolute near 1e6", 1e6, 1e6 + 2e-9, false, true, true, false, true, false},
        {"within 5e-10 near 1e6", 1e6, 1e6 + 5e-10, true, false, false, false, true, true},
        {"2e-9 apart reversed", 1.0 + 2e-9, 1.0, false, true, false, true, false, true},
        {"flag 0x10000000 is unusable", unusable, 1.0, false, true, false, false, false, false},
        {"NaN is unusable", kNaN, kNaN, false, true, false, false, false, false},
        {"clearly less", 1.0, 2.0, false, true, true, false, true, false},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(c.a == c.b, c.eq) << c.name << " ==";
        EXPECT_EQ(c.a != c.b, c.ne) << c.name << " !=";
        EXPECT_EQ(c.a < c.b, c.lt) << c.name << " <";
        EXPECT_EQ(c.a > c.b, c.gt) << c.name << " >";
        EXPECT_EQ(c.a <= c.b, c.le) << c.name << " <=";
        EXPECT_EQ(c.a >= c.b, c.ge) << c.name << " >=";
        // The static forms return the answer as a real 1 or 0 with the flags of both operands. The
        // state is real even when both operands are empty, so the answer itself is not empty.
        ExpectValue(ZStoredValue::EqualTo(c.a, c.b), ZStoredValue::MergeAttributes(c.a, c.b) | kReal,
                    c.eq ? 1 : 0, std::string(c.name) + " EqualTo");
        ExpectValue(ZStoredValue::LessOrEqual(c.a, c.b), ZStoredValue::MergeAttributes(c.a, c.b) | kReal,
                    c.le ? 1 : 0, std::string(c.name) + " LessOrEqual");
    }
}

TEST(StoredValue, LanguageOperators)
{
    // Comparisons always yield a real 0 or 1 here, but logic and Power do not. An empty operand
    // gives an empty result with 0.0; an imaginary one gives state 0 with NaN, and And keeps the
    // flag 0x200 in that case. NaN counts as true because it is not zero.
    const BinaryCase cases[] = {
        {"NotEqualTo both empty", ZStoredValue::NotEqualTo, kNone, kNone, kReal, 0.0},
        {"NotEqualTo one empty", ZStoredValue::NotEqualTo, kNone, 1.0, kReal, 1.0},
        {"NotEqualTo real and imaginary", ZStoredValue::NotEqualTo, 1.0, V(kImag, 1.0), kReal, 0.0},
        {"GreaterThan merges flags", ZStoredValue::GreaterThan, V(0x200 | kReal, 2.0), V(0x400 | kReal, 1.0),
         0x601, 1.0},
        {"GreaterOrEqual both empty", ZStoredValue::GreaterOrEqual, kNone, kNone, kReal, 1.0},
        {"LessThan", ZStoredValue::LessThan, 1.0, 2.0, kReal, 1.0},
        {"And with NaN counts as non-zero", ZStoredValue::LogicalAnd, kNaN, 1.0, kReal, 1.0},
        {"And with zero", ZStoredValue::LogicalAnd, 0.0, 1.0, kReal, 0.0},
        {"And with empty", ZStoredValue::LogicalAnd, kNone, 1.0, kEmpty, 0.0},
        {"And with imaginary has no number", ZStoredValue::LogicalAnd, V(0x200 | kImag, 1.0), 1.0, 0x200,
         kNaN},
        {"Or", ZStoredValue::LogicalOr, 0.0, 3.0, kReal, 1.0},
        {"Xor both set", ZStoredValue::LogicalXor, 2.0, 3.0, kReal, 0.0},
        {"Xor one set", ZStoredValue::LogicalXor, 0.0, 3.0, kReal, 1.0},
        {"Power", ZStoredValue::Power, 2.0, 10.0, kReal, 1024.0},
        {"Power with empty", ZStoredValue::Power, kNone, 2.0, kEmpty, 0.0},
        {"Power with imaginary", ZStoredValue::Power, 2.0, V(kImag, 2.0), kEmpty, kNaN},
        {"Modulo", ZStoredValue::Modulo, V(0x400 | kReal, 7.5), 2.0, 0x401, 1.5},
    };
    for (const BinaryCase& c : cases) {
        ExpectValue(c.op(c.a, c.b), c.word, c.value, c.name);
    }
    ExpectValue(ZStoredValue::LogicalNot(0.0), kReal, 1.0, "not 0");
    ExpectValue(ZStoredValue::LogicalNot(kNaN), kReal, 0.0, "not NaN");
    ExpectValue(ZStoredValue::LogicalNot(kNone), kEmpty, 0.0, "not empty");
    ExpectValue(ZStoredValue::LogicalNot(V(kImag, 0.0)), kEmpty, kNaN, "not imaginary");
}

// One row for a function of a single value, with the attribute word and number expected from it.
struct UnaryCase
{
    const char* name;
    ZStoredValue (*op)(const ZStoredValue&);
    ZStoredValue v;
    uint32_t word;
    double value;
};

TEST(StoredValue, FunctionsOfOneValue)
{
    // Sqrt stores the root of -9 as 3 with the imaginary state, and the flag 0x800 selects the
    // negative root of 9. Input outside a function's domain gives state 0 with NaN, while empty
    // input gives state 0 with 0.0. Ln of 0 still counts as real, although the number is -inf.
    const UnaryCase cases[] = {
        {"square", ZStoredValue::Square, V(0x400 | kReal, -3.0), 0x401, 9.0},
        {"square of imaginary 3 is -9", ZStoredValue::Square, V(kImag, 3.0), kReal, -9.0},
        {"square of empty", ZStoredValue::Square, kNone, kEmpty, 0.0},
        {"cube", ZStoredValue::Cube, -2.0, kReal, -8.0},
        {"cube of imaginary", ZStoredValue::Cube, V(kImag, 2.0), kEmpty, kNaN},
        {"sqrt of -9 is imaginary 3", ZStoredValue::Sqrt, -9.0, kImag, 3.0},
        {"sqrt of 9 with the negative-root flag", ZStoredValue::Sqrt, V(0x800 | kReal, 9.0), 0x801, -3.0},
        {"sqrt of imaginary", ZStoredValue::Sqrt, V(kImag, 9.0), kEmpty, kNaN},
        {"cube root of -8", ZStoredValue::CubeRoot, -8.0, kReal, -2.0},
        {"cube root of 27", ZStoredValue::CubeRoot, 27.0, kReal, std::pow(27.0, 0.3333333333333333)},
        {"exp", ZStoredValue::Exp, 0.0, kReal, 1.0},
        {"ln of 0 is -inf and valid", ZStoredValue::Ln, 0.0, kReal, -kInf},
        {"ln of -1 has no number", ZStoredValue::Ln, -1.0, kEmpty, kNaN},
        {"ln of empty", ZStoredValue::Ln, kNone, kEmpty, 0.0},
        {"ln of imaginary", ZStoredValue::Ln, V(kImag, 1.0), kEmpty, kNaN},
    };
    for (const UnaryCase& c : cases) {
        ExpectValue(c.op(c.v), c.word, c.value, c.name);
    }
    // The square root's inverse step: squaring a negative number and taking the root gives it back.
    const ZStoredValue root = ZStoredValue::Sqrt(-9.0);
    ExpectValue(ZStoredValue::Square(root), kReal, -9.0, "square of sqrt(-9)");
}

TEST(StoredValue, UsabilityTest)
{
    EXPECT_TRUE(IsValidDataValue(1.0));
    // All flag bits below 0x10000000 may be set without making a value unusable; the top bit used
    // at the end of this test does.
    EXPECT_TRUE(IsValidDataValue(V(0x0FFFFF01, 1.0)));
    EXPECT_FALSE(IsValidDataValue(kNone));
    EXPECT_FALSE(IsValidDataValue(V(kImag, 1.0)));
    EXPECT_FALSE(IsValidDataValue(kNaN));
    EXPECT_FALSE(IsValidDataValue(V(0x80000001, 1.0)));
}

TEST(StoredValue, PackedRecords)
{
    // A 4-byte word and an 8-byte double make 12 only without padding, and the record layout
    // checked below relies on this size.
    EXPECT_EQ(sizeof(ZStoredValue), 12u);
    EXPECT_EQ(ZStoredValue::GetRecordSize(), 12);

    unsigned char buffer[3 * 12] = {};
    const ZStoredValue v = V(0x10000401, 2.5);
    // Writing into the middle one of three records shows that the address given is used as it is.
    EXPECT_EQ(ZStoredValue::WriteRecord(v, buffer + 12), 12);
    // Attribute word at offset 0, double at offset 4, both little-endian.
    EXPECT_EQ(buffer[12], 0x01);
    EXPECT_EQ(buffer[13], 0x04);
    EXPECT_EQ(buffer[15], 0x10);
    double d = 0;
    // The double starts at byte 16 of a plain char buffer, so it is copied out rather than read
    // through a cast pointer.
    std::memcpy(&d, buffer + 16, 8);
    EXPECT_EQ(d, 2.5);

    ZStoredValue back;
    // The last argument is added to the stored number: 2.5 + 10 gives 12.5. The attribute word
    // comes back unchanged.
    EXPECT_EQ(ZStoredValue::ReadRecord(back, buffer + 12, 10.0), 12);
    ExpectValue(back, 0x10000401, 12.5, "read with offset");

    // WriteRecord keeps the word as it is, but this form forces the state to 1, so 0x203 is stored
    // as 0x201.
    EXPECT_EQ(ZStoredValue::WriteValueRecord(buffer, 4.0, 0x203), 12);
    ZStoredValue::ReadRecord(back, buffer, 0.0);
    ExpectValue(back, 0x201, 4.0, "value record forces state 1");

    // A record size other than 12 would copy past the value or drop part of it.
    ZStoredValue::SetRecordSize(0);
    ZStoredValue::SetRecordSize(16);
    // Both requests are ignored. The size belongs to the class and not to one value, so a change
    // accepted here would affect every later record.
    EXPECT_EQ(ZStoredValue::GetRecordSize(), 12);
}

} // namespace
