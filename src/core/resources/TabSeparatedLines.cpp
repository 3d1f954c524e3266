#include "core/resources/TabSeparatedLines.h"

#include <QFile>
#include <QTextStream>

bool ForEachTabSeparatedLine(const QString& path, const std::function<bool(const QStringList&)>& onLine)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    in.setAutoDetectUnicode(true);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('/'))) {
            continue;
        }
        if (!onLine(line.split(QLatin1Char('\t')))) {
            break;
        }
    }
    return true;
}
