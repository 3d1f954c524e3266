#pragma once

#include "calc/CalcParserSetup.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A parser front end set up as the calculation manager sets it up; formulas parsed with it get their
// data-set calls bound to transforms as an expression is prepared.
class CalcBindingFixture : public ::testing::Test
{
protected:
    CalcBindingFixture() : mParser(&mCatalogue)
    {
        SetCalcTraceEnabled(false);
        PrepareCalcParser(mParser);
    }
    ~CalcBindingFixture() override { SetCalcTraceEnabled(true); }

    // The bound tree of the formula, owned by the fixture; null when nothing was parsed.
    ZCalcNode* Bound(const std::string& formula)
    {
        mParser.ParseUtf8(formula, false);
        std::unique_ptr<ZCalcExpression> expression(mParser.TakeExpression());
        if (!expression) {
            return nullptr;
        }
        ZCalcNode* tree = expression->GetTree();
        mExpressions.push_back(std::move(expression));
        ZCalcNodeList calls;
        CollectNodesOfKind(tree, kNodeFunctionCall, kNodeInvalid, calls);
        BindTransforms(calls, 0);
        return tree;
    }

    ZCalcFunctionTable mCatalogue;
    ZCalcParser mParser;
    std::vector<std::unique_ptr<ZCalcExpression>> mExpressions;
};
