#pragma once

#include <QString>

namespace Halyx {

// A hardware sensor, as the data engine reads it.
class ISensor
{
public:
    virtual ~ISensor() = default;
    virtual QString GetName() const = 0;
};

} // namespace Halyx
