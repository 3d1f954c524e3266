#include "core/strings/PathHelpers.h"
#include "core/util/SaveFileCommit.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/raw/RawSensorDatasheet.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

// The maintenance tools that move datasheets between the database's XML form and the raw form that
// sensors carry and ".sds" files hold.

namespace {

// A raw datasheet fits a sensor's memory; a file far beyond that is not one and is not read.
constexpr qint64 kMaxSdsFileBytes = 1024 * 1024;

// The part after the last separator of either kind: a name from a datasheet never leads elsewhere.
QString FileNamePart(const QString& name)
{
    const int slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(slash + 1);
}

void Log(const QString& text)
{
    qDebug().noquote() << text;
}

} // namespace

void ZDatasheetDatabase::SetRawDatasheetFolder(const QString& folder)
{
    mRawDatasheetFolder = folder.isEmpty() ? QString() : EnsureTrailingSeparator(folder);
}

QString ZDatasheetDatabase::GetRawDatasheetFolder() const
{
    return mRawDatasheetFolder;
}

bool ZDatasheetDatabase::BuildRawDatasheets() const
{
    Log(QStringLiteral("Building datasheets in ") + mRawDatasheetFolder);
    if (mRawDatasheetFolder.isEmpty()) {
        Log(QStringLiteral("No raw datasheet folder is set; nothing built"));
        return true;
    }
    const QDomElement sensors = mDocument.documentElement().firstChildElement(QStringLiteral("Sensors"));
    for (QDomElement sensor = sensors.firstChildElement(QStringLiteral("Sensor")); !sensor.isNull();
         sensor = sensor.nextSiblingElement(QStringLiteral("Sensor"))) {
        const QString fileName = sensor.attribute(QStringLiteral("FileName"));
        if (fileName.isEmpty()) {
            continue;
        }
        Log(QStringLiteral("Building datasheet file ") + fileName);
        const QString name = FileNamePart(fileName);
        if (!IsPlainFileName(name)) {
            Log(QStringLiteral("***** Refused raw datasheet file name ***"));
            continue;
        }
        RawSensorDatasheet datasheet;
        if (!datasheet.ReadXml(sensor)) {
            Log(QStringLiteral("***** Failed to parse XML datasheet ***"));
            continue;
        }
        QByteArray bytes;
        if (!datasheet.WriteToBytes(bytes)) {
            Log(QStringLiteral("***** Failed to create raw datasheet ***"));
            continue;
        }
        // Replaces an older file whole, whatever its length; a failed write leaves it as it was.
        QSaveFile file(mRawDatasheetFolder + name);
        if (!file.open(QIODevice::WriteOnly)) {
            Log(QStringLiteral("***** Failed to open raw datasheet file ***"));
            continue;
        }
        if (file.write(bytes) != bytes.size() || !CommitSaveFile(file)) {
            Log(QStringLiteral("***** Failed to write raw datasheet file ***"));
        }
    }
    return true;
}

bool ZDatasheetDatabase::ConvertSdsFile(const QString& path) const
{
    // Not attached to its document, so the writer sees a top element.
    QDomDocument document;
    QDomElement sensor = document.createElement(QStringLiteral("Sensor"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << QStringLiteral("Failed to open .sds file '%1'").arg(path);
        return false;
    }
    // An empty file goes to the conversion like any other; only one beyond the bound is not read.
    const bool tooLarge = file.size() > kMaxSdsFileBytes;
    const QByteArray bytes = tooLarge ? QByteArray() : file.read(kMaxSdsFileBytes + 1);
    if (tooLarge || bytes.size() > kMaxSdsFileBytes || !ConvertRawDatasheet(path, bytes, sensor)) {
        qDebug() << QStringLiteral("Failed to convert .sds file '%1'").arg(path);
        return false;
    }
    const QString xmlPath = path + QStringLiteral(".xml");
    if (!WriteDatasheetsXml(xmlPath, sensor)) {
        qDebug() << QStringLiteral("Failed to save .xml file '%1'").arg(xmlPath);
        return false;
    }
    return true;
}
