#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>

class QCoreApplication;

// Follows the letter keys and the function keys F1 to F6 pressed and released in the program's own windows,
// from the key events the application delivers to them: keys pressed while another program has the focus are
// never seen, and losing the focus lets go of every key. While one lives, this system's keyboard state
// reports it.
class LetterKeyTracker : public QObject
{
public:
    // Made on the application's thread; watches its events until destroyed.
    explicit LetterKeyTracker(QCoreApplication& application);
    ~LetterKeyTracker() override;
    LetterKeyTracker(const LetterKeyTracker&) = delete;
    LetterKeyTracker& operator=(const LetterKeyTracker&) = delete;

    // From any thread.
    bool IsLetterHeld(char letter) const;
    bool IsFunctionKeyHeld(int number) const;
    // The tracker this system's keyboard state reads; null when none lives.
    static const LetterKeyTracker* Current();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::atomic<uint32_t> mHeld{0}; // bit n: letter 'A' + n; bits 26 to 31: F1 to F6
};
