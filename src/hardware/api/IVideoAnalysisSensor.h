#pragma once

#include <QUuid>

namespace Halyx {

// A sensor of the hardware root whose values come from analysing a video. The data engine only keeps
// it and finds it again by its EUID.
class IVideoAnalysisSensor
{
public:
    virtual ~IVideoAnalysisSensor() = default;
    virtual QUuid GetEUID() const = 0;
};

} // namespace Halyx
