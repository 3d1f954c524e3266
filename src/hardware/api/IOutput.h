#pragma once

#include <QUuid>

#include <cstdint>

namespace Halyx {

// An output of an interface (a power or signal output, a cart's accessory output).
class IOutput
{
public:
    virtual ~IOutput() = default;
    // The output ID, fixed when the output was made.
    virtual int32_t GetId() const = 0;
    virtual QUuid GetEUID() const { return QUuid(); }
};

} // namespace Halyx
