// The letter keys the keyboard state reports come from the key events the program's own windows get.
#include "platform/keyboard/IKeyboardState.h"
#include "platform/keyboard/LetterKeyTracker.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

class LetterKeyTrackerTest : public ::testing::Test
{
protected:
    // A key event delivered to one of the program's objects, as the window system's would be.
    void Key(QEvent::Type type, int key, bool autoRepeat = false)
    {
        QKeyEvent event(type, key, Qt::ControlModifier | Qt::ShiftModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(&mWindow, &event);
    }
    void Focus(Qt::ApplicationState state)
    {
        QApplicationStateChangeEvent event(state);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }
    static bool Held(char letter) { return GetKeyboardState().IsLetterHeld(letter); }

    QObject mWindow;
    std::unique_ptr<LetterKeyTracker> mTracker =
        std::make_unique<LetterKeyTracker>(*QCoreApplication::instance());
};

TEST_F(LetterKeyTrackerTest, ALetterIsHeldFromItsPressToItsLastRelease)
{
    EXPECT_FALSE(Held('K'));
    Key(QEvent::KeyPress, Qt::Key_K);
    EXPECT_TRUE(Held('K'));
    EXPECT_TRUE(Held('k')) << "either case names the key";
    EXPECT_FALSE(Held('R'));
    // Holding the key down repeats it as release and press pairs.
    Key(QEvent::KeyRelease, Qt::Key_K, true);
    EXPECT_TRUE(Held('K'));
    Key(QEvent::KeyPress, Qt::Key_K, true);
    Key(QEvent::KeyRelease, Qt::Key_K);
    EXPECT_FALSE(Held('K'));

    // Other keys are no letters.
    Key(QEvent::KeyPress, Qt::Key_1);
    Key(QEvent::KeyPress, Qt::Key_BracketLeft);
    for (char c : {'1', '[', '@', '\0'}) {
        EXPECT_FALSE(Held(c)) << int(c);
    }
}

// F1 to F6 are followed beside the letters, each on its own.
TEST_F(LetterKeyTrackerTest, FunctionKeysAreHeldLikeLetters)
{
    Key(QEvent::KeyPress, Qt::Key_F6);
    EXPECT_TRUE(GetKeyboardState().IsFunctionKeyHeld(6));
    for (int other : {0, 1, 5, 7, 12}) {
        EXPECT_FALSE(GetKeyboardState().IsFunctionKeyHeld(other)) << other;
    }
    for (char c = 'A'; c <= 'Z'; ++c) {
        EXPECT_FALSE(Held(c)) << c;
    }
    Key(QEvent::KeyPress, Qt::Key_F7);
    EXPECT_FALSE(GetKeyboardState().IsFunctionKeyHeld(7));
    Key(QEvent::KeyRelease, Qt::Key_F6);
    EXPECT_FALSE(GetKeyboardState().IsFunctionKeyHeld(6));
}

TEST_F(LetterKeyTrackerTest, LosingTheFocusLetsGoOfEveryKey)
{
    Key(QEvent::KeyPress, Qt::Key_A);
    Key(QEvent::KeyPress, Qt::Key_Z);
    Focus(Qt::ApplicationActive);
    EXPECT_TRUE(Held('A'));
    EXPECT_TRUE(Held('Z'));
    // Their releases happen in another program's window, which we never hear about.
    Focus(Qt::ApplicationInactive);
    EXPECT_FALSE(Held('A'));
    EXPECT_FALSE(Held('Z'));
}

TEST_F(LetterKeyTrackerTest, WithoutATrackerNoLetterIsHeld)
{
    Key(QEvent::KeyPress, Qt::Key_F);
    ASSERT_TRUE(Held('F'));
    mTracker.reset();
    EXPECT_FALSE(Held('F'));
}

} // namespace
