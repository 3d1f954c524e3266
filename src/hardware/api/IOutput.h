#pragma once

#include "core/events/ZEvent.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace Halyx {

class IInterface;

// An output of an interface (a power output, a signal generator, a cart accessory), as the root and
// its subscribers read it. Owned by its interface or accessory.
class IOutput
{
public:
    virtual ~IOutput() = default;
    // The output's id, fixed when it was made.
    virtual int32_t GetId() const { return 0; }
    virtual QUuid GetEUID() const { return QUuid(); }
    virtual int32_t GetKind() const { return 0; }
    virtual QString GetName() const { return QString(); }
    virtual void SetName(const QString&) {}
    virtual bool IsEnabled() const { return false; }
    virtual IInterface* GetInterface() const { return nullptr; }
    // The value the output is set to; 0 while it is off.
    virtual double GetValue() const { return 0.0; }
    virtual void SetValue(double) {}
};

} // namespace Halyx
