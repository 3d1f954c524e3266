#pragma once

#include "datasheets/raw/RawSensorDatasheet.h"

#include <QByteArray>

#include <cstring>
#include <memory>

// Small raw datasheets made by the tests: a header, measurements added one by one, and helpers that
// patch fields of the written bytes and seal the checksum again.
inline std::unique_ptr<RawSensorDatasheet> MakeRawDatasheet(uint16_t id, const char* version)
{
    auto sheet = std::make_unique<RawSensorDatasheet>();
    sheet->mId = id;
    sheet->mMaxDatasheet = 512;
    sheet->mSensorClass = 1;
    std::memcpy(sheet->mVersion.data(), version, 4);
    sheet->mModel = QStringLiteral("ABC");
    sheet->mName = QStringLiteral("X");
    sheet->mMinRate = sheet->mMaxRate = sheet->mDefaultRate = 10;
    return sheet;
}

inline RawDatasheetMeasurement& AddRawMeasurement(RawSensorDatasheet& sheet, uint16_t id, const QString& name,
                                                  const QString& units)
{
    sheet.mMeasurements.push_back(std::make_unique<RawDatasheetMeasurement>(&sheet));
    RawDatasheetMeasurement& m = *sheet.mMeasurements.back();
    m.mId = id;
    m.mName = name;
    m.mUnits = units;
    m.mShortName = name.left(3);
    m.mVisibleSds = true;
    m.mDisplay = 2;
    m.mMaximum = 100;
    return m;
}

inline QByteArray WrittenBytes(RawSensorDatasheet& sheet)
{
    QByteArray bytes;
    sheet.WriteToBytes(bytes);
    return bytes;
}

inline uint16_t Field16(const QByteArray& bytes, int offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1])
                                                                           << 8);
}

inline void Patch16(QByteArray& bytes, int offset, uint32_t value)
{
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void Patch32(QByteArray& bytes, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Stores the checksum of the bytes before checksumOffset at that offset.
inline void Reseal(QByteArray& bytes, int checksumOffset, int from = 0)
{
    Patch32(bytes, checksumOffset,
            RawSensorDatasheet::Checksum(reinterpret_cast<const uint8_t*>(bytes.constData()) + from,
                                         static_cast<size_t>(checksumOffset - from)));
}
