#pragma once

#include "datasheets/raw/RawSensorDatasheet.h"

#include <QByteArray>
#include <QString>

#include <cstring>

// The datasheet image a plug-in sensor of that id carries: a one-input probe sampling at 10 Hz, made by
// our raw-datasheet writer. Empty when the writer refuses it.
inline QByteArray OwnSensorDatasheet(uint16_t id, const QString& name = QStringLiteral("Test probe"))
{
    RawSensorDatasheet sheet;
    sheet.mId = id;
    sheet.mMaxDatasheet = 512;
    sheet.mSensorClass = 1;
    std::memcpy(sheet.mVersion.data(), "0102", 4);
    sheet.mModel = QStringLiteral("T1");
    sheet.mName = name;
    sheet.mMinRate = sheet.mMaxRate = sheet.mDefaultRate = 10;
    QByteArray image;
    if (!sheet.WriteToBytes(image)) {
        image.clear();
    }
    return image;
}
