/*
 * Ties one video file in the staging area's videos folder to a name, a group, a symbol and a sync
 * offset. mFilePath holds the absolute path and mFileName the staging-relative one, and they are
 * changed as a pair. Paths from callers or from XML are accepted only for a plain file name
 * directly in that folder. In the run group the name comes from the run's parameters, not from
 * mName. On destruction the file itself may be deleted, after a series of checks.
 */
#include "data/sets/ZFileSet.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/IVideoFileDataSource.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/RunSetHelpers.h"
#include "hardware/api/IVideoSensor.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {

const QString kNameAttribute = QStringLiteral("Name");
const QString kIDAttribute = QStringLiteral("FileSetID");
const QString kGroupNumberAttribute = QStringLiteral("FileSetDataGroupNumber");
const QString kFileNameAttribute = QStringLiteral("FileName");
const QString kReadOnlyAttribute = QStringLiteral("FileSetReadOnly");
const QString kSyncOffsetAttribute = QStringLiteral("FileSetSyncOffset");
const QString kSymbolElement = QStringLiteral("DataSymbol");
const QString kNoDeviceName = QStringLiteral("TempFname");
// Room for the ids and the extension within the 255 bytes of a file name.
constexpr int kDeviceNameLength = 64;

// Cleaned because callers compare this text with QFileInfo::absolutePath, where a leftover ".." or
// double slash would make equal folders differ.
QString VideosFolder()
{
    return QDir::cleanPath(GetExperimentStagingSubfolder(kStagingVideos).absolutePath());
}

// A device's name as part of a file name: separators, characters that some file systems refuse,
// control characters and ".." become "_".
QString PlainNamePart(const QString& text)
{
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    QString part;
    part.reserve(text.size());
    for (const QChar c : text) {
        // The format category holds invisible characters such as the right-to-left override, which
        // can make a name look different from what it is.
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        part.append(control || refused.contains(c) ? QChar(u'_') : c);
    }
    // For example "a...b" becomes "a_.b": the first two dots are replaced and the single one left
    // over may stay.
    while (part.contains(QLatin1String(".."))) {
        part.replace(QLatin1String(".."), QLatin1String("_"));
    }
    part.truncate(kDeviceNameLength);
    // truncate counts UTF-16 units, so the cut can fall inside a surrogate pair. The orphaned
    // first half is dropped, leaving 63 units.
    if (!part.isEmpty() && QChar(part.back()).isHighSurrogate()) {
        part.chop(1);
    }
    return part;
}

// The device text, "_mID_", the device's id and "_rID_" with the run id; "TempFname" without a device.
QString BaseName(const QUuid& runID, const ZData::IVideoFileDataSource* owner)
{
    const Halyx::IVideoSensor* sensor = owner != nullptr ? owner->GetVideoSensor() : nullptr;
    if (sensor == nullptr) {
        return kNoDeviceName;
    }
    const QString name = PlainNamePart(sensor->GetName()) + QLatin1String("_mID_") +
                         sensor->GetEUID().toString() + QLatin1String("_rID_") + runID.toString();
    // The finished name is tested as a whole, ids included, and a refused one gives way to the
    // fixed name.
    return IsPlainFileName(name) ? name : kNoDeviceName;
}

} // namespace

// The set's own id serves as the run id in the file name. No file is created here; only the two
// forms of its path are set.
ZFileSet::ZFileSet(const QUuid& id, int32_t dataGroupNumber, int32_t dataGroup, bool readOnly,
                   ZData::IVideoFileDataSource* owner)
    : mID(id), mDataGroupNumber(dataGroupNumber), mDataGroup(dataGroup), mReadOnly(readOnly), mOwner(owner)
{
    const QString base = BaseName(id, owner);
    mFilePath = VideosFolder() + QLatin1Char('/') + base;
    mFileName = GetStagingRelativePath(kStagingVideos, base);
    if (mDataGroup != kNoGroup) {
        FollowRunName();
    }
}

// Removal comes first, while the path is still set. Following the run name is then ended before
// the members are destroyed.
ZFileSet::~ZFileSet()
{
    RemoveVideoFile();
    StopFollowingRunName();
    mID = QUuid();
}

void ZFileSet::RemoveVideoFile()
{
    if (mKeepVideoFile || mFilePath.isEmpty() || !GetRemoveCacheFilesOnDestroy()) {
        return;
    }
    // Without a staging folder the videos folder would be one below the working folder.
    if (GetExperimentStagingPath() == QDir()) {
        return;
    }
    const QFileInfo file(mFilePath);
    // The folder is asked for again at this point, so a path set under a different staging folder,
    // or one in a subfolder, is left alone.
    if (file.absolutePath() != VideosFolder() || !IsPlainFileName(file.fileName()) || !file.exists()) {
        return;
    }
    if (!QFile::remove(mFilePath)) {
        qDebug().noquote()
            << QStringLiteral("Failed deleting file %1 during destruction of ZFilesSet").arg(mFilePath);
    }
}

// ---- the file ----

bool ZFileSet::SetFilePath(const QString& path)
{
    // Cleaning comes before the test, so a path is judged by where it leads: with the videos
    // folder /s/v, "/s/v/../x.avi" becomes "/s/x.avi" and is refused. A refusal leaves both stored
    // names unchanged.
    const QFileInfo file(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (path.isEmpty() || file.absolutePath() != VideosFolder() || !IsPlainFileName(file.fileName())) {
        qDebug().noquote() << QStringLiteral(
            "Error: Attempt to set ZFileSet File Name outside of Experiment Staging Area!");
        return false;
    }
    if (file.absoluteFilePath() != mFilePath) {
        mFilePath = file.absoluteFilePath();
        mFileName = GetStagingRelativePath(kStagingVideos, file.fileName());
    }
    return true;
}

// Only what follows the subfolder's name and a slash is taken as the file name; a text without
// that prefix is tested as an empty name. On refusal the former path stays, which is why Open
// calls ClearFile afterwards.
bool ZFileSet::SetRelativeFileName(const QString& fileName)
{
    const QString prefix = GetStagingSubfolderName(kStagingVideos) + QLatin1Char('/');
    const QString name = fileName.startsWith(prefix) ? fileName.mid(prefix.size()) : QString();
    if (!IsPlainFileName(name)) {
        return false;
    }
    mFilePath = VideosFolder() + QLatin1Char('/') + name;
    mFileName = GetStagingRelativePath(kStagingVideos, name);
    return true;
}

// With an empty path RemoveVideoFile returns at once, so a cleared set deletes nothing when
// destroyed.
void ZFileSet::ClearFile()
{
    mFilePath.clear();
    mFileName.clear();
}

// ---- names and times ----

QString ZFileSet::GetName() const
{
    // Outside the run group the stored name is returned. In it the parameter is read on each call,
    // and a missing value gives an empty text.
    if (mDataGroup != kRunGroup) {
        return mName;
    }
    const QVariant value =
        ReadRunParameter(static_cast<uint32_t>(mDataGroupNumber), FixedIds::kRunNameParameterID);
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// In the run group the name goes to the parameter manager, and mName and the event are not touched
// here. Without a manager, or with a run number it does not have, the call does nothing.
void ZFileSet::SetName(const QString& name)
{
    if (mDataGroup == kRunGroup) {
        ZDataParameterManager* manager = ZDataParameterManager::GetInstance();
        if (manager != nullptr && manager->HasRunNumber(static_cast<uint32_t>(mDataGroupNumber))) {
            // The parameter's change notice brings the name back.
            manager->SetRunParameterValueByNumber(static_cast<uint32_t>(mDataGroupNumber),
                                                  FixedIds::kRunNameParameterID, name);
        }
        return;
    }
    if (name == mName) {
        return;
    }
    // Stored before the event is raised, so a handler that asks for the name gets the new one.
    mName = name;
    ZData::ZDataSetNameChangedEventArgs args(name);
    mNameChangedEvent.Raise(*this, args);
}

// Not kept in the set: both times are looked up by group number on each call and, unlike the name,
// whatever mDataGroup is.
QDateTime ZFileSet::GetStartTime() const
{
    return RunParameterTime(static_cast<uint32_t>(mDataGroupNumber), FixedIds::kStartTimeParameterID);
}

QDateTime ZFileSet::GetStopTime() const
{
    return RunParameterTime(static_cast<uint32_t>(mDataGroupNumber), FixedIds::kStopTimeParameterID);
}

ZDataToken ZFileSet::GetDataToken() const
{
    return OwnedToken(mOwner, mID);
}

bool ZFileSet::MatchesToken(const ZDataToken& token) const
{
    return IsOwnedToken(mOwner, mID, token);
}

void ZFileSet::SetSymbol(const ZDataSymbol& symbol)
{
    ChangeSymbol(mSymbol, symbol);
}

// ---- experiment XML ----

bool ZFileSet::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    // Writes the stored mName, not the run's name that GetName returns in the run group.
    element.setAttribute(kNameAttribute, mName);
    element.setAttribute(kIDAttribute, mID.toString());
    element.setAttribute(kGroupNumberAttribute, QString::number(static_cast<uint32_t>(mDataGroupNumber)));
    element.setAttribute(kFileNameAttribute, mFileName);
    WriteBoolAttribute(element, kReadOnlyAttribute, mReadOnly);
    // Only logged: the value is still written below, and Open turns a suspicious offset into 0.
    if (IsSuspiciousSyncOffset(mSyncOffset)) {
        qDebug().noquote() << QStringLiteral("Suspicious Sync offset in ZFileSet::Save!!!");
    }
    // Zero is left out because Open starts from 0.0 when the attribute is missing.
    if (mSyncOffset != 0.0 || std::isnan(mSyncOffset)) {
        WriteDoubleAttribute(element, kSyncOffsetAttribute, mSyncOffset);
    }
    QDomElement symbol = element.ownerDocument().createElement(kSymbolElement);
    const bool ok = mSymbol.Save(symbol);
    element.appendChild(symbol);
    return ok;
}

// A refused file name gives false, but the symbol is still read. Only a null element stops before
// anything is changed.
bool ZFileSet::Open(const QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    mName = element.attribute(kNameAttribute);
    mID = QUuid(element.attribute(kIDAttribute));
    // A run number beyond the largest int32 would turn negative: no run.
    uint32_t number = 0;
    // 4294967294 is above 2147483647 and becomes 0 here, whereas ReadGroupNumber for data sets
    // takes the same text as -2.
    if (!XmlTextToUInt(element.attribute(kGroupNumberAttribute), number) ||
        number > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        number = 0;
    }
    mDataGroupNumber = static_cast<int32_t>(number);
    if (element.hasAttribute(kReadOnlyAttribute)) {
        const QString readOnly = element.attribute(kReadOnlyAttribute);
        // Only these two spellings give true and other text gives false; without the attribute the
        // flag keeps its value.
        mReadOnly = readOnly == QLatin1String("TRUE") || readOnly == QLatin1String("1");
    }
    mSyncOffset = 0.0;
    if (element.hasAttribute(kSyncOffsetAttribute) &&
        (!XmlTextToDouble(element.attribute(kSyncOffsetAttribute), mSyncOffset) ||
         IsSuspiciousSyncOffset(mSyncOffset))) {
        // Also covers a failed parse, so whatever the parser left in mSyncOffset is discarded.
        mSyncOffset = 0.0;
    }
    bool ok = true;
    if (element.hasAttribute(kFileNameAttribute)) {
        QString stored = element.attribute(kFileNameAttribute);
        // The prefix test in SetRelativeFileName expects a forward slash, so a name stored with
        // backslashes would be refused without this.
        stored.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!SetRelativeFileName(stored)) {
            qDebug().noquote()
                << QStringLiteral(
                       "Refused the video file \"%1\" of file set %2: not a file of the videos folder")
                       .arg(stored, mID.toString());
            // Otherwise the set would keep the path it had before, and its destructor could remove
            // that file.
            ClearFile();
            ok = false;
        }
    }
    const QDomElement symbol = element.firstChildElement(kSymbolElement);
    if (!symbol.isNull()) {
        mSymbol.Open(symbol);
    }
    return ok;
}
