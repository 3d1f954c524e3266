#pragma once

#include <QVariant>

#include <cstdint>

// Adapter kinds as adapters report them and bundles store them.
struct DataAdapterType
{
    enum Enum : int32_t
    {
        DataSet = 1000,
        Constant = 1001,
        Selection = 1002,
        UnitConverter = 1003,
        Input = 1004,
        QuickCalc = 1006,
        Offset = 1007,
        ConditionTester = 1008,
        SoftTrigger = 1009,
        Smooth = 1010,
        Frame = 1011,
        OffsetB = 1012,
        PreviewFixedValue = 1013,
        PreviewFixedLength = 1014,
        PreviewSlidingWindow = 1015,
        PreviewFixedStringValue = 1016,
        OffsetC = 1017
    };
};

// What a change request does to an input's chain; None is what an adapter reports of itself.
struct AdapterOperation
{
    enum Enum : int32_t
    {
        None = 0,
        Add = 1,
        Remove = 2,
        Modify = 3,
        AddOrModify = 4
    };
};

// An adapter, or a change to an input's chain. Unused parameters read as a double zero (first two) and
// an empty variant (third).
struct ZDataAdapterDescriptor
{
    int32_t mOperation = AdapterOperation::None;
    int32_t mAdapterType = 0;
    int32_t mRank = 0;
    QVariant mParameter1 = QVariant(0.0);
    QVariant mParameter2 = QVariant(0.0);
    QVariant mParameter3;
};
