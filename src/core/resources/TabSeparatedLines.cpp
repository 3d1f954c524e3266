#include "core/resources/TabSeparatedLines.h"

#include <QFile>
#include <QTextStream>

bool ForEachTabSeparatedLine(const QString& path, const std::function<bool(const QStringList&)>& onLine,
                             const char* codec)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream in(&file);
    if (codec != nullptr) {
        in.setCodec(codec);
    }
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
