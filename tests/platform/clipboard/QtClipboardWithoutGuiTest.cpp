// Tools and tests run without a GUI application: the system clipboard is then unavailable, from the
// main thread and from a worker alike, and asking never blocks.
#include "platform/clipboard/IClipboard.h"
#include "platform/clipboard/QtClipboard.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(QtClipboardWithoutGuiTest, AnswersUnavailableOnEveryThread)
{
    ASSERT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
    QtClipboard clipboard;
    const auto check = [&clipboard] {
        QString text = QStringLiteral("left over");
        EXPECT_FALSE(clipboard.SetText(QStringLiteral("program")));
        EXPECT_FALSE(clipboard.GetText(text));
        EXPECT_TRUE(text.isEmpty());
    };
    check();
    std::thread worker(check);
    worker.join();
    // Nothing installed: the process uses this system's clipboard.
    EXPECT_NE(dynamic_cast<QtClipboard*>(&GetClipboard()), nullptr);
}

} // namespace
