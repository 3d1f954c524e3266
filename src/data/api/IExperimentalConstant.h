#pragma once

#include "data/api/ISingleValueDataSource.h"

#include <cstdint>

namespace ZData {

// A named number with a unit for calculations: a built-in physical constant or one the user defined.
// Both answers are fixed when the constant is created or opened.
class IExperimentalConstant : public ISingleValueDataSource
{
public:
    ~IExperimentalConstant() override = default;

    virtual bool IsUserDefined() const override = 0;
    // The number of the built-in constant; 0 for one the user created.
    virtual int32_t GetConstantType() const = 0;
};

} // namespace ZData
