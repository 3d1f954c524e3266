#pragma once

// The type codes (GetDataSourceType, saved as "DataMeasSourceType") are core's DataMeasSourceType,
// with the range tests beside them, since data tokens carry them below the data engine.
#include "core/ids/SharedEnums.h"

// What GetDataSourceCategory answers.
struct DataSourceCategory
{
    enum Enum
    {
        SingleValue = 0,
        Measurement = 1,
        Video = 2,
        Index = 3,
        Frequency = 4
    };
};

// What GetDataType answers: the kind of the source's values.
struct DataSourceDataType
{
    enum Enum
    {
        Numbers = 1,
        Text = 2,
        Video = 4
    };
};
