#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QString>
#include <QVector>

#include <cstdint>

class KorvoSensor;

// Model data of sensor commands: calibration texts that users type in from the sheets shipped with
// dissolved-oxygen caps and ozone sensors, checked and turned into the records the sensors store (each
// answers 0 or the error code of the command that uses it, after one log line), and the timing
// configurations of timing sensors.
namespace KorvoSensorModels {

// CRC-16/MODBUS: reflected polynomial 0x8005, initial 0xFFFF, no final XOR.
uint16_t Crc16Modbus(const QByteArray& bytes);

// The 25-byte record of a wired cap (16 coefficient bytes and the serial text) from 21 raw bytes or
// 42 hexadecimal digits. -3 non-hexadecimal text, -4 not 21 bytes, -5 checksum, -6 month, year or
// serial out of range.
int32_t BuildWiredCapRecord(const QByteArray& text, QByteArray& record);

// The nine coefficients and the checksum of a wireless cap from ten items separated by spaces.
// -7 wrong item count or an unreadable item, -5 checksum.
int32_t ParseWirelessCapText(const QString& text, QVector<float>& coefficients, uint16_t& checksum);

// The 6-byte ozone record (float sensitivity, 16-bit YYMM date code, little-endian) from
// "sensitivity date checksum". -7 item count or unreadable, -3 sensitivity, -6 date, -5 checksum.
int32_t BuildOzoneRecord(const QString& text, QByteArray& record);

// "%.02f %04d" of a stored ozone record of 4 or 6 bytes; false for any other size.
bool DescribeOzoneRecord(const QByteArray& record, QString& text);

// Shows and hides the sensor's timing measurements for a timing configuration, from the
// "UKTimingMask" of each Measurement child of the sensor's datasheet element.
void ApplyTimingConfiguration(KorvoSensor& sensor, const QDomElement& sensorElement, int32_t type,
                              int32_t mask);

} // namespace KorvoSensorModels
