#pragma once

#include <QByteArray>
#include <QString>

// One frame handed out by the camera adapter: raw pixels or its pixel text. The bytes are the
// image's own, so a caller may keep them while the adapter converts the next frame.
struct CameraImage
{
    QByteArray data; // pixels (raw form) or the pixel text; empty: no image
    int width = 0;
    int height = 0;
    QString format; // "rgba" for raw pixels, "json/rgba" for pixel text and images without data

    const char* Pixels() const { return data.constData(); }
    int Size() const { return data.size(); }
};
