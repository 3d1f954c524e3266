#pragma once

#include "core/ids/ZDataToken.h"

#include <QUuid>

namespace ZData {

// The data source that owns the snapshot sets of a camera, one set per run. A set asks it only for
// the source's token and EUID; the source's other operations come with the source itself.
class IVideoSnapshotDataSource
{
public:
    virtual ~IVideoSnapshotDataSource() = default;
    // The token of the source; the data-set id is left for the caller.
    virtual ZDataToken GetDataToken() const = 0;
    virtual QUuid GetEUID() const = 0;
};

} // namespace ZData
