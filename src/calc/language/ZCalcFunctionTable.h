#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

class ZCalcNode;

// Argument types of a catalogue entry; the checks themselves belong to semantic analysis.
struct CalcArgType
{
    enum Enum : std::uint32_t
    {
        NoParameter = 0,
        Number = 1,
        Measurement = 2,
        NumberOrMeasurement = 3,
        NumberLiteral = 4,
        IntegerAtLeast1 = 5,
        IntegerAtLeast2 = 6,
        OddIntegerAtLeast5 = 7,
        MeasurementReference = 8
    };
};

// What a call yields. No entry uses 0; the accessors give it for a bad index.
struct CalcResultType
{
    enum Enum : std::uint32_t
    {
        None = 0,
        SingleValue = 1,
        DataSet = 2,
        AsArguments = 3
    };
};

// Families of the built-in functions; 2 to 9 are data-set functions, evaluated by transforms.
struct CalcFunctionKind
{
    enum Enum : std::uint32_t
    {
        Special = 0,
        PointWise = 1,
        DataPointWise = 2,
        Aggregate = 3,
        Running = 4,
        Lookup = 5,
        Change = 6,
        Window = 7,
        Smoothing = 8,
        SingleValue = 9
    };
};

// Function ids as stored in function symbols and experiment files. 27 is no function; NoFunction
// (one past the highest id) is what the id accessors give for a bad index.
struct CalcFunctionId
{
    enum Enum : std::uint32_t
    {
        Add = 0,
        Subtract = 1,
        Multiply = 2,
        Divide = 3,
        Less = 4,
        Greater = 5,
        LessEqual = 6,
        GreaterEqual = 7,
        Equal = 8,
        NotEqual = 9,
        Power = 10,
        Sin = 11,
        Cos = 12,
        Tan = 13,
        ArcSin = 14,
        ArcCos = 15,
        ArcTan = 16,
        Exp = 17,
        TenPower = 18,
        Pow = 19,
        Reciprocal = 20,
        Abs = 21,
        Square = 22,
        Ln = 23,
        Log = 24,
        Sqrt = 25,
        Factorial = 26,
        Not = 28,
        And = 29,
        Or = 30,
        Xor = 31,
        Nand = 32,
        Nor = 33,
        Min = 34,
        Max = 35,
        Avg = 36,
        StdDev = 37,
        Count = 38,
        Sum = 39,
        Integral = 40,
        Derivative = 41,
        First = 42,
        Previous = 43,
        Period = 44,
        Amplitude = 45,
        PeakAmp = 46,
        Limit = 47,
        Filter = 48,
        Smooth = 49,
        AvgFilter = 50,
        ChgFilter = 51,
        TimeFilter = 52,
        Random = 53,
        Mod = 54,
        InRange = 55,
        TimeOf = 56,
        ValueAt = 57,
        TimeAt = 58,
        TimeAtValue = 59,
        OutputSwitch = 60,
        OutputVoltage = 61,
        OutputState = 62,
        Neg = 63,
        Diff = 64,
        FinalValue = 65,
        SingleMin = 66,
        SingleMax = 67,
        SingleAvg = 68,
        SingleStddev = 69,
        SingleCount = 70,
        SingleSum = 71,
        NoFunction = 72
    };
};

// One entry of the built-in function catalogue: constant data, the same for every table.
// Names are UTF-8; an empty MathML name means the typed name is used in MathML too.
struct ZCalcFunctionInfo
{
    std::uint32_t mId;
    std::uint32_t mKind;
    std::uint32_t mArgCount;
    std::array<std::uint32_t, 4> mArgTypes;
    std::uint32_t mResultType;
    const char* mName;
    const char* mMathMLName;
};

// One Greek letter that may be typed as its ASCII name; the letters are UTF-8.
struct ZCalcGreekLetter
{
    std::uint32_t mId;
    const char* mName;
    const char* mLower;
    const char* mUpper;
};

// The catalogue of the calculation language's 71 operators and built-in functions, the Greek letter
// names, and the display names of the current language. Held by the calculation manager.
//
// Texts come back as owned UTF-8 byte arrays; a null array (isNull) means no such entry. Nothing fails
// loudly: a bad index or id gives the neutral value of each accessor.
class ZCalcFunctionTable
{
public:
    static constexpr std::uint32_t mFunctionCount = 71;
    static constexpr std::uint32_t mGreekCount = 24;

    ZCalcFunctionTable() = default;
    ZCalcFunctionTable(const ZCalcFunctionTable&) = delete;
    ZCalcFunctionTable& operator=(const ZCalcFunctionTable&) = delete;

    // Windows language id of the current language: primary language in the low 10 bits, sub-language
    // above them. Copied into every registered function symbol.
    std::uint16_t mLanguageId = 0;

    // The language id from its two parts; each part is cut to its own bits.
    static std::uint16_t MakeLanguageId(int primary, int sub);

    // By table index, 0 to mFunctionCount - 1.
    std::uint32_t GetId(std::uint32_t index) const;
    std::uint32_t GetKind(std::uint32_t index) const;
    std::uint32_t GetArgCount(std::uint32_t index) const;
    std::uint32_t GetArgType(std::uint32_t index, std::uint32_t position) const;
    std::uint32_t GetResultType(std::uint32_t index) const;
    QByteArray GetName(std::uint32_t index) const;
    bool IsDataSetFunction(std::uint32_t index) const;

    // By function id.
    std::uint32_t FindIndex(std::uint32_t id) const;
    std::uint32_t GetArgCountById(std::uint32_t id) const;
    QByteArray GetNameById(std::uint32_t id) const;
    QByteArray GetMathMLName(std::uint32_t id) const;
    static bool IsSingleValueFunctionId(std::uint32_t id);

    // The id of a typed function name: the current name byte for byte, or its ASCII lower-case form
    // (the spellings the parser registers); NoFunction for any other text.
    std::uint32_t FindIdByName(std::string_view name) const;

    // Display names of the current language; they take the place of the catalogue's names everywhere
    // except in MathML. An empty name removes the entry, so the catalogue's name shows again.
    void SetLocalizedName(int id, const QString& name);
    QByteArray GetLocalizedNameUtf8(int id) const;

    // The letter for a typed Greek letter name: lower case for the name as listed, upper case for the
    // name in any other ASCII case; null for any other text.
    static QByteArray FindGreekLetter(std::string_view name);

    // The single-value twin of an aggregate (min to sum become singleMin to singleSum) in analysis
    // contexts 8 and 10 when the call's argument refers to a run parameter; otherwise the id itself.
    static std::uint32_t MapToSingleValueFunction(std::uint32_t id, int contextCode,
                                                  bool argumentIsRunParameterReference);
    // The same for a call: its argument slot must hold a reference to a run-parameter symbol itself.
    static std::uint32_t MapToSingleValueFunction(const ZCalcNode* call, std::uint32_t id, int contextCode);

private:
    QHash<int, QString> mLocalizedNames;
};
