#pragma once

#include "calc/manager/ZCalcScopeContainer.h"
#include "core/events/ZEventHandlerHost.h"

#include <vector>

// The lines a scope reports changed, in the order it marked them, one list per notification.
class ChangedLines : public ZEventHandlerHost
{
public:
    explicit ChangedLines(ZCalcScopeContainer& scope)
    {
        scope.ExpressionsChanged.AddHandler(MakeDelegate(this, &ChangedLines::OnChanged));
    }
    void OnChanged(ZCalcParserLib::ICalculationScopeContainer* scope)
    {
        std::vector<int> lines;
        for (int i = 0; i < scope->GetChangedCount(); ++i)
            lines.push_back(scope->GetChangedIndex(i));
        mNotifications.push_back(lines);
    }

    std::vector<std::vector<int>> mNotifications;
};
