#include "platform/power/X11IdleTimeSource.h"

#include "support/WaitFor.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

TEST(X11IdleTimeSource, WithoutADisplayItIsNotAvailable)
{
    qunsetenv("DISPLAY");
    X11IdleTimeSource source;
    EXPECT_FALSE(source.IsAvailable());
    uint32_t tick = 7;
    EXPECT_FALSE(source.GetLastInputTick(tick));
    EXPECT_EQ(tick, 7u);
}

TEST(X11IdleTimeSource, ReadsTheIdleTimeOfAVirtualDisplay)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        GTEST_SKIP() << "Xvfb is not available";
    }
    // A display of the test's own: Xvfb picks a free number and prints it once it is ready.
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return server.canReadLine(); }, 20000));
    const QByteArray number = server.readLine().trimmed();
    qputenv("DISPLAY", ":" + number);
    {
        X11IdleTimeSource source;
        ASSERT_TRUE(source.IsAvailable());
        uint32_t lastInput = 0;
        ASSERT_TRUE(source.GetLastInputTick(lastInput));
        // No input has reached the new display: the last input is not in the future.
        EXPECT_LT(source.GetTickCount() - lastInput, 3600u * 1000u);
    }
    server.terminate();
    server.waitForFinished();
}

} // namespace
