// The system clipboard on the offscreen platform: used on the GUI thread
// directly, and from a worker thread through the GUI thread's event loop, with
// a bounded wait when that loop does not turn.
#include "platform/clipboard/IClipboard.h"
#include "platform/clipboard/QtClipboard.h"

#include "support/WaitFor.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class QtClipboardOffscreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }
};

TEST_F(QtClipboardOffscreenTest, TextGoesOnAndComesBackOnTheGuiThread)
{
    QtClipboard clipboard;
    const QString program = QStringLiteral("<xml><block type=\"wait\">\u00e9\u2028</block></xml>");
    ASSERT_TRUE(clipboard.SetText(program));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), program);
    QString read;
    EXPECT_TRUE(clipboard.GetText(read));
    EXPECT_EQ(read, program);
}

TEST_F(QtClipboardOffscreenTest, AWorkerReachesItThroughTheTurningEventLoop)
{
    QtClipboard clipboard;
    std::atomic<bool> finished{false};
    bool written = false;
    bool readBack = false;
    QString read;
    std::thread worker([&] {
        written = clipboard.SetText(QStringLiteral("from the worker"));
        readBack = clipboard.GetText(read);
        finished = true;
    });
    const bool done = WaitFor([&] { return finished.load(); }, 20000);
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(written);
    EXPECT_TRUE(readBack);
    EXPECT_EQ(read, QStringLiteral("from the worker"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from the worker"));
}

TEST_F(QtClipboardOffscreenTest, AWorkerGivesUpWhenTheEventLoopStandsStill)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // The test's own thread does not turn its loop while the worker waits.
    QtClipboard clipboard(50);
    bool written = true;
    bool readBack = true;
    QString read = QStringLiteral("left over");
    std::thread worker([&] {
        written = clipboard.SetText(QStringLiteral("lost"));
        readBack = clipboard.GetText(read);
    });
    worker.join();
    EXPECT_FALSE(written);
    EXPECT_FALSE(readBack);
    EXPECT_TRUE(read.isEmpty());
    // The calls given up on are skipped once the loop turns again.
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

} // namespace
