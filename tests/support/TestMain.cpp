#ifdef LUMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifdef LUMORA_ADDRESS_SANITIZER
// Qt keeps some of its allocations until exit on purpose: leak reports would be its own, also when
// the build lists the tests.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

// Every test executable runs inside a Qt application on the main thread, so tests can pump its
// event loop while they wait for work posted back to it.
int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
#ifdef LUMORA_TEST_GUI
    // Test discovery runs the program without the test environment: never look for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
