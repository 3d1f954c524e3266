#pragma once

#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

class QDomElement;
class ZStoredString;

// The number cell of the system: a double with a 32-bit attribute word (low byte the state, bits 8-31
// flags), packed as a 12-byte record. Empty operands propagate; comparisons use an absolute 1e-9 tolerance.
#pragma pack(push, 4)
class ZStoredValue
{
public:
    // States held in the low byte of the attribute word.
    enum State : uint32_t
    {
        StateEmpty = 0,
        StateValid = 1,
        StateText = 2,
        StateImaginary = 3
    };
    static constexpr uint32_t kStateMask = 0xFFu;
    static constexpr uint32_t kFlagMask = 0xFFFFFF00u;
    // Set when the number is the square of a negative number; Sqrt then gives the negative root.
    static constexpr uint32_t kNegativeRootFlag = 0x800u;
    // Any of these bits makes the value unusable.
    static constexpr uint32_t kUnusableMask = 0xF0000000u;
    static constexpr double kTolerance = 1e-9;
    static constexpr int kPackedSize = 12;

    ZStoredValue() = default;
    ZStoredValue(double value) : mAttribute(StateValid), mValue(value) {}
    ZStoredValue(uint32_t attribute, double value)
        : mAttribute(WithState(attribute, StateValid)), mValue(value)
    {
    }
    explicit ZStoredValue(const ZStoredString& cell);

    ZStoredValue& operator=(double value)
    {
        mValue = value;
        mAttribute = WithState(mAttribute, StateValid);
        return *this;
    }

    // A value with exactly this attribute word (any state) and double, as a record holds them.
    static ZStoredValue FromRaw(uint32_t attribute, double value)
    {
        ZStoredValue v;
        v.mAttribute = attribute;
        v.mValue = value;
        return v;
    }

    void Clear()
    {
        mAttribute = 0;
        mValue = 0.0;
    }

    double GetValue() const { return mValue; }
    uint32_t GetAttribute() const { return mAttribute; }
    void SetAttribute(uint32_t attribute) { mAttribute = attribute; }
    uint32_t GetState() const { return mAttribute & kStateMask; }
    uint32_t GetFlags() const { return mAttribute & kFlagMask; }
    bool IsEmpty() const { return GetState() == StateEmpty; }
    bool IsImaginary() const { return GetState() == StateImaginary; }
    // The double, or NaN for an imaginary value (the form converters and formatters read).
    double GetRealOrNaN() const { return IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : mValue; }

    // Two-operand arithmetic: empty when either is empty or exactly one is imaginary; flags merged.
    static ZStoredValue Add(const ZStoredValue& a, const ZStoredValue& b)
    {
        if (!Compatible(a, b)) {
            return ZStoredValue();
        }
        return FromRaw(MergedWord(a, b), a.mValue + b.mValue);
    }
    static ZStoredValue Subtract(const ZStoredValue& a, const ZStoredValue& b)
    {
        if (!Compatible(a, b)) {
            return ZStoredValue();
        }
        return FromRaw(MergedWord(a, b), a.mValue - b.mValue);
    }
    static ZStoredValue Multiply(const ZStoredValue& a, const ZStoredValue& b)
    {
        if (!Compatible(a, b)) {
            return ZStoredValue();
        }
        // i·x × i·y = −x·y, a real number.
        if (a.IsImaginary()) {
            return FromRaw(WithState(MergedWord(a, b), StateValid), -(a.mValue * b.mValue));
        }
        return FromRaw(MergedWord(a, b), a.mValue * b.mValue);
    }
    static ZStoredValue Divide(const ZStoredValue& a, const ZStoredValue& b)
    {
        if (!Compatible(a, b)) {
            return ZStoredValue();
        }
        if (a.IsImaginary()) {
            return FromRaw(WithState(MergedWord(a, b), StateValid), a.mValue / b.mValue);
        }
        return FromRaw(MergedWord(a, b), a.mValue / b.mValue);
    }

    // Arithmetic with a plain double: empty for an empty or imaginary operand, else state 1 with its flags.
    static ZStoredValue AddScalar(double x, const ZStoredValue& v) { return ScalarResult(v, x + v.mValue); }
    static ZStoredValue AddScalar(const ZStoredValue& v, double x) { return ScalarResult(v, v.mValue + x); }
    static ZStoredValue SubtractScalar(const ZStoredValue& v, double x)
    {
        return ScalarResult(v, v.mValue - x);
    }
    static ZStoredValue MultiplyByScalar(double x, const ZStoredValue& v)
    {
        return ScalarResult(v, x * v.mValue);
    }
    static ZStoredValue DivideByScalar(const ZStoredValue& v, double x)
    {
        return ScalarResult(v, v.mValue / x);
    }
    static ZStoredValue ScalarDivide(double x, const ZStoredValue& v)
    {
        return ScalarResult(v, x / v.mValue);
    }
    static ZStoredValue Negate(const ZStoredValue& v) { return ScalarResult(v, -v.mValue); }

    // In place with a double: only a present, real value changes; the attribute word stays.
    void AddInPlace(double x)
    {
        if (IsPresentReal()) {
            mValue += x;
        }
    }
    void SubtractInPlace(double x)
    {
        if (IsPresentReal()) {
            mValue -= x;
        }
    }
    void MultiplyInPlace(double x)
    {
        if (IsPresentReal()) {
            mValue *= x;
        }
    }
    void DivideInPlace(double x)
    {
        if (IsPresentReal()) {
            mValue /= x;
        }
    }
    void AddAssign(const ZStoredValue& b)
    {
        if (IsEmpty()) {
            return;
        }
        if (b.IsEmpty()) {
            Clear();
            return;
        }
        if (IsImaginary() == b.IsImaginary()) {
            mAttribute |= b.GetFlags();
            mValue += b.mValue;
        }
    }

    // The union of both operands' flags, with the state byte cleared.
    static uint32_t MergeAttributes(const ZStoredValue& a, const ZStoredValue& b)
    {
        return (a.mAttribute | b.mAttribute) & kFlagMask;
    }

    // Once both are usable the earlier columns of the table (empty, imaginary) cannot apply; a NaN
    // difference fails every test below, as an unusable operand must.
    bool operator==(const ZStoredValue& b) const
    {
        return (IsEmpty() && b.IsEmpty()) ||
               (BothUsableStates(*this, b) && std::fabs(b.mValue - mValue) < kTolerance);
    }
    bool operator!=(const ZStoredValue& b) const
    {
        switch (Classify(*this, b)) {
        case Pair::BothEmpty:
        case Pair::ImaginaryDiffers:
            return false;
        case Pair::Usable:
            return !WithinTolerance(mValue, b.mValue);
        default:
            return true;
        }
    }
    bool operator<(const ZStoredValue& b) const
    {
        return BothUsableStates(*this, b) && b.mValue - mValue >= kTolerance;
    }
    bool operator>(const ZStoredValue& b) const
    {
        return BothUsableStates(*this, b) && mValue - b.mValue >= kTolerance;
    }
    bool operator<=(const ZStoredValue& b) const
    {
        return (IsEmpty() && b.IsEmpty()) || (BothUsableStates(*this, b) && b.mValue - mValue > -kTolerance);
    }
    bool operator>=(const ZStoredValue& b) const
    {
        return (IsEmpty() && b.IsEmpty()) || (BothUsableStates(*this, b) && mValue - b.mValue > -kTolerance);
    }

    // Relational and logical operators of the calculation language: 1.0 or 0.0 in a valid value
    // carrying both operands' flags.
    static ZStoredValue EqualTo(const ZStoredValue& a, const ZStoredValue& b) { return Truth(a, b, a == b); }
    static ZStoredValue NotEqualTo(const ZStoredValue& a, const ZStoredValue& b)
    {
        return Truth(a, b, a != b);
    }
    static ZStoredValue GreaterThan(const ZStoredValue& a, const ZStoredValue& b)
    {
        return Truth(a, b, a > b);
    }
    static ZStoredValue LessThan(const ZStoredValue& a, const ZStoredValue& b) { return Truth(a, b, a < b); }
    static ZStoredValue GreaterOrEqual(const ZStoredValue& a, const ZStoredValue& b)
    {
        return Truth(a, b, a >= b);
    }
    static ZStoredValue LessOrEqual(const ZStoredValue& a, const ZStoredValue& b)
    {
        return Truth(a, b, a <= b);
    }
    static ZStoredValue LogicalAnd(const ZStoredValue& a, const ZStoredValue& b)
    {
        return Logical(a, b, a.mValue != 0.0 && b.mValue != 0.0);
    }
    static ZStoredValue LogicalOr(const ZStoredValue& a, const ZStoredValue& b)
    {
        return Logical(a, b, a.mValue != 0.0 || b.mValue != 0.0);
    }
    static ZStoredValue LogicalXor(const ZStoredValue& a, const ZStoredValue& b)
    {
        return Logical(a, b, (a.mValue != 0.0) != (b.mValue != 0.0));
    }
    static ZStoredValue LogicalNot(const ZStoredValue& v)
    {
        if (v.IsEmpty()) {
            return ZStoredValue();
        }
        if (v.IsImaginary()) {
            return NoNumber(v.GetFlags());
        }
        return FromRaw(v.GetFlags() | StateValid, v.mValue == 0.0 ? 1.0 : 0.0);
    }
    static ZStoredValue Power(const ZStoredValue& a, const ZStoredValue& b)
    {
        return RealPair(a, b, std::pow(a.mValue, b.mValue));
    }
    static ZStoredValue Modulo(const ZStoredValue& a, const ZStoredValue& b)
    {
        return RealPair(a, b, std::fmod(a.mValue, b.mValue));
    }

    // Functions of one value: empty stays empty; the result keeps the operand's flags.
    static ZStoredValue Square(const ZStoredValue& v)
    {
        if (v.IsEmpty()) {
            return ZStoredValue();
        }
        const double sq = v.mValue * v.mValue;
        return FromRaw(v.GetFlags() | StateValid, v.IsImaginary() ? -sq : sq);
    }
    static ZStoredValue Cube(const ZStoredValue& v) { return RealFunction(v, std::pow(v.mValue, 3.0)); }
    static ZStoredValue Sqrt(const ZStoredValue& v)
    {
        if (v.IsEmpty()) {
            return ZStoredValue();
        }
        if (v.IsImaginary()) {
            return NoNumber(v.GetFlags());
        }
        double r = std::sqrt(std::fabs(v.mValue));
        if (v.mAttribute & kNegativeRootFlag) {
            r = -r;
        }
        return FromRaw(v.GetFlags() | (v.mValue < 0.0 ? StateImaginary : StateValid), r);
    }
    static ZStoredValue CubeRoot(const ZStoredValue& v)
    {
        constexpr double kThird = 0.3333333333333333;
        const double x = v.mValue;
        return RealFunction(v, x < 0.0 ? -std::pow(std::fabs(x), kThird) : std::pow(x, kThird));
    }
    static ZStoredValue Exp(const ZStoredValue& v) { return RealFunction(v, std::exp(v.mValue)); }
    static ZStoredValue Ln(const ZStoredValue& v)
    {
        if (!v.IsEmpty() && !v.IsImaginary() && v.mValue < 0.0) {
            return NoNumber(v.GetFlags());
        }
        return RealFunction(v, std::log(v.mValue));
    }

    // The attributes "Value" (shortest round-trip text) and "Attribute" (decimal) of an XML element.
    void Save(QDomElement& element) const;
    // Absent attributes read as 0, so a missing element gives an empty value; an unreadable one, too.
    void Open(const QDomElement& element);

    // Packed records. The record size is process-wide; anything but the packed size is refused.
    static void SetRecordSize(int size);
    static int GetRecordSize() { return sRecordSize; }
    static int WriteRecord(const ZStoredValue& value, void* destination)
    {
        std::memcpy(destination, &value, static_cast<size_t>(sRecordSize));
        return sRecordSize;
    }
    static int ReadRecord(ZStoredValue& destination, const void* source, double offset)
    {
        std::memcpy(&destination, source, static_cast<size_t>(sRecordSize));
        destination.mValue += offset;
        return sRecordSize;
    }
    static int WriteValueRecord(void* destination, double value, uint32_t attribute)
    {
        const ZStoredValue v(attribute, value);
        std::memcpy(destination, &v, kPackedSize);
        return kPackedSize;
    }

private:
    enum class Pair
    {
        BothEmpty,
        OneEmpty,
        ImaginaryDiffers,
        NotUsable,
        Usable
    };

    static constexpr uint32_t WithState(uint32_t word, uint32_t state)
    {
        return (word & ~kStateMask) | state;
    }
    static bool WithinTolerance(double a, double b) { return std::fabs(b - a) < kTolerance; }
    bool IsPresentReal() const { return !IsEmpty() && !IsImaginary(); }
    bool IsUsable() const { return !std::isnan(mValue) && HasUsableState(); }
    // Usable but for the NaN test: present, real, no unusable flag.
    bool HasUsableState() const { return IsPresentReal() && (mAttribute & kUnusableMask) == 0; }
    static bool BothUsableStates(const ZStoredValue& a, const ZStoredValue& b)
    {
        return a.HasUsableState() && b.HasUsableState();
    }

    // The comparison table's columns, taken left to right.
    static Pair Classify(const ZStoredValue& a, const ZStoredValue& b)
    {
        if (a.IsEmpty() || b.IsEmpty()) {
            return a.IsEmpty() && b.IsEmpty() ? Pair::BothEmpty : Pair::OneEmpty;
        }
        if (a.IsImaginary() != b.IsImaginary()) {
            return Pair::ImaginaryDiffers;
        }
        return a.IsUsable() && b.IsUsable() ? Pair::Usable : Pair::NotUsable;
    }
    static bool Compatible(const ZStoredValue& a, const ZStoredValue& b)
    {
        return !a.IsEmpty() && !b.IsEmpty() && a.IsImaginary() == b.IsImaginary();
    }
    static uint32_t MergedWord(const ZStoredValue& a, const ZStoredValue& b)
    {
        return (b.mAttribute & kFlagMask) | a.mAttribute;
    }
    static ZStoredValue ScalarResult(const ZStoredValue& v, double result)
    {
        if (!v.IsPresentReal()) {
            return ZStoredValue();
        }
        return FromRaw(v.GetFlags() | StateValid, result);
    }
    static ZStoredValue Truth(const ZStoredValue& a, const ZStoredValue& b, bool truth)
    {
        return FromRaw(MergeAttributes(a, b) | StateValid, truth ? 1.0 : 0.0);
    }
    static ZStoredValue Logical(const ZStoredValue& a, const ZStoredValue& b, bool truth)
    {
        return RealPair(a, b, truth ? 1.0 : 0.0);
    }
    // Empty when either is empty, no number when either is imaginary, else the result in state 1.
    static ZStoredValue RealPair(const ZStoredValue& a, const ZStoredValue& b, double result)
    {
        if (a.IsEmpty() || b.IsEmpty()) {
            return ZStoredValue();
        }
        if (a.IsImaginary() || b.IsImaginary()) {
            return NoNumber(MergeAttributes(a, b));
        }
        return FromRaw(MergeAttributes(a, b) | StateValid, result);
    }
    // State 0 with NaN: the operation has no number to give.
    static ZStoredValue NoNumber(uint32_t flags)
    {
        return FromRaw(flags & kFlagMask, std::numeric_limits<double>::quiet_NaN());
    }
    static ZStoredValue RealFunction(const ZStoredValue& v, double result)
    {
        if (v.IsEmpty()) {
            return ZStoredValue();
        }
        if (v.IsImaginary()) {
            return NoNumber(v.GetFlags());
        }
        return FromRaw(v.GetFlags() | StateValid, result);
    }

    static int sRecordSize;

    uint32_t mAttribute = 0;
    double mValue = 0.0;

    friend bool IsValidDataValue(const ZStoredValue& v);
};
#pragma pack(pop)

static_assert(sizeof(ZStoredValue) == ZStoredValue::kPackedSize, "the record is 12 bytes with no gap");
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the packed record is little-endian");

// A usable number: not NaN, neither empty nor imaginary, no bit of 0xF0000000.
inline bool IsValidDataValue(const ZStoredValue& v)
{
    return v.IsUsable();
}
