/*
 * Keeps what the device writers share: a copy of the image with its page mask, the last error
 * number, and a wait that sleeps the calling thread until SetSleeper replaces it.
 */
#include "firmware/programmer/ModulonProgrammer.h"

#include "drivers/firmware/FirmwareImage.h"

#include <QDebug>
#include <QThread>

ModulonProgrammer::ModulonProgrammer()
    : mSleeper([](int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); })
{
}

ModulonProgrammer::~ModulonProgrammer() = default;

void ModulonProgrammer::SetFirmware(const FirmwareImage& image)
{
    mImage = image.mData;
    mPageMask = image.mPageMask;
}

bool ModulonProgrammer::SetError(int32_t error)
{
    if (error != NoError) {
        qDebug("ModulonProgrammer error #%d", error);
    }
    mLastError = error;
    return error == NoError;
}

void ModulonProgrammer::SetSleeper(Sleeper sleeper)
{
    // An empty function is ignored, so mSleeper stays callable.
    if (sleeper) {
        mSleeper = std::move(sleeper);
    }
}

void ModulonProgrammer::Sleep(int milliseconds)
{
    mSleeper(milliseconds);
}
