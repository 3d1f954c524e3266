#pragma once

#include "experimentfile/compartment/ZString.h"

#include <QtGlobal>

// An image taken out of a compartment: the full path of its file in the image cache folder.
class ZImage
{
public:
    ZImage() = default;
    virtual ~ZImage() = default;

    // Writes the bytes to a new file in the cache folder. Its name ends in the extension when that is
    // 1-10 letters or digits, else in "bin". False when it cannot be written.
    bool SaveToCache(const void* bytes, quint32 length, const QString& extension);
    const ZString& Path() const { return mPath; }

    // The folder images are cached in (Qt's temporary folder, "ImageCache").
    static QString CacheFolder();

private:
    ZString mPath;
};
