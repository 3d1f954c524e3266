#pragma once

#include <QString>

// The system clipboard's plain text, reachable from any thread of the program. Block programs are
// copied onto it and pasted from it.
class IClipboard
{
public:
    virtual ~IClipboard() = default;
    // False when the clipboard could not be reached; it then keeps what it held.
    virtual bool SetText(const QString& text) = 0;
    // False with an empty text when the clipboard could not be reached.
    virtual bool GetText(QString& text) = 0;
};

// The clipboard installed with SetClipboard, else this system's; never null.
IClipboard& GetClipboard();
// Installs a clipboard for the whole process (tests); null goes back to this system's. Not owned.
void SetClipboard(IClipboard* clipboard);
