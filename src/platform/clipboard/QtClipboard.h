#pragma once

#include "platform/clipboard/IClipboard.h"

// The GUI application's clipboard. Qt allows it on the GUI thread only: a call from another thread
// is handed to the GUI thread and waited for at most the given time. Without a GUI application, or
// when the GUI thread does not take the call in time, the clipboard is unavailable.
class QtClipboard : public IClipboard
{
public:
    static constexpr int kDefaultWaitMs = 2000;

    explicit QtClipboard(int waitMs = kDefaultWaitMs) : mWaitMs(waitMs) {}

    bool SetText(const QString& text) override;
    bool GetText(QString& text) override;

private:
    int mWaitMs;
};
