#pragma once

#include "platform/camera/ICameraDevices.h"

#include <cstddef>
#include <vector>

// Pixel formats a camera may deliver, in the order capture prefers them.
enum class CameraPixelFormat
{
    RGB32, // blue, green, red, unused per pixel
    RGB24, // blue, green, red per pixel
    NV12,  // luma plane, then one interleaved U, V pair per 2 x 2 pixels
    YUY2,  // Y0, U, Y1, V per two pixels
    MJPG,  // one JPEG image per frame
    Other,
};

// One frame as the camera hands it over, rows top-down. stride is the distance between rows of the
// first plane in bytes (0: packed); NV12's chroma plane follows the luma plane with the same stride.
struct CameraRawFrame
{
    CameraPixelFormat format = CameraPixelFormat::Other;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// Converts a raw frame into the adapter's frame buffer (blue, green, red, 255, bottom row first).
// False, with frame untouched, for an unknown format, a size that disagrees with the bytes present
// or a frame too large for one pixel text.
bool ConvertCameraFrame(const CameraRawFrame& raw, CameraFrame& frame);

// One size a camera offers in one pixel format.
struct CameraMode
{
    CameraPixelFormat format = CameraPixelFormat::Other;
    int width = 0;
    int height = 0;
};

// The mode capture uses: formats in their preferred order, and within the first format that has one,
// the 4:3 size of at least 640 x 480 nearest 640 x 480 in area (the earlier one on a tie). False when
// no mode qualifies.
bool ChooseCameraMode(const std::vector<CameraMode>& modes, CameraMode& chosen);
