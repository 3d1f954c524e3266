#include "core/util/LogHexDump.h"

#include <QDebug>
#include <QString>

void LogHexDump(const void* buffer, std::size_t length)
{
    if (buffer == nullptr || length == 0) {
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    for (std::size_t offset = 0; offset < length; offset += 16) {
        QString hex;
        QString printable;
        for (std::size_t i = offset; i < offset + 16; ++i) {
            if (i < length) {
                const unsigned char b = bytes[i];
                hex += QChar(kHex[b >> 4]);
                hex += QChar(kHex[b & 0xF]);
                hex += ' ';
                printable += (b >= 0x20 && b <= 0x7E) ? QChar(b) : QChar('.');
            } else {
                hex += "   ";
                printable += ' ';
            }
        }
        const QString line = QStringLiteral("%1: %2")
                                 .arg(static_cast<qulonglong>(offset), 4, 16, QLatin1Char('0'))
                                 .arg(hex + printable);
        qDebug().noquote() << line;
    }
}
