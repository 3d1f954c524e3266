#pragma once

#include "coding/BlocklyImportLimits.h"
#include "coding/BlocklyXMLHardwareMapper.h"
#include "coding/BlocklyXMLRewrite.h"
#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "hardware/matching/ZHardwareMatcher.h"

#include <QByteArray>
#include <QDomElement>
#include <QMap>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

namespace ZData {
class IRepository;
class IUserEnteredDataMeasurement;
} // namespace ZData

// A block program file of a newer format is about to be imported; a handler may cancel the import.
class ZBlocklyXMLImportVersionWarningEventArgs : public ZEventArgs
{
public:
    explicit ZBlocklyXMLImportVersionWarningEventArgs(const QString& version) : Version(version) {}
    QString Version;
    bool Cancel = false;
};

// An imported variable's name collides with a workspace variable; a handler clears Rename to merge it.
class ZBlocklyXMLImportMatchVariableEventArgs : public ZEventArgs
{
public:
    ZBlocklyXMLImportMatchVariableEventArgs(const QString& oldName, const QString& newName)
        : OldName(oldName), NewName(newName)
    {
    }
    QString OldName;
    QString NewName;
    bool Rename = true;
};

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

    // ---- BlocklyXMLImport.cpp: the import half ----
    static constexpr qint64 kMaxProgramFileBytes = BlocklyImportLimits::kMaxProgramFileBytes;

    ZEvent<BlocklyXMLExportImportHelper&, ZBlocklyXMLImportVersionWarningEventArgs&> VersionWarningEvent;
    ZEvent<BlocklyXMLExportImportHelper&, ZBlocklyXMLImportMatchVariableEventArgs&> MatchVariableEvent;

    // -1, 0 or 1 as a is older, the same or newer than b, dot-separated numbers compared in turn.
    static int CompareVersions(const QString& a, const QString& b);
    // True when the file is a program file of a newer format than this program writes; its version text
    // then in version.
    static bool ReadFileCodeVersion(const QString& path, QString& version);
    // The file's block XML with its hardware, code outputs and names fitted to this computer and
    // workspace; empty when the file cannot be read. Also kept as the imported text.
    QString ImportFile(const QString& path, bool fromCodeLibrary, const QRect& view);
    // The same from the file's bytes.
    QString ImportBytes(const QByteArray& bytes, bool fromCodeLibrary, const QRect& view);
    const QString& GetImportedText() const { return mImportedText; }

    // The names of the workspace the import goes into (its block XML and the page's variable list).
    void CollectWorkspaceNames(const QString& workspaceXml);
    void AddWorkspaceVariables(const QString& variableList);
    // The next colliding variable to ask about; false when none is left.
    bool NextVariablePrompt(QString& id, QString& oldName, QString& newName) const;
    // Renames the variable in the imported text, or merges it with the workspace's; false for an id that
    // does not collide (any more) or a merge without a workspace variable.
    bool ResolveVariablePrompt(bool rename, const QString& id, const QString& newName);
    const BlocklyImportNames& GetImportNames() const { return mNames; }

    void OnInterfaceNotCreatable(InterfaceDescription& description) override;

    // The references the page still has to settle, keyed by EUID in ascending order. Asking for a key
    // that is not there enters it with an empty list.
    QVector<QUuid> GetCodeOutputIds(bool numeric) const;
    QStringList GetCodeOutputBlockIds(bool numeric, const QUuid& euid);
    QVector<QUuid> GetCreatedSensorIds() const { return mCreatedSensorBlocks.keys().toVector(); }
    QStringList GetCreatedSensorBlockIds(const QUuid& euid) { return mCreatedSensorBlocks[euid]; }
    QVector<QUuid> GetCreatedMeasurementIds() const { return mCreatedMeasurementBlocks.keys().toVector(); }
    QStringList GetCreatedMeasurementBlockIds(const QUuid& euid) { return mCreatedMeasurementBlocks[euid]; }
    QVector<QUuid> GetInvalidMeasurementBlockKeys() const
    {
        return mInvalidMeasurementBlocks.keys().toVector();
    }
    QStringList GetInvalidMeasurementBlockIds(const QUuid& euid) { return mInvalidMeasurementBlocks[euid]; }
    QVector<QUuid> GetInvalidOutputIds() const { return mInvalidOutputBlocks.keys().toVector(); }
    QStringList GetInvalidOutputBlockIds(const QUuid& euid) { return mInvalidOutputBlocks[euid]; }
    bool HasInvalidMeasurementBlocks() const { return !mInvalidMeasurementBlocks.isEmpty(); }
    bool HasInvalidOutputBlocks() const { return !mInvalidOutputBlocks.isEmpty(); }
    bool HasInvalidBlocks() const { return HasInvalidMeasurementBlocks() || HasInvalidOutputBlocks(); }
    bool HasBlocksToResolve() const;

private:
    // ---- BlocklyXMLImport.cpp ----
    class CodeOutputNames;
    // Both kinds of code outputs; the repository's names are read once for all of them.
    void ReadCodeOutputs(const QDomElement& root);
    void ReadCodeOutputs(const QDomElement& root, const QString& section, bool numeric,
                         ZData::IRepository& repository, CodeOutputNames& names);
    void ReadHardwareDescription(const QDomElement& root);
    // Saved EUIDs of the matched hardware replaced by the live ones, in one pass.
    QString ReplaceMatchedIds(const QString& text);
    void CollectCreatedHardwareBlocks(const QString& text);
    static void CollectCodeOutputBlocks(const QString& text,
                                        const QMap<QUuid, ZData::IUserEnteredDataMeasurement*>& outputs,
                                        QMap<QUuid, QStringList>& blocks);
    static QString BlankInvalidIds(const QString& text, const QVector<QUuid>& ids,
                                   QMap<QUuid, QStringList>& blocks);
    // Appends the EUID to the list unless the list already has it; true when appended.
    static bool AddOnce(const QUuid& euid, QVector<QUuid>& ids, QSet<QUuid>& taken);
    void RaiseRenames(int32_t kind, const QVector<BlocklyRename>& renames);
    // The block XML cut out of the file text; empty when there is no complete xml element after the start.
    static QString CutOutProgram(const QString& fileText);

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
    QSet<QUuid> mInvalidMeasurementIdSet; // the same EUIDs, for lookups
    QVector<QUuid> mInvalidOutputIds;
    QSet<QUuid> mInvalidOutputIdSet;
    BlocklyXMLHardwareMapper mMapper;
    QMap<QUuid, ZData::IUserEnteredDataMeasurement*> mTextCodeOutputs;    // not owned
    QMap<QUuid, ZData::IUserEnteredDataMeasurement*> mNumericCodeOutputs; // not owned
    QString mImportedText;
    QMap<QUuid, QStringList> mTextCodeOutputBlocks;
    QMap<QUuid, QStringList> mNumericCodeOutputBlocks;
    QMap<QUuid, QStringList> mCreatedSensorBlocks;
    QMap<QUuid, QStringList> mCreatedMeasurementBlocks;
    QMap<QUuid, QStringList> mInvalidMeasurementBlocks;
    QMap<QUuid, QStringList> mInvalidOutputBlocks;
    BlocklyImportNames mNames;
};
