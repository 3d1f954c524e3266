#pragma once

#include "calc/language/ZCalcParser.h"
#include "calc/manager/ZCalcScopeRegistry.h"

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
