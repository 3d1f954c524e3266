#pragma once

#include <QString>
#include <QUuid>

namespace ZData {

// The object a bundle is made for (a view model, the exporter, a calculated measurement); the
// bundle asks it these and never owns it.
class IDataBundleOwner
{
public:
    virtual ~IDataBundleOwner() = default;
    // The owner's class name as text, for diagnostics.
    virtual QString GetOwnerName() const = 0;
    // Whether the owner wants offset adapters on its inputs; no bundle asks it yet.
    virtual bool UsesInputOffsets() const = 0;
    // Asked when the data source of an input was replaced: whether the input may follow it.
    virtual bool ApproveDataSetChange(const QUuid& dataSourceId) = 0;
};

} // namespace ZData
