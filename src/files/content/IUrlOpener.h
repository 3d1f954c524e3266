#pragma once

class QUrl;

// Hands an address or a local file to the desktop's default program for it.
class IUrlOpener
{
public:
    virtual ~IUrlOpener() = default;
    virtual bool Open(const QUrl& url) = 0;
};
