#pragma once

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcScopeRegistry.h"

#include <cstdint>
#include <string>
#include <vector>

// Sets up a parser front end as the calculation manager does, with the scopes of the main calculations
// (2) and of the current ones (1), where formulas are declared.
inline void PrepareCalcParser(ZCalcParser& parser)
{
    parser.RegisterBuiltInFunctions();
    parser.CreateScopeRegistry();
    parser.GetScopeRegistry()->GetOrCreateContainer(2, true);
    parser.GetScopeRegistry()->GetOrCreateContainer(1, true);
    parser.SetScopeKind(1);
}

// Makes every reference to name in the tree read data input index, as an expression binds its inputs;
// the referenced symbol, or null when the name does not occur.
inline ZCalcSymbol* BindNameToInput(ZCalcNode* root, const std::string& name, std::int32_t index)
{
    ZCalcSymbol* found = nullptr;
    std::vector<ZCalcNode*> pending{root};
    while (!pending.empty()) {
        ZCalcNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr)
            continue;
        if (node->mKind == kNodeReference && node->GetSymbol() && node->GetSymbol()->mName == name) {
            node->mState = 3;
            node->mInputIndex = index;
            found = node->GetSymbol();
        }
        pending.push_back(WalkLeft(node));
        pending.push_back(WalkRight(node));
    }
    return found;
}
