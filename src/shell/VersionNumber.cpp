#include "shell/VersionNumber.h"

#include <QStringList>

#ifndef LUMORA_FILE_VERSION
#define LUMORA_FILE_VERSION "0.0.0.0"
#endif

QString GetProgramFileVersion()
{
    return QStringLiteral(LUMORA_FILE_VERSION);
}

VersionNumber ParseVersionNumber(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    int numbers[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts.at(i).toInt(&ok, 10);
        numbers[i] = ok ? value : 0;
    }
    return VersionNumber{numbers[0], numbers[1], numbers[2], numbers[3]};
}

QString FormatVersionNumber(const VersionNumber& version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.build)
        .arg(version.revision);
}

const VersionNumber& ProgramVersion()
{
    static const VersionNumber version = ParseVersionNumber(GetProgramFileVersion());
    return version;
}
