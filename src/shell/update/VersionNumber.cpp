#include "shell/update/VersionNumber.h"

#include <QStringList>

VersionNumber ParseVersionNumber(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    int32_t* targets[4] = {nullptr, nullptr, nullptr, nullptr};
    VersionNumber version;
    targets[0] = &version.major;
    targets[1] = &version.minor;
    targets[2] = &version.build;
    targets[3] = &version.revision;
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok, 10);
        *targets[i] = ok ? value : 0;
    }
    return version;
}

QString FormatVersionNumber(const VersionNumber& version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.build)
        .arg(version.revision);
}

uint64_t PackVersionNumber(const VersionNumber& version)
{
    uint64_t packed = static_cast<uint64_t>(static_cast<int64_t>(version.major));
    for (int32_t part : {version.minor, version.build, version.revision}) {
        packed = (packed << 16) | static_cast<uint64_t>(static_cast<int64_t>(part));
    }
    return packed;
}
