#include "platform/program/ProgramFileVersion.h"

#include <QStringList>

#ifndef LUMORA_PROGRAM_VERSION
#define LUMORA_PROGRAM_VERSION "0.0.0.0"
#endif

QString GetProgramFileVersion()
{
    QStringList parts = QStringLiteral(LUMORA_PROGRAM_VERSION).split(QLatin1Char('.'));
    while (parts.size() < 4) {
        parts << QStringLiteral("0");
    }
    return parts.mid(0, 4).join(QLatin1Char('.'));
}
