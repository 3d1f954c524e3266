#include "calc/language/ZCalcFunctionTable.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"

#include <cstring>

namespace {

using K = CalcFunctionKind;
using A = CalcArgType;
using R = CalcResultType;

constexpr std::array<std::uint32_t, 4> kNoArgs{};
constexpr std::array<std::uint32_t, 4> kOne{A::NumberOrMeasurement};
constexpr std::array<std::uint32_t, 4> kTwo{A::NumberOrMeasurement, A::NumberOrMeasurement};
constexpr std::array<std::uint32_t, 4> kSet{A::Measurement};

// The catalogue in table order; the row position is the table index.
constexpr ZCalcFunctionInfo kFunctions[] = {
    {0, K::PointWise, 2, kTwo, R::AsArguments, "+", ""},
    {1, K::PointWise, 2, kTwo, R::AsArguments, "-", ""},
    {2, K::PointWise, 2, kTwo, R::AsArguments, "*", ""},
    {3, K::PointWise, 2, kTwo, R::AsArguments, "/", ""},
    {4, K::PointWise, 2, kTwo, R::AsArguments, "<", "&lt;"},
    {5, K::PointWise, 2, kTwo, R::AsArguments, ">", "&gt;"},
    {6, K::PointWise, 2, kTwo, R::AsArguments, "<=", "&le;"},
    {7, K::PointWise, 2, kTwo, R::AsArguments, ">=", "&GreaterEqual;"},
    {8, K::PointWise, 2, kTwo, R::AsArguments, "==", "&equiv;"},
    {9, K::PointWise, 2, kTwo, R::AsArguments, "<>", "&NotEqual;"},
    {10, K::PointWise, 2, kTwo, R::AsArguments, "^", ""},
    {11, K::PointWise, 1, kOne, R::AsArguments, "sin", ""},
    {12, K::PointWise, 1, kOne, R::AsArguments, "cos", ""},
    {13, K::PointWise, 1, kOne, R::AsArguments, "tan", ""},
    {14, K::PointWise, 1, kOne, R::AsArguments, "arcsin", ""},
    {15, K::PointWise, 1, kOne, R::AsArguments, "arccos", ""},
    {16, K::PointWise, 1, kOne, R::AsArguments, "arctan", ""},
    {17, K::PointWise, 1, kOne, R::AsArguments, "exp", ""},
    {18, K::PointWise, 1, kOne, R::AsArguments, "10^", ""},
    {19, K::PointWise, 2, kTwo, R::AsArguments, "pow", ""},
    {20, K::PointWise, 1, kOne, R::AsArguments, "^(-1)", ""},
    {21, K::PointWise, 1, kOne, R::AsArguments, "abs", ""},
    {22, K::PointWise, 1, kOne, R::AsArguments, "^2", ""},
    {23, K::PointWise, 1, kOne, R::AsArguments, "ln", ""},
    {24, K::PointWise, 1, kOne, R::AsArguments, "log", ""},
    {25, K::PointWise, 1, kOne, R::AsArguments, "sqrt", "&Sqrt;"},
    {26, K::PointWise, 1, kOne, R::AsArguments, "factorial", ""},
    {28, K::PointWise, 1, kOne, R::AsArguments, "not", "&not;"},
    {29, K::PointWise, 2, kTwo, R::AsArguments, "and", "&and;"},
    {30, K::PointWise, 2, kTwo, R::AsArguments, "or", "&or;"},
    {31, K::PointWise, 2, kTwo, R::AsArguments, "xor", ""},
    {32, K::PointWise, 2, kTwo, R::AsArguments, "nand", ""},
    {33, K::PointWise, 2, kTwo, R::AsArguments, "nor", ""},
    {34, K::Aggregate, 1, kSet, R::DataSet, "min", ""},
    {35, K::Aggregate, 1, kSet, R::DataSet, "max", ""},
    {36, K::Aggregate, 1, kSet, R::DataSet, "avg", ""},
    {37, K::Aggregate, 1, kSet, R::DataSet, "stddev", ""},
    {38, K::Aggregate, 1, kSet, R::DataSet, "count", ""},
    {39, K::Aggregate, 1, kSet, R::DataSet, "sum", ""},
    {40, K::Running, 2, {A::Measurement, A::MeasurementReference}, R::DataSet, "integral", "&int;"},
    {41,
     K::Running,
     3,
     {A::IntegerAtLeast2, A::Measurement, A::MeasurementReference},
     R::DataSet,
     "derivative",
     "&dd;"},
    {42, K::Aggregate, 1, kSet, R::DataSet, "first", ""},
    {43, K::Running, 2, {A::IntegerAtLeast1, A::Measurement}, R::DataSet, "previous", ""},
    {44,
     K::Window,
     4,
     {A::NumberLiteral, A::NumberLiteral, A::NumberLiteral, A::Measurement},
     R::SingleValue,
     "period",
     ""},
    {45,
     K::Window,
     4,
     {A::NumberLiteral, A::NumberLiteral, A::NumberLiteral, A::Measurement},
     R::SingleValue,
     "amplitude",
     ""},
    {46, K::Change, 2, {A::NumberLiteral, A::Measurement}, R::DataSet, "peakamp", ""},
    {47, K::DataPointWise, 3, {A::NumberLiteral, A::NumberLiteral, A::Measurement}, R::DataSet, "limit", ""},
    {48, K::Lookup, 3, {A::NumberLiteral, A::NumberLiteral, A::Measurement}, R::DataSet, "filter", ""},
    {49, K::Smoothing, 2, {A::OddIntegerAtLeast5, A::Measurement}, R::DataSet, "smooth", ""},
    {50, K::Window, 2, {A::IntegerAtLeast2, A::Measurement}, R::DataSet, "avgfilter", ""},
    {51, K::Change, 2, {A::NumberLiteral, A::Measurement}, R::DataSet, "chgfilter", ""},
    {52, K::Lookup, 2, {A::NumberLiteral, A::Measurement}, R::DataSet, "timefilter", ""},
    {53, K::PointWise, 0, kNoArgs, R::SingleValue, "random", ""},
    {54, K::PointWise, 2, kTwo, R::AsArguments, "mod", ""},
    {55,
     K::DataPointWise,
     3,
     {A::NumberLiteral, A::NumberLiteral, A::Measurement},
     R::DataSet,
     "inrange",
     ""},
    {56, K::DataPointWise, 1, kSet, R::DataSet, "timeof", ""},
    {57, K::Lookup, 2, {A::IntegerAtLeast1, A::Measurement}, R::DataSet, "valueAt", ""},
    {58, K::Lookup, 2, {A::IntegerAtLeast1, A::Measurement}, R::DataSet, "timeAt", ""},
    {59, K::Lookup, 2, {A::Measurement, A::NumberLiteral}, R::DataSet, "timeAtValue", ""},
    {60, K::Special, 1, kOne, R::AsArguments, "outputswitch", ""},
    {61, K::Special, 1, kOne, R::AsArguments, "outputvoltage", ""},
    {62, K::Special, 3, {A::Number, A::Number, A::NumberOrMeasurement}, R::AsArguments, "outputstate", ""},
    {63, K::Special, 1, kOne, R::AsArguments, "neg", ""},
    {64, K::Running, 2, {A::IntegerAtLeast1, A::Measurement}, R::DataSet, "diff", ""},
    {65, K::SingleValue, 1, kSet, R::SingleValue, "finalValue", ""},
    {66, K::SingleValue, 1, kSet, R::SingleValue, "singleMin", ""},
    {67, K::SingleValue, 1, kSet, R::SingleValue, "singleMax", ""},
    {68, K::SingleValue, 1, kSet, R::SingleValue, "singleAvg", ""},
    {69, K::SingleValue, 1, kSet, R::SingleValue, "singleStddev", ""},
    {70, K::SingleValue, 1, kSet, R::SingleValue, "singleCount", ""},
    {71, K::SingleValue, 1, kSet, R::SingleValue, "singleSum", ""},
};
static_assert(std::size(kFunctions) == ZCalcFunctionTable::mFunctionCount);

// Alphabetical by name; U+03C2 and U+03A2 (final sigma and its empty capital slot) are skipped.
constexpr ZCalcGreekLetter kGreekLetters[] = {
    {0, "alpha", "\u03B1", "\u0391"},    {1, "beta", "\u03B2", "\u0392"},
    {2, "gamma", "\u03B3", "\u0393"},    {3, "delta", "\u03B4", "\u0394"},
    {4, "epsilon", "\u03B5", "\u0395"},  {5, "zeta", "\u03B6", "\u0396"},
    {6, "eta", "\u03B7", "\u0397"},      {7, "theta", "\u03B8", "\u0398"},
    {8, "iota", "\u03B9", "\u0399"},     {9, "kappa", "\u03BA", "\u039A"},
    {10, "lambda", "\u03BB", "\u039B"},  {11, "mu", "\u03BC", "\u039C"},
    {12, "nu", "\u03BD", "\u039D"},      {13, "xi", "\u03BE", "\u039E"},
    {14, "omicron", "\u03BF", "\u039F"}, {15, "pi", "\u03C0", "\u03A0"},
    {16, "rho", "\u03C1", "\u03A1"},     {17, "sigma", "\u03C3", "\u03A3"},
    {18, "tau", "\u03C4", "\u03A4"},     {19, "upsilon", "\u03C5", "\u03A5"},
    {20, "phi", "\u03C6", "\u03A6"},     {21, "chi", "\u03C7", "\u03A7"},
    {22, "psi", "\u03C8", "\u03A8"},     {23, "omega", "\u03C9", "\u03A9"},
};
static_assert(std::size(kGreekLetters) == ZCalcFunctionTable::mGreekCount);

const ZCalcFunctionInfo* EntryAt(std::uint32_t index)
{
    return index < ZCalcFunctionTable::mFunctionCount ? &kFunctions[index] : nullptr;
}

// The table's texts are constant, so the arrays point at them without copying.
QByteArray ConstantText(const char* text)
{
    return QByteArray::fromRawData(text, static_cast<int>(std::strlen(text)));
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

std::uint16_t ZCalcFunctionTable::MakeLanguageId(int primary, int sub)
{
    return static_cast<std::uint16_t>(((sub & 0x3F) << 10) | (primary & 0x3FF));
}

std::uint32_t ZCalcFunctionTable::GetId(std::uint32_t index) const
{
    const ZCalcFunctionInfo* entry = EntryAt(index);
    return entry != nullptr ? entry->mId : static_cast<std::uint32_t>(CalcFunctionId::NoFunction);
}

std::uint32_t ZCalcFunctionTable::GetKind(std::uint32_t index) const
{
    const ZCalcFunctionInfo* entry = EntryAt(index);
    return entry != nullptr ? entry->mKind : 0;
}

std::uint32_t ZCalcFunctionTable::GetArgCount(std::uint32_t index) const
{
    const ZCalcFunctionInfo* entry = EntryAt(index);
    return entry != nullptr ? entry->mArgCount : 0;
}

std::uint32_t ZCalcFunctionTable::GetArgType(std::uint32_t index, std::uint32_t position) const
{
    const ZCalcFunctionInfo* entry = EntryAt(index);
    return entry != nullptr && position < entry->mArgCount ? entry->mArgTypes[position] : 0;
}

std::uint32_t ZCalcFunctionTable::GetResultType(std::uint32_t index) const
{
    const ZCalcFunctionInfo* entry = EntryAt(index);
    return entry != nullptr ? entry->mResultType : 0;
}

QByteArray ZCalcFunctionTable::GetName(std::uint32_t index) const
{
    const ZCalcFunctionInfo* entry = EntryAt(index);
    if (entry == nullptr) {
        return QByteArray();
    }
    const QByteArray localized = GetLocalizedNameUtf8(static_cast<int>(entry->mId));
    return localized.isNull() ? ConstantText(entry->mName) : localized;
}

bool ZCalcFunctionTable::IsDataSetFunction(std::uint32_t index) const
{
    const std::uint32_t kind = GetKind(index);
    return kind >= CalcFunctionKind::DataPointWise && kind <= CalcFunctionKind::SingleValue;
}

std::uint32_t ZCalcFunctionTable::FindIndex(std::uint32_t id) const
{
    for (std::uint32_t index = 0; index < mFunctionCount; ++index) {
        if (kFunctions[index].mId == id) {
            return index;
        }
    }
    return mFunctionCount;
}

std::uint32_t ZCalcFunctionTable::GetArgCountById(std::uint32_t id) const
{
    return GetArgCount(FindIndex(id));
}

QByteArray ZCalcFunctionTable::GetNameById(std::uint32_t id) const
{
    return GetName(FindIndex(id));
}

QByteArray ZCalcFunctionTable::GetMathMLName(std::uint32_t id) const
{
    const ZCalcFunctionInfo* entry = EntryAt(FindIndex(id));
    if (entry == nullptr) {
        return QByteArray();
    }
    return ConstantText(entry->mMathMLName[0] != '\0' ? entry->mMathMLName : entry->mName);
}

bool ZCalcFunctionTable::IsSingleValueFunctionId(std::uint32_t id)
{
    return id >= CalcFunctionId::FinalValue && id <= CalcFunctionId::SingleSum;
}

std::uint32_t ZCalcFunctionTable::FindIdByName(std::string_view name) const
{
    for (std::uint32_t index = 0; index < mFunctionCount; ++index) {
        const QByteArray current = GetName(index);
        const std::string_view spelling(current.constData(), static_cast<std::size_t>(current.size()));
        if (name == spelling) {
            return kFunctions[index].mId;
        }
        if (name.size() != spelling.size()) {
            continue;
        }
        bool lowerForm = true;
        for (std::size_t i = 0; i < name.size() && lowerForm; ++i) {
            lowerForm = name[i] == AsciiLower(spelling[i]);
        }
        if (lowerForm) {
            return kFunctions[index].mId;
        }
    }
    return CalcFunctionId::NoFunction;
}

void ZCalcFunctionTable::SetLocalizedName(int id, const QString& name)
{
    // A language file without the entry gives an empty text; the catalogue's name then stays in use.
    if (name.isEmpty()) {
        mLocalizedNames.remove(id);
        return;
    }
    mLocalizedNames.insert(id, name);
}

QByteArray ZCalcFunctionTable::GetLocalizedNameUtf8(int id) const
{
    const auto found = mLocalizedNames.constFind(id);
    return found != mLocalizedNames.constEnd() ? found->toUtf8() : QByteArray();
}

QByteArray ZCalcFunctionTable::FindGreekLetter(std::string_view name)
{
    for (const ZCalcGreekLetter& letter : kGreekLetters) {
        if (name == letter.mName) {
            return ConstantText(letter.mLower);
        }
        if (EqualIgnoringAsciiCase(name, letter.mName)) {
            return ConstantText(letter.mUpper);
        }
    }
    return QByteArray();
}

std::uint32_t ZCalcFunctionTable::MapToSingleValueFunction(std::uint32_t id, int contextCode,
                                                           bool argumentIsRunParameterReference)
{
    const bool singleValueContext = contextCode == 8 || contextCode == 10;
    if (singleValueContext && argumentIsRunParameterReference && id >= CalcFunctionId::Min &&
        id <= CalcFunctionId::Sum) {
        return id + (CalcFunctionId::SingleMin - CalcFunctionId::Min);
    }
    return id;
}

std::uint32_t ZCalcFunctionTable::MapToSingleValueFunction(const ZCalcNode* call, std::uint32_t id,
                                                           int contextCode)
{
    const ZCalcNode* argument = call ? call->mRight : nullptr;
    const ZCalcSymbol* symbol =
        argument && argument->mKind == kNodeReference ? argument->GetSymbol() : nullptr;
    return MapToSingleValueFunction(id, contextCode, symbol && symbol->mKind == kSymbolRunParameter);
}
