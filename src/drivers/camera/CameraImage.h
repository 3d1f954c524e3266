#pragma once

#include <QByteArray>
#include <QString>

// One frame handed out by the camera adapter: raw pixels or an encoded text form.
struct CameraImage
{
    QByteArray data; // pixels (raw form) or the encoded image text
    int width = 0;
    int height = 0;
    QString format; // "rgba" for raw pixels, else the encoding of the text ("jpeg")

    const char* Pixels() const { return data.constData(); }
    int Size() const { return data.size(); }
};
