/*
 * Passes values through a function picked by a kind number and pairs it with the inverse that
 * ToStored uses for edits. Reads let the base class fetch first and run the processor on the
 * result; a failed fetch is returned without it. SetKind is the one place that picks the
 * processor, and the constructor with a kind, the parameter and Open go through it. A kind without
 * a function gets the shared null processor, so mProcessor can be used without a null test.
 */
#include "data/adapters/ZQuickCalcAdapter.h"

#include "core/ids/SharedEnums.h"

#include <QDomElement>

namespace {

const QString kKindAttribute = QStringLiteral("QuickCalcType");
constexpr double kTwoPi = 6.283185307179586;

// Applies f to a usable value (and g to its inverse); other values pass unchanged. Imaginary values
// also go through f when the function squares them.
template <class F, class G> class ZQuickCalcFunctionProcessor : public ZQuickCalcProcessor
{
public:
    ZQuickCalcFunctionProcessor(int32_t kind, F apply, G inverse, bool squaresImaginary)
        : mKind(kind), mApply(apply), mInverse(inverse), mSquaresImaginary(squaresImaginary)
    {
    }
    int32_t GetKind() const override { return mKind; }
    uint32_t Apply(ZStoredValue& value) const override
    {
        // A value that fails the test is left alone and still answers NoError, so one unusable
        // cell does not fail the read.
        if (IsValidDataValue(value) || (mSquaresImaginary && value.IsImaginary())) {
            value = mApply(value);
        }
        return DataErrorCode::NoError;
    }
    uint32_t ApplyInverse(ZStoredValue& value) const override
    {
        // No exception for imaginary values here: the inverse runs on usable values alone.
        if (IsValidDataValue(value)) {
            value = mInverse(value);
        }
        return DataErrorCode::NoError;
    }

private:
    int32_t mKind;
    F mApply;
    G mInverse;
    bool mSquaresImaginary;
};

// Lambda types cannot be written out, so this helper deduces them and hides each pair behind the
// common base class.
template <class F, class G>
std::unique_ptr<ZQuickCalcProcessor> MakeProcessor(int32_t kind, F apply, G inverse,
                                                   bool squaresImaginary = false)
{
    return std::make_unique<ZQuickCalcFunctionProcessor<F, G>>(kind, apply, inverse, squaresImaginary);
}

using V = ZStoredValue;

// Maps 1 to 7, 9 and 10; other numbers, 8 among them, return null and SetKind falls back on the
// null processor.
std::unique_ptr<ZQuickCalcProcessor> MakeProcessorFor(int32_t kind)
{
    switch (kind) {
    case 1:
        return MakeProcessor(
            kind, [](const V& v) { return V::Square(v); }, [](const V& v) { return V::Sqrt(v); }, true);
    case 2:
        return MakeProcessor(
            kind, [](const V& v) { return V::Cube(v); }, [](const V& v) { return V::CubeRoot(v); });
    case 3:
        return MakeProcessor(
            kind, [](const V& v) { return V::Sqrt(v); },
            [](const V& v) {
                // A negative root is kept as its square with the mark that reads it back.
                V square = V::Square(v);
                // The sign is tested on v because the square has lost it: an edited root of -2 is
                // stored as 4 with the flag, 2 as plain 4. The flag is added to the attribute bits
                // already there.
                if (v.GetValue() < 0.0) {
                    square.SetAttribute(square.GetAttribute() | V::kNegativeRootFlag);
                }
                return square;
            });
    // The reciprocal is its own inverse: 4 reads as 0.25, and 0.25 goes back to 4.
    case 4:
        return MakeProcessor(
            kind, [](const V& v) { return V::ScalarDivide(1.0, v); },
            [](const V& v) { return V::ScalarDivide(1.0, v); });
    // A stored 2 reads as 0.25; the inverse takes the root, 0.5, and its reciprocal, 2. Imaginary
    // values are let in because the function squares them.
    case 5:
        return MakeProcessor(
            kind, [](const V& v) { return V::ScalarDivide(1.0, V::Square(v)); },
            [](const V& v) { return V::ScalarDivide(1.0, V::Sqrt(v)); }, true);
    case 6:
        return MakeProcessor(
            kind, [](const V& v) { return V::Negate(v); }, [](const V& v) { return V::Negate(v); });
    case 7:
        return MakeProcessor(
            kind, [](const V& v) { return V::Ln(v); }, [](const V& v) { return V::Exp(v); });
    // Scaling reads 3 as 15, and the inverse divides an edited 15 back to 3.
    case 9:
        return MakeProcessor(
            kind, [](const V& v) { return V::MultiplyByScalar(5.0, v); },
            [](const V& v) { return V::DivideByScalar(v, 5.0); });
    case 10:
        return MakeProcessor(
            kind, [](const V& v) { return V::DivideByScalar(v, kTwoPi); },
            [](const V& v) { return V::MultiplyByScalar(kTwoPi, v); });
    default:
        return nullptr;
    }
}

} // namespace

uint32_t ZQuickCalcProcessor::Apply(ZStoredValue&) const
{
    return DataErrorCode::InvalidValue;
}

uint32_t ZQuickCalcProcessor::ApplyInverse(ZStoredValue&) const
{
    return DataErrorCode::InvalidValue;
}

ZQuickCalcProcessor& ZQuickCalcProcessor::Null()
{
    // Built on the first call and kept until the program ends, so adapters can hold a plain
    // pointer to it and must not delete it.
    static ZQuickCalcProcessor null;
    return null;
}

ZQuickCalcAdapter::ZQuickCalcAdapter() : ZInvertingAdapter(kRank), mProcessor(&ZQuickCalcProcessor::Null()) {}

ZQuickCalcAdapter::ZQuickCalcAdapter(uint32_t rank, int32_t kind)
    : ZInvertingAdapter(rank), mProcessor(&ZQuickCalcProcessor::Null())
{
    SetKind(kind);
}

ZQuickCalcAdapter::~ZQuickCalcAdapter() = default;

void ZQuickCalcAdapter::SetKind(int32_t kind)
{
    mKind = kind;
    // This assignment destroys the previous processor, leaving mProcessor dangling until the next
    // line sets it again. Keep the two together. mKind holds the requested number even if no
    // processor exists for it.
    mOwned = MakeProcessorFor(kind);
    mProcessor = mOwned ? mOwned.get() : &ZQuickCalcProcessor::Null();
}

QString ZQuickCalcAdapter::BuildQuickCalcName(int32_t kind, const QString& sourceName, bool fullName)
{
    // Kind 7 has no full name and answers an empty string; other requests return the source's name
    // unchanged.
    return kind == 7 && fullName ? QString() : sourceName;
}

// ---- reads ----

uint32_t ZQuickCalcAdapter::GetValue(uint32_t index, ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetValue(index, out);
    return code == DataErrorCode::NoError ? mProcessor->Apply(out) : code;
}

uint32_t ZQuickCalcAdapter::GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const
{
    const uint32_t code = ZDataAdapter::GetValues(first, n, out);
    if (code != DataErrorCode::NoError) {
        return code;
    }
    // The answers of Apply are not collected: with the null processor a block comes back as read
    // with NoError, whereas GetValue answers InvalidValue.
    for (ZStoredValue& v : out) {
        mProcessor->Apply(v);
    }
    return DataErrorCode::NoError;
}

uint32_t ZQuickCalcAdapter::GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const
{
    // The search by x runs on the upstream's independent values, so the calculation affects out
    // but neither x nor index.
    const uint32_t code = ZDataAdapter::GetValueAtIndependent(x, index, out);
    return code == DataErrorCode::NoError ? mProcessor->Apply(out) : code;
}

uint32_t ZQuickCalcAdapter::GetLastValue(ZStoredValue& out) const
{
    const uint32_t code = ZDataAdapter::GetLastValue(out);
    return code == DataErrorCode::NoError ? mProcessor->Apply(out) : code;
}

uint32_t ZQuickCalcAdapter::EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const
{
    // The function is applied to the evaluated result, not to the input.
    const uint32_t code = ZDataAdapter::EvaluateAt(input, out);
    return code == DataErrorCode::NoError ? mProcessor->Apply(out) : code;
}

void ZQuickCalcAdapter::TransformValue(ZStoredValue& value) const
{
    // The base transformation comes first; the processor then works on what it leaves in value, in
    // the same order as the reads.
    ZDataAdapter::TransformValue(value);
    mProcessor->Apply(value);
}

// ---- adapter ----

ZDataAdapter* ZQuickCalcAdapter::Clone() const
{
    // The kind comes from the processor, which gives -1 when the null one is in use.
    return new ZQuickCalcAdapter(mRank, mProcessor->GetKind());
}

void ZQuickCalcAdapter::GetDescriptor(ZDataAdapterDescriptor& descriptor) const
{
    descriptor = ZDataAdapterDescriptor();
    descriptor.mAdapterType = DataAdapterType::QuickCalc;
    descriptor.mRank = static_cast<int32_t>(mRank);
    descriptor.mParameter1 = QVariant(mKind);
}

void ZQuickCalcAdapter::SetParameter1(const QVariant& value)
{
    // A value that does not convert becomes 0, which has no function and selects the null
    // processor.
    SetKind(value.toInt());
}

bool ZQuickCalcAdapter::Save(QDomElement& element)
{
    ZDataAdapter::Save(element);
    element.setAttribute(kKindAttribute, QString::number(mKind));
    return true;
}

bool ZQuickCalcAdapter::Open(const QDomElement& element)
{
    ZDataAdapter::Open(element);
    // A missing or unreadable attribute reads as 0 and likewise selects the null processor.
    SetKind(element.attribute(kKindAttribute).toInt());
    return true;
}
