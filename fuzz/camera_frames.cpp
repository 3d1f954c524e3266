// Frames come from the camera driver with whatever size and bytes it reports. Whatever they are, a
// conversion reads only inside the bytes, and a frame it accepts has exactly width x height opaque
// pixels.
#include "FuzzBytes.h"
#include "platform/camera/CameraFrameConversion.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Header: format, width, height and stride as small numbers; the rest is the frame's bytes, copied
    // so that a read past them is caught.
    if (size < 7) {
        return 0;
    }
    CameraRawFrame raw;
    raw.format = static_cast<CameraPixelFormat>(data[0] % 6);
    raw.width = static_cast<int16_t>(data[1] | data[2] << 8);
    raw.height = static_cast<int16_t>(data[3] | data[4] << 8);
    raw.stride = static_cast<int16_t>(data[5] | data[6] << 8);
    const std::vector<unsigned char> bytes(data + 7, data + size);
    raw.data = bytes.empty() ? nullptr : bytes.data();
    raw.size = bytes.size();

    CameraFrame frame;
    if (!ConvertCameraFrame(raw, frame)) {
        Check(frame.pixels.isEmpty());
        return 0;
    }
    Check(frame.width > 0 && frame.height > 0);
    Check(frame.pixels.size() == static_cast<qint64>(frame.width) * frame.height * 4);
    for (int at = 3; at < frame.pixels.size(); at += 4) {
        Check(static_cast<unsigned char>(frame.pixels.at(at)) == 255);
    }
    return 0;
}
