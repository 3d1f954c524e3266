#pragma once

#include <QString>
#include <QUuid>

namespace ZData {

// A video whose tracked objects video-analysis measurements hold: what the data summary shows of it.
class IVideo
{
public:
    virtual ~IVideo() = default;
    // Stays the same across saving and opening, so that the measurements of one video find it again.
    virtual QUuid GetVideoID() const = 0;
    virtual QString GetVideoName() const = 0;
};

} // namespace ZData
