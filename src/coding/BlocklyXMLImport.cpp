/*
 * Turns the bytes of a program file into block XML that fits this computer and workspace. The
 * parsed document is read for code outputs, hardware, variables and procedures, while the
 * rewriting is done on the program cut out of the raw text. Code outputs are recreated and
 * hardware is matched first, then EUIDs and names are replaced in the text and the blocks that
 * need attention are listed by EUID. Workspace names must be collected before an import. The block
 * lists are only added to here, so Reset belongs between two imports. Variable collisions still
 * open afterwards are settled through the prompt methods.
 */
#include "coding/BlocklyXMLExportImportHelper.h"

#include "coding/BlocklyXMLTexts.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZDataToken.h"
#include "core/xml/OutsideXml.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <utility>

namespace {

namespace Texts = BlocklyXMLTexts;

constexpr int32_t kLongNameKind = 2;
constexpr int32_t kNumericKind = 1;
constexpr int32_t kTextKind = 2;
constexpr int32_t kCodeOutputRenameKind = 1013;
constexpr int32_t kVariableRenameKind = 0;
// "{8-4-4-4-12}", the text form of every EUID in block XML.
constexpr int kEuidTextLength = 38;

// The whole file when it opens and is no larger than the cap; false (logged) otherwise.
bool ReadCapped(const QString& path, QByteArray& bytes)
{
    // A device or a pipe could be endless or never answer.
    if (!QFileInfo(path).isFile()) {
        qWarning().noquote() << "BlocklyXMLExportImportHelper: cannot read the program file" << path
                             << ": not a file";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "BlocklyXMLExportImportHelper: cannot read the program file" << path << ":"
                             << file.errorString();
        return false;
    }
    // Checked before reading, so that an oversized file is turned down without loading it.
    if (file.size() > BlocklyXMLExportImportHelper::kMaxProgramFileBytes) {
        qWarning().noquote() << "BlocklyXMLExportImportHelper: the program file" << path << "is larger than"
                             << BlocklyXMLExportImportHelper::kMaxProgramFileBytes << "bytes; not read";
        return false;
    }
    // The file can grow after the size check. Asking for one byte more than the cap makes that
    // visible below, while the read itself stays bounded.
    bytes = file.read(BlocklyXMLExportImportHelper::kMaxProgramFileBytes + 1);
    if (bytes.size() > BlocklyXMLExportImportHelper::kMaxProgramFileBytes) {
        qWarning().noquote() << "BlocklyXMLExportImportHelper: the program file" << path << "grew past"
                             << BlocklyXMLExportImportHelper::kMaxProgramFileBytes << "bytes; not read";
        return false;
    }
    return true;
}

// The document's first element of that name; null when it has none.
QDomElement FirstElement(const QDomDocument& document, const QString& name)
{
    // The usual case, where the wanted element is the top one, needs no search through the
    // document. If the search finds nothing, item(0) is a null node and toElement turns it into a
    // null element.
    const QDomElement top = document.documentElement();
    if (top.tagName() == name) {
        return top;
    }
    return document.elementsByTagName(name).item(0).toElement();
}

QDomElement ExportRoot(const QByteArray& bytes)
{
    QDomDocument document;
    if (!ReadOutsideXml(bytes, document)) {
        return QDomElement();
    }
    return FirstElement(document, Texts::kDocument);
}

// Every whole braced EUID of the text that is a key replaced by its value, in one pass, so that no
// replacement is replaced again by a later one.
QString ReplaceEuids(const QString& text, const QHash<QString, QString>& replacements)
{
    if (replacements.isEmpty()) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    int cursor = 0;
    int at = text.indexOf(QLatin1Char('{'));
    // A candidate needs 38 characters from its opening brace on, so a brace nearer to the end
    // cannot start an EUID and the search stops.
    while (at >= 0 && at + kEuidTextLength <= text.size()) {
        if (text.at(at + kEuidTextLength - 1) == QLatin1Char('}')) {
            // The lookup compares text exactly, so the keys must have the form QUuid::toString
            // gives, braces included.
            const auto found = replacements.constFind(text.mid(at, kEuidTextLength));
            if (found != replacements.constEnd()) {
                // Copies the untouched text since the last replacement, then the new EUID. With
                // cursor 0 and a hit at 10, characters 0 to 9 are copied, cursor becomes 48 and
                // the search goes on from there.
                out.append(QStringView(text).mid(cursor, at - cursor));
                out.append(found.value());
                cursor = at + kEuidTextLength;
                at = text.indexOf(QLatin1Char('{'), cursor);
                continue;
            }
        }
        // Moves on by one character only, since a real EUID may begin inside the 38 characters
        // just turned down. Cursor stays, so the passed text is copied later.
        at = text.indexOf(QLatin1Char('{'), at + 1);
    }
    out.append(QStringView(text).mid(cursor));
    return out;
}

// Adds saved EUID to live EUID pairs. A null value is hardware without a match, whose saved EUID
// then stays in the text. The first pair entered for an EUID wins, so the order in which the maps
// are added decides on duplicates.
template <typename T> void AddReplacements(const QMap<QUuid, T*>& map, QHash<QString, QString>& replacements)
{
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        if (entry.value() != nullptr && !replacements.contains(entry.key().toString())) {
            replacements.insert(entry.key().toString(), entry.value()->GetEUID().toString());
        }
    }
}

// Blocks referring to each EUID appended under it, in one pass over the text; nothing is entered
// for an EUID no block refers to.
template <typename Euids>
void AppendReferences(const QString& text, const Euids& euids, QMap<QUuid, QStringList>& blocks)
{
    QSet<QString> needles;
    for (const QUuid& euid : euids) {
        needles.insert(euid.toString());
    }
    QHash<QString, QStringList> found;
    BlocklyXMLRewrite::FindBlockIdsReferencingEuids(text, needles, found);
    for (auto entry = found.cbegin(); entry != found.cend(); ++entry) {
        // Found blocks are added to the list already there, so running this twice on one map would
        // list them twice.
        blocks[QUuid(entry.key())].append(entry.value());
    }
}

// Holds the rebuilds of the time axes while it lives, so that each new output is followed once.
class IndependentRebuildHold
{
public:
    explicit IndependentRebuildHold(ZData::IRepository& repository) : mRepository(repository)
    {
        mRepository.HoldIndependentRebuilds(true);
    }
    ~IndependentRebuildHold() { mRepository.HoldIndependentRebuilds(false); }
    // A copy would end the hold in its own destructor while the first object still relies on it.
    IndependentRebuildHold(const IndependentRebuildHold&) = delete;
    IndependentRebuildHold& operator=(const IndependentRebuildHold&) = delete;

private:
    ZData::IRepository& mRepository;
};

} // namespace

// Free names for recreated code outputs. Names the repository held when the import began and names
// this import made are taken; per base name the run of numbers already found taken is kept, so that
// many outputs of one name cost one lookup each instead of one per number tried.
class BlocklyXMLExportImportHelper::CodeOutputNames
{
public:
    explicit CodeOutputNames(QSet<QString> taken) : mTaken(std::move(taken)) {}

    bool IsTaken(const QString& name) const { return mTaken.contains(name); }
    // The name with the first free number above its own trailing one.
    QString NextFree(const QString& name)
    {
        // With base "Out", number 3 and Out4 and Out5 taken, the search starts at 4, stops at 6
        // and returns Out6. Once Out6 is taken too, the next request for the same name starts at 6
        // instead of 4 and returns Out7.
        const BlocklyXMLRewrite::NumberedName numbered = BlocklyXMLRewrite::SplitTrailingNumber(name);
        const QString base = numbered.mPattern.chopped(2);
        qint64 number = qint64(numbered.mNumber) + 1;
        Run& run = mRuns[base];
        // Inside the known run the search can skip to its end, because names are only ever added
        // to the taken set and the run cannot get gaps. Outside it a new run begins; just one is
        // kept per base name, so the old one is dropped.
        if (number >= run.from && number <= run.next) {
            number = run.next;
        } else {
            run.from = number;
        }
        // Finitely many names are taken, so a free number comes before the end.
        while (IsTaken(base + QString::number(number))) {
            ++number;
        }
        run.next = number;
        return base + QString::number(number);
    }
    // NextFree does not reserve the name it returns. Without this call the next request would get
    // the same one.
    void Take(const QString& name) { mTaken.insert(name); }

private:
    // Every number from `from` up to but not including `next` names a taken name.
    struct Run
    {
        qint64 from = 0;
        qint64 next = 0;
    };
    QSet<QString> mTaken;
    QHash<QString, Run> mRuns;
};

// Parts are compared as numbers, so "1.10" is newer than "1.9" although it sorts before it as
// text. A part that is not a number counts as 0.
int BlocklyXMLExportImportHelper::CompareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const int common = std::min(left.size(), right.size());
    for (int i = 0; i < common; ++i) {
        const int x = left.at(i).toInt();
        const int y = right.at(i).toInt();
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    // With all common parts equal the longer version is the newer one, so "2.0" ranks above "2".
    if (left.size() != right.size()) {
        return left.size() > right.size() ? 1 : -1;
    }
    return 0;
}

bool BlocklyXMLExportImportHelper::ReadFileCodeVersion(const QString& path, QString& version)
{
    QByteArray bytes;
    if (!ReadCapped(path, bytes)) {
        return false;
    }
    const QDomElement root = ExportRoot(bytes);
    if (root.isNull() || !root.hasAttribute(Texts::kVersion)) {
        return false;
    }
    // Filled in even when the version turns out not to be newer, so the caller has to go by the
    // result and not by the text.
    version = root.attribute(Texts::kVersion);
    return CompareVersions(version, Texts::kFormatVersion) > 0;
}

QString BlocklyXMLExportImportHelper::ImportFile(const QString& path, bool fromCodeLibrary, const QRect& view)
{
    QByteArray bytes;
    if (!ReadCapped(path, bytes)) {
        // Cleared so that GetImportedText does not go on returning the text of an earlier import.
        mImportedText.clear();
        return mImportedText;
    }
    return ImportBytes(bytes, fromCodeLibrary, view);
}

QString BlocklyXMLExportImportHelper::ImportBytes(const QByteArray& bytes, bool fromCodeLibrary,
                                                  const QRect& view)
{
    // Decoded whole: QString::fromUtf8 of a QByteArray would stop at a NUL byte.
    const QString fileText = QString::fromUtf8(bytes.constData(), bytes.size());
    // The document is only read from; the result is built from fileText. If the bytes do not
    // parse, root is null and the whole reading step is skipped, but a program may still be cut
    // out of the text.
    QDomDocument document;
    const QDomElement root =
        ReadOutsideXml(bytes, document) ? FirstElement(document, Texts::kDocument) : QDomElement();

    bool foundVariables = false;
    bool foundPositions = false;
    QStringList procedureNames;
    QVector<int> xs;
    QVector<int> ys;
    QRect bounds;
    if (!root.isNull()) {
        const QDomElement program = root.firstChildElement(Texts::kProgram);
        // Asked before any code output or hardware is made, so that a cancel leaves the repository
        // and the hardware root as they were. Without a handler a newer file is imported unasked.
        if (root.hasAttribute(Texts::kVersion) &&
            CompareVersions(root.attribute(Texts::kVersion), Texts::kFormatVersion) > 0 &&
            VersionWarningEvent.HasHandlers()) {
            ZBlocklyXMLImportVersionWarningEventArgs args(root.attribute(Texts::kVersion));
            VersionWarningEvent.Raise(*this, args);
            if (args.Cancel) {
                return QString();
            }
        }
        ReadCodeOutputs(root);
        ReadHardwareDescription(root);
        // Works on the descriptions just loaded and has to be done before the text is rewritten,
        // since ReplaceMatchedIds takes the live EUIDs from mMapper.
        Match(mMapper);
        if (!program.isNull()) {
            foundPositions = BlocklyXMLRewrite::CollectBlockPositions(program, xs, ys, bounds);
            // Collisions are judged against the workspace names held at this moment; names added
            // later are not looked at again for this program.
            foundVariables = BlocklyXMLRewrite::CollectVariables(
                program, mNames.mWorkspaceVariableNames, true, mNames.mCollidingVariableNames,
                mNames.mCollidingVariableIds, mNames.mTakenVariableNames);
            QStringList procedureBlockIds;
            BlocklyXMLRewrite::CollectProcedures(program, mNames.mWorkspaceProcedureNames, true,
                                                 procedureNames, procedureBlockIds);
        }
    }

    QString result = CutOutProgram(fileText);
    if (result.isEmpty()) {
        // Plain block XML (or no program at all) is handed over as it is.
        mImportedText = fileText;
        return mImportedText;
    }
    // Comes before the searches below because created hardware is looked up by its live EUIDs,
    // which stand in the text only after this step.
    result = ReplaceMatchedIds(result);
    if (mMapper.HasSensors() || mMapper.HasMeasurements()) {
        CollectCreatedHardwareBlocks(result);
    }
    if (!mTextCodeOutputs.isEmpty()) {
        CollectCodeOutputBlocks(result, mTextCodeOutputs, mTextCodeOutputBlocks);
    }
    if (!mNumericCodeOutputs.isEmpty()) {
        CollectCodeOutputBlocks(result, mNumericCodeOutputs, mNumericCodeOutputBlocks);
    }
    if (!mInvalidMeasurementIds.isEmpty()) {
        result = BlankInvalidIds(result, mInvalidMeasurementIds, mInvalidMeasurementBlocks);
    }
    if (!mInvalidOutputIds.isEmpty()) {
        result = BlankInvalidIds(result, mInvalidOutputIds, mInvalidOutputBlocks);
    }
    QVector<BlocklyRename> renames;
    // A program from the code library has its colliding variables settled here without asking. For
    // other files the collisions stay in mNames for NextVariablePrompt and ResolveVariablePrompt.
    if (foundVariables && fromCodeLibrary) {
        result = BlocklyXMLRewrite::MergeOrRenameVariables(result, mNames.mCollidingVariableNames,
                                                           mNames.mCollidingVariableIds, true, mNames,
                                                           BlocklyXMLRewrite::MatchVariable(), renames);
        // Emptied because these collisions are settled, so that the prompts do not offer them
        // again.
        mNames.mCollidingVariableNames.clear();
        mNames.mCollidingVariableIds.clear();
    }
    if (!procedureNames.isEmpty()) {
        result = BlocklyXMLRewrite::RenameProcedures(result, procedureNames, mNames, renames);
    }
    // Variable and procedure renames share one list, so handlers get both under the variable kind.
    RaiseRenames(kVariableRenameKind, renames);
    // Blocks move only if none of their bounds is in view. For a view of 800 by 600 at the origin,
    // bounds starting at x 1000 are moved, while bounds starting at x 700 and y 0 overlap it and
    // stay where they are.
    if (foundPositions && !view.isEmpty() && !bounds.isEmpty() && !view.intersects(bounds)) {
        result = BlocklyXMLRewrite::MoveBlocksIntoView(result, view, bounds, xs, ys);
    }
    mImportedText = result;
    return mImportedText;
}

// Cuts by text search, so the program keeps its exact spelling and the file need not parse. An
// empty result tells ImportBytes to hand the file text over unchanged.
QString BlocklyXMLExportImportHelper::CutOutProgram(const QString& fileText)
{
    const QString start = QStringLiteral("<%1").arg(Texts::kProgram);
    const QString end = QStringLiteral("</%1>").arg(Texts::kProgram);
    int from = 0;
    while (true) {
        const int at = fileText.indexOf(start, from);
        if (at < 0) {
            return QString();
        }
        // "<xmlfoo" is another element.
        const int next = at + start.size();
        const QChar after = next < fileText.size() ? fileText.at(next) : QChar();
        if (after == QLatin1Char('>') || after == QLatin1Char('/') || after.isSpace()) {
            // Text that begins with the element is plain block XML, with no surrounding document
            // to cut it out of.
            if (at == 0) {
                return QString();
            }
            // The cut runs through the end of the first closing tag. In "<a><xml>b</xml></a>" the
            // start is at 3 and the closing tag at 9, so 9 + 6 - 3 = 12 characters are taken:
            // "<xml>b</xml>".
            const int close = fileText.indexOf(end, at);
            return close > 0 ? fileText.mid(at, close + end.size() - at) : QString();
        }
        from = next;
    }
}

void BlocklyXMLExportImportHelper::ReadCodeOutputs(const QDomElement& root)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return;
    }
    // One set of names serves both sections, so a numeric and a text output of the same name in
    // the file cannot both keep it.
    CodeOutputNames names(repository->GetSourceNames(kLongNameKind));
    const IndependentRebuildHold hold(*repository);
    ReadCodeOutputs(root, Texts::kNumericCodeOutputs, true, *repository, names);
    ReadCodeOutputs(root, Texts::kTextCodeOutputs, false, *repository, names);
}

void BlocklyXMLExportImportHelper::ReadCodeOutputs(const QDomElement& root, const QString& section,
                                                   bool numeric, ZData::IRepository& repository,
                                                   CodeOutputNames& names)
{
    const QDomElement list = root.firstChildElement(section);
    int count = 0;
    for (QDomElement output = list.firstChildElement(Texts::kCodeOutput); !output.isNull();
         output = output.nextSiblingElement(Texts::kCodeOutput)) {
        // Each output becomes a measurement and a page event.
        if (++count > BlocklyImportLimits::kMaxEntriesPerKind) {
            qWarning().noquote() << "BlocklyXMLExportImportHelper: refused the" << section
                                 << "entries after the first" << BlocklyImportLimits::kMaxEntriesPerKind;
            return;
        }
        QDomElement source = output.firstChildElement(Texts::kDataSource);
        if (source.attribute(Texts::kDataMeasSourceType).toInt() !=
            int(DataMeasSourceType::SenseAndControl)) {
            continue;
        }
        const QString name = source.attribute(Texts::kLongName);
        const QUuid euid(output.attribute(Texts::kEuid));
        // Without its EUID no block could find the output again; one that exists is used as it is.
        if (euid.isNull() || repository.GetDataSource(euid) != nullptr) {
            continue;
        }
        // An empty newName means that the file's name is kept. That covers a free name and also an
        // empty one, which is not numbered.
        const QString newName = !name.isEmpty() && names.IsTaken(name) ? names.NextFree(name) : QString();
        ZDataToken token;
        const int32_t kind = numeric ? kNumericKind : kTextKind;
        // The output is made under the EUID from the file, so blocks that refer to it need no
        // replacement in the text.
        repository.CreateSenseAndControlMeasurement(token, newName.isEmpty() ? name : newName, kind, kind,
                                                    kind, euid);
        ZData::IDataSource* created = repository.GetDataSource(token.GetDataSourceID());
        auto* measurement = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(created);
        if (measurement == nullptr) {
            continue;
        }
        // Done only after the measurement exists, so that an output that could not be made does
        // not use up a name.
        names.Take(newName.isEmpty() ? name : newName);
        // The definition still carries the old name and is about to be opened, so the new name has
        // to be written into it first.
        if (!newName.isEmpty()) {
            source.setAttribute(Texts::kLongName, newName);
        }
        // The definition may not move the output to another EUID, which could name an existing source.
        source.setAttribute(Texts::kEuid, euid.toString());
        measurement->Open(source);
        (numeric ? mNumericCodeOutputs : mTextCodeOutputs).insert(euid, measurement);
        if (!newName.isEmpty()) {
            RaiseRenames(kCodeOutputRenameKind, {{name, newName}});
        }
    }
}

void BlocklyXMLExportImportHelper::ReadHardwareDescription(const QDomElement& root)
{
    const QDomElement hardware = root.firstChildElement(Texts::kHardwareDescriptor);
    LoadRequiredHardware(hardware);
    int count = 0;
    for (QDomElement invalid = hardware.firstChildElement(Texts::kInvalidMeasurement); !invalid.isNull();
         invalid = invalid.nextSiblingElement(Texts::kInvalidMeasurement)) {
        if (++count > BlocklyImportLimits::kMaxEntriesPerKind) {
            qWarning().noquote() << "BlocklyXMLExportImportHelper: refused the" << Texts::kInvalidMeasurement
                                 << "elements after the first" << BlocklyImportLimits::kMaxEntriesPerKind;
            return;
        }
        // A measurement listed twice is entered once, which keeps its blocks from being handled
        // twice.
        AddOnce(QUuid(invalid.attribute(Texts::kEuid)), mInvalidMeasurementIds, mInvalidMeasurementIdSet);
    }
}

// Outputs of an interface that cannot be made have no live counterpart. Their EUIDs are noted here
// so that ImportBytes can blank them in the text and list the blocks that used them.
void BlocklyXMLExportImportHelper::OnInterfaceNotCreatable(InterfaceDescription& description)
{
    for (const OutputDescription& output : description.Outputs) {
        AddOnce(output.EUID, mInvalidOutputIds, mInvalidOutputIdSet);
    }
}

// The set answers the lookup and the vector keeps the order of first entry. Both must change
// together, or an EUID would be entered twice or wrongly taken as present.
bool BlocklyXMLExportImportHelper::AddOnce(const QUuid& euid, QVector<QUuid>& ids, QSet<QUuid>& taken)
{
    if (taken.contains(euid)) {
        return false;
    }
    taken.insert(euid);
    ids.append(euid);
    return true;
}

QString BlocklyXMLExportImportHelper::ReplaceMatchedIds(const QString& text)
{
    QHash<QString, QString> replacements;
    AddReplacements(mMapper.GetInterfaceMap(), replacements);
    AddReplacements(mMapper.GetSensorMap(), replacements);
    AddReplacements(mMapper.GetMeasurementMap(), replacements);
    AddReplacements(mMapper.GetOutputMap(), replacements);
    // The data measurement of a matched measurement is shown again, so the page can list it.
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        for (Halyx::IMeasurement* measurement : mMapper.GetMeasurementMap()) {
            ZData::IDataMeasurement* data =
                measurement != nullptr ? repository->GetDataMeasurement(measurement->GetEUID()) : nullptr;
            if (data != nullptr) {
                data->SetVisible(true);
            }
        }
    }
    // All maps go into one replacement pass because saved and live EUIDs can overlap. If A becomes
    // B and B becomes A, the text "A B" turns into "B A"; separate passes would give "B B" and
    // then "A A".
    return ReplaceEuids(text, replacements);
}

void BlocklyXMLExportImportHelper::CollectCreatedHardwareBlocks(const QString& text)
{
    // The maps are keyed by the saved EUID, which is what IsSubstitute is asked about, but the
    // text already holds the live ones. The live EUIDs are therefore searched for, and the created
    // block lists are keyed by them.
    const auto substitutes = [this](const auto& map) {
        QVector<QUuid> live;
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
            if (entry.value() != nullptr && mMapper.IsSubstitute(entry.key())) {
                live.append(entry.value()->GetEUID());
            }
        }
        return live;
    };
    AppendReferences(text, substitutes(mMapper.GetSensorMap()), mCreatedSensorBlocks);
    AppendReferences(text, substitutes(mMapper.GetMeasurementMap()), mCreatedMeasurementBlocks);
}

void BlocklyXMLExportImportHelper::CollectCodeOutputBlocks(
    const QString& text, const QMap<QUuid, ZData::IUserEnteredDataMeasurement*>& outputs,
    QMap<QUuid, QStringList>& blocks)
{
    // The keys are the EUIDs from the file, which the recreated outputs kept.
    AppendReferences(text, outputs.keys(), blocks);
}

QString BlocklyXMLExportImportHelper::BlankInvalidIds(const QString& text, const QVector<QUuid>& ids,
                                                      QMap<QUuid, QStringList>& blocks)
{
    // Must come before the replacement: once blanked, all these references read as the same null
    // EUID and could no longer be told apart.
    AppendReferences(text, ids, blocks);
    QHash<QString, QString> blanks;
    for (const QUuid& euid : ids) {
        blanks.insert(euid.toString(), QUuid().toString());
    }
    return ReplaceEuids(text, blanks);
}

// Only reports renames already made. Nothing is read back from the arguments, so a handler cannot
// change or stop one.
void BlocklyXMLExportImportHelper::RaiseRenames(int32_t kind, const QVector<BlocklyRename>& renames)
{
    if (!RenameEvent.HasHandlers()) {
        return;
    }
    for (const BlocklyRename& rename : renames) {
        ZHardwareMatcherRenameEventArgs args(kind, rename.mOldName, rename.mNewName);
        RenameEvent.Raise(*this, args);
    }
}

void BlocklyXMLExportImportHelper::CollectWorkspaceNames(const QString& workspaceXml)
{
    BlocklyXMLRewrite::CollectWorkspaceNames(workspaceXml, mNames);
}

void BlocklyXMLExportImportHelper::AddWorkspaceVariables(const QString& variableList)
{
    BlocklyXMLRewrite::AddWorkspaceVariables(variableList, mNames);
}

// Changes nothing, so the same variable is offered again until ResolveVariablePrompt has settled
// it.
bool BlocklyXMLExportImportHelper::NextVariablePrompt(QString& id, QString& oldName, QString& newName) const
{
    return BlocklyXMLRewrite::NextVariablePrompt(mNames, id, oldName, newName);
}

// Rewrites mImportedText in place. Text returned earlier by ImportFile does not follow, so the
// result has to be fetched with GetImportedText once the prompts are done.
bool BlocklyXMLExportImportHelper::ResolveVariablePrompt(bool rename, const QString& id,
                                                         const QString& newName)
{
    QVector<BlocklyRename> renames;
    const bool resolved =
        BlocklyXMLRewrite::ResolveVariablePrompt(mImportedText, mNames, rename, id, newName, renames);
    RaiseRenames(kVariableRenameKind, renames);
    return resolved;
}

QVector<QUuid> BlocklyXMLExportImportHelper::GetCodeOutputIds(bool numeric) const
{
    return (numeric ? mNumericCodeOutputBlocks : mTextCodeOutputBlocks).keys().toVector();
}

// The lookup enters a missing EUID, which then also shows up in GetCodeOutputIds. Ask only for
// EUIDs from that list.
QStringList BlocklyXMLExportImportHelper::GetCodeOutputBlockIds(bool numeric, const QUuid& euid)
{
    return (numeric ? mNumericCodeOutputBlocks : mTextCodeOutputBlocks)[euid];
}

bool BlocklyXMLExportImportHelper::HasBlocksToResolve() const
{
    // Tests for entries and not for blocks, so an EUID entered with an empty list by one of the
    // getters counts as well. Invalid measurements and outputs are not included; HasInvalidBlocks
    // answers for them.
    return !mTextCodeOutputBlocks.isEmpty() || !mNumericCodeOutputBlocks.isEmpty() ||
           !mCreatedSensorBlocks.isEmpty() || !mCreatedMeasurementBlocks.isEmpty();
}
