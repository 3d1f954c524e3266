#include "files/archive/ZZipDevice.h"

#include <QIODevice>

ZZipDevice::ZZipDevice(QIODevice& device, qint64 lead) : mDevice(device), mLead(lead)
{
    mFunctions.zopen64_file = &ZZipDevice::Open;
    mFunctions.zread_file = &ZZipDevice::Read;
    mFunctions.zwrite_file = &ZZipDevice::Write;
    mFunctions.ztell64_file = &ZZipDevice::Tell;
    mFunctions.zseek64_file = &ZZipDevice::Seek;
    mFunctions.zclose_file = &ZZipDevice::Close;
    mFunctions.zerror_file = &ZZipDevice::Error;
    mFunctions.opaque = this;
}

qint64 ZZipDevice::Position() const
{
    return mDevice.pos() - mLead;
}

voidpf ZZipDevice::Open(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong ZZipDevice::Read(voidpf opaque, voidpf, void* buffer, uLong size)
{
    auto* self = static_cast<ZZipDevice*>(opaque);
    const qint64 got = self->mDevice.read(static_cast<char*>(buffer), static_cast<qint64>(size));
    if (got < 0) {
        self->mFailed = true;
        return 0;
    }
    return static_cast<uLong>(got);
}

uLong ZZipDevice::Write(voidpf opaque, voidpf, const void* buffer, uLong size)
{
    auto* self = static_cast<ZZipDevice*>(opaque);
    const qint64 put = self->mDevice.write(static_cast<const char*>(buffer), static_cast<qint64>(size));
    if (put != static_cast<qint64>(size)) {
        self->mFailed = true;
        return put < 0 ? 0 : static_cast<uLong>(put);
    }
    return size;
}

ZPOS64_T ZZipDevice::Tell(voidpf opaque, voidpf)
{
    return static_cast<ZPOS64_T>(static_cast<ZZipDevice*>(opaque)->Position());
}

long ZZipDevice::Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
{
    auto* self = static_cast<ZZipDevice*>(opaque);
    qint64 target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        target = self->mLead + static_cast<qint64>(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        target = self->mDevice.pos() + static_cast<qint64>(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        target = self->mDevice.size() + static_cast<qint64>(offset);
        break;
    default:
        return -1;
    }
    return target >= 0 && self->mDevice.seek(target) ? 0 : -1;
}

int ZZipDevice::Close(voidpf, voidpf)
{
    // The device belongs to the caller, who closes (or commits) it.
    return 0;
}

int ZZipDevice::Error(voidpf opaque, voidpf)
{
    return static_cast<ZZipDevice*>(opaque)->mFailed ? 1 : 0;
}
