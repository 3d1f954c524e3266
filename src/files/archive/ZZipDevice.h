#pragma once

#include <QtGlobal>

#include <minizip/ioapi.h>

class QIODevice;

// The zip library's file functions over an open Qt device. Positions are counted from `lead`
// bytes into the device, so the zip part of a workbook archive can follow its marker byte.
class ZZipDevice
{
public:
    ZZipDevice(QIODevice& device, qint64 lead);
    ZZipDevice(const ZZipDevice&) = delete;
    ZZipDevice& operator=(const ZZipDevice&) = delete;

    // Pass with this object as the "path" to the library's open functions.
    zlib_filefunc64_def* Functions() { return &mFunctions; }
    bool Failed() const { return mFailed; }
    // Where the next byte goes, counted from the end of the lead.
    qint64 Position() const;

private:
    static voidpf Open(voidpf opaque, const void* path, int mode);
    static uLong Read(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static uLong Write(voidpf opaque, voidpf stream, const void* buffer, uLong size);
    static ZPOS64_T Tell(voidpf opaque, voidpf stream);
    static long Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int Close(voidpf opaque, voidpf stream);
    static int Error(voidpf opaque, voidpf stream);

    QIODevice& mDevice; // not owned
    qint64 mLead;
    bool mFailed = false;
    zlib_filefunc64_def mFunctions;
};
