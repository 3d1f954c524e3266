#pragma once

#include "files/content/IUrlOpener.h"

// Opens through the desktop's services (the browser, the mail program, the file's own program).
class ZDesktopUrlOpener : public IUrlOpener
{
public:
    bool Open(const QUrl& url) override;
};
