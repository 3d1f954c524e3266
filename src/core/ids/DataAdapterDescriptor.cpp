#include "core/ids/DataAdapterDescriptor.h"

#include "core/values/ZStoredString.h"

namespace {

constexpr int32_t kBuiltMode = 4;

DataAdapterDescriptor Make(int32_t type, int32_t kind, const QVariant& a1, const QVariant& a2,
                           const QVariant& a3 = QVariant())
{
    DataAdapterDescriptor d;
    d.mMode = kBuiltMode;
    d.mAdapterType = type;
    d.mKind = kind;
    d.mArgument1 = a1;
    d.mArgument2 = a2;
    d.mArgument3 = a3;
    return d;
}

} // namespace

DataAdapterDescriptor MakeQuickCalcAdapterDescriptor(int quickCalcKind)
{
    return Make(1006, 75, QVariant(quickCalcKind), QVariant(0.0));
}

DataAdapterDescriptor MakeAdapterDescriptorWithValue(uint32_t a, uint32_t b, const ZStoredValue& number)
{
    return Make(1013, 1, QVariant(a), QVariant(b), QVariant(number.GetRealOrNaN()));
}

DataAdapterDescriptor MakeAdapterDescriptorWithDouble(uint32_t a, double x)
{
    return Make(1014, 2, QVariant(a), QVariant(x));
}

DataAdapterDescriptor MakeAdapterDescriptorWithPair(uint32_t a, uint32_t b)
{
    return Make(1015, 3, QVariant(a), QVariant(b));
}

DataAdapterDescriptor MakeAdapterDescriptorWithText(uint32_t a, uint32_t b, const ZStoredString& text)
{
    return Make(1016, 4, QVariant(a), QVariant(b), QVariant(text.GetText()));
}
