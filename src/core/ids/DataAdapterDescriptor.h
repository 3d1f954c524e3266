#pragma once

#include <QVariant>

#include <cstdint>

class ZStoredString;
class ZStoredValue;

// Names one data adapter of a data input's chain and carries its arguments. The default-constructed
// descriptor is the empty one: mode 0, type 0, kind 0, arguments 0.0, 0.0 and invalid.
struct DataAdapterDescriptor
{
    int32_t mMode = 0;
    int32_t mAdapterType = 0;
    int32_t mKind = 0;
    QVariant mArgument1 = QVariant(0.0);
    QVariant mArgument2 = QVariant(0.0);
    QVariant mArgument3;
};

// Quick calculation (type 1006, kind 75) of the given quick-calculation kind.
DataAdapterDescriptor MakeQuickCalcAdapterDescriptor(int quickCalcKind);
// Type 1013, kind 1: a, b and the number's double (NaN when imaginary).
DataAdapterDescriptor MakeAdapterDescriptorWithValue(uint32_t a, uint32_t b, const ZStoredValue& number);
// Type 1014, kind 2: a and x.
DataAdapterDescriptor MakeAdapterDescriptorWithDouble(uint32_t a, double x);
// Type 1015, kind 3: a and b.
DataAdapterDescriptor MakeAdapterDescriptorWithPair(uint32_t a, uint32_t b);
// Type 1016, kind 4: a, b and the cell's text.
DataAdapterDescriptor MakeAdapterDescriptorWithText(uint32_t a, uint32_t b, const ZStoredString& text);
