#pragma once

#include "platform/camera/CameraFrameConversion.h"

#include <QMutex>

// Keeps the newest frame of a running capture, already converted to the frame-buffer layout. The
// capture thread pushes, request threads read; a frame that cannot be converted is refused and the
// previous one stays.
class CameraFrameSink
{
public:
    // False when the frame was refused.
    bool Push(const CameraRawFrame& raw);
    // Stores a frame that is already in the frame-buffer layout.
    void Store(const CameraFrame& frame);
    // False while no frame has arrived.
    bool Latest(CameraFrame& frame) const;
    void Clear();

private:
    mutable QMutex mLock;
    CameraFrame mFrame; // shares its bytes with readers; never changed in place
    bool mRefusalLogged = false;
};
