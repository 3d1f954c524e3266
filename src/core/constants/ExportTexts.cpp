#include "core/constants/ExportTexts.h"

#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <cstddef>

namespace {

QMutex sExportTextsLock;

std::array<QString, 5>& ExportTexts()
{
    static std::array<QString, 5> texts{QStringLiteral("Export Data"), QStringLiteral("Point #%1"),
                                        QStringLiteral("Data Points"), QStringLiteral("Route"),
                                        QStringLiteral("Path")};
    return texts;
}

} // namespace

QString GetExportText(ExportText which)
{
    QMutexLocker locker(&sExportTextsLock);
    return ExportTexts().at(static_cast<std::size_t>(which));
}

void SetExportText(ExportText which, const QString& text)
{
    QMutexLocker locker(&sExportTextsLock);
    ExportTexts().at(static_cast<std::size_t>(which)) = text;
}
