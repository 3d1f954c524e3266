#pragma once

#include <QString>

#include <string>

// One frame handed out by the camera adapter: raw pixels or its pixel text. The bytes are the
// image's own, so a caller may keep them while the adapter converts the next frame.
struct CameraImage
{
    // Pixels (raw form) or the pixel text; empty: no image. A std::string, so that the text moves
    // into a reply without a copy.
    std::string data;
    int width = 0;
    int height = 0;
    QString format; // "rgba" for raw pixels, "json/rgba" for pixel text and images without data

    const char* Pixels() const { return data.data(); }
    std::size_t Size() const { return data.size(); }
};
