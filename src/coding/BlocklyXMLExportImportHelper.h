#pragma once

#include "coding/BlocklyXMLHardwareMapper.h"
#include "hardware/matching/ZHardwareMatcher.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

namespace ZData {
class IUserEnteredDataMeasurement;
} // namespace ZData

// Checks and writes block program files and imports them into a workspace, matching the hardware they
// use to the connected hardware. The export half: a check collects the hardware and code outputs the
// program's fields name, then the file is written from that state.
class BlocklyXMLExportImportHelper : public ZHardwareMatcher
{
public:
    BlocklyXMLExportImportHelper() = default;

    // Forgets everything a check or an import collected.
    void Reset();
    // Collects the hardware, invalid measurements and code outputs the block XML refers to; runs on
    // the data-engine worker after Reset.
    void PrepareExport(const QString& blocklyXml);
    bool HasInvalidMeasurements() const { return mHasInvalidMeasurements; }
    // The long names of the invalid measurements the repository still holds, in reference order;
    // true when at least one was appended.
    bool GetInvalidMeasurementNames(QStringList& names) const;
    // Writes the program file from the text and the state the last check left; false (logged) when
    // the file could not be written, which leaves an existing file as it was.
    bool WriteExportFile(const QString& path, const QString& blocklyXml);

    // The braced EUIDs named by every field of that name, in text order.
    static QVector<QUuid> ScanField(const QString& text, const QString& fieldName);

    const BlocklyXMLHardwareMapper& GetMapper() const { return mMapper; }
    const QVector<QUuid>& GetInvalidMeasurementIds() const { return mInvalidMeasurementIds; }

private:
    void CollectActuonAccessories(const QString& text);
    void CollectCodeOutputs(const QString& text, const QString& fieldName,
                            QMap<QUuid, ZData::IUserEnteredDataMeasurement*>& outputs);
    // Drops entries whose object the root or the repository no longer holds under that EUID, since
    // the check and the write are separate requests.
    void DropVanished();
    QByteArray DescribeHardware() const;
    static QByteArray DescribeCodeOutputs(const QString& elementName,
                                          const QMap<QUuid, ZData::IUserEnteredDataMeasurement*>& outputs);

    bool mHasInvalidMeasurements = false;
    QVector<QUuid> mInvalidMeasurementIds;
    QVector<QUuid> mInvalidOutputIds;
    BlocklyXMLHardwareMapper mMapper;
    QMap<QUuid, ZData::IUserEnteredDataMeasurement*> mTextCodeOutputs;    // not owned
    QMap<QUuid, ZData::IUserEnteredDataMeasurement*> mNumericCodeOutputs; // not owned
};
