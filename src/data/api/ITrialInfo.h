/*
 * Gives access to one trial, as handed out by ITrialMeasurement, and raises events for its name
 * and symbol.
 */
#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "data/api/IDataInfo.h"

#include <QString>

#include <cstdint>

namespace ZData {

class ITrialMeasurement;

class ZTrialNameChangedEventArgs : public ZEventArgs
{
public:
    explicit ZTrialNameChangedEventArgs(const QString& name) : mName(name) {}
    // Held by value, so it stays valid if the raiser's string changes.
    QString mName;
};

// A trial of a trial-parameter measurement seen as a data set.
class ITrialInfo : public IDataInfo
{
public:
    ~ITrialInfo() override = default;

    virtual ITrialMeasurement* GetTrialMeasurement() const = 0;
    // Unsigned, unlike the int32_t of the run control: -1 would arrive as 4294967295.
    virtual bool ContainsRun(uint32_t runNumber) const = 0;
    virtual bool HasTrialValue() const = 0;

    ZEvent<ITrialInfo&, ZTrialNameChangedEventArgs&> TrialNameChanged;
    ZEvent<ITrialInfo&, ZDataSymbolChangedEventArgs&> SymbolChanged;
};

} // namespace ZData
