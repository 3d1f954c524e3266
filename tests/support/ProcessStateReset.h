#pragma once

#include "core/namespaces/ZNamespaceFactory.h"
#include "core/namespaces/ZNumberedObjectID.h"

#include <gtest/gtest.h>

// Before each test of the program: no run or other numbered object and no namespace factory left by an
// earlier test, so a test finds the same process state alone and in any order.
class ProcessStateReset : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        ZNumberedObjectID::ClearAll();
        Namespaces::ZNamespaceFactory::Uninstall();
    }

    // Appends the reset to the program's listeners (which own it); for one static initializer per program.
    static bool Install()
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
        return true;
    }
};
