#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/xml/ISavable.h"

// Statistics of a reader's values. A data set keeps the object read from a "Statistics" child of
// its element: nothing writes that child, and reading it marks the statistics complete.
class ZDataStats : public ISavable, public ZEventHandlerHost
{
public:
    ZDataStats() = default;
    ~ZDataStats() override = default;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    bool IsComplete() const { return mComplete; }
    int GetPercent() const { return mPercent; }

private:
    bool mComplete = false;
    int mPercent = 0;
};
