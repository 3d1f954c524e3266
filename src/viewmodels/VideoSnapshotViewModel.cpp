/*
 * Answers a page's numbered requests for the snapshot images of one video source and pushes events
 * when the run or its newest image changes. A stored source id is looked up in the repository,
 * source and data set id lead to a snapshot set, and an index into that set gives a time, a file
 * name and an image size. Connecting picks the source and run that the stepping requests then work
 * on; until a run is followed or restored from XML they answer hasSnapshot false. An index of -1
 * stands for the newest image. Measurement events from the base class can move the model to
 * another run.
 */
#include "viewmodels/VideoSnapshotViewModel.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "core/format/ZTimeFormatter.h"
#include "core/page/JavascriptText.h"
#include "core/requests/RequestParams.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"
#include "core/util/ZColor.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataInfo.h"
#include "data/api/IRepository.h"
#include "data/api/IVideoDataSource.h"
#include "data/api/IVideoSnapshotDataSource.h"
#include "data/sets/ZDataSet.h"
#include "data/sets/ZVideoSnapshotSet.h"
#include "data/sources/ZDataSummary.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDebug>
#include <QDomDocument>
#include <QImageReader>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kSnapshotRunGroup = 1;
constexpr int32_t kSnapshotAllDataSets = 13;
constexpr int32_t kSnapshotLinkKind = 0;

std::string SnapshotIdText(const QUuid& id)
{
    return id.toString().toStdString();
}

// The text is escaped before the quotes go round it, so a quote inside a file path cannot end the
// literal early in the event text.
QString SnapshotQuoted(const QString& text)
{
    return QLatin1Char('"') + JsEscape(text) + QLatin1Char('"');
}

// Minutes and seconds with two decimals, hours only when not zero; empty for a time that is no number.
QString SnapshotTimeCode(const ZStoredValue& time)
{
    // An imaginary value is turned into NaN so that the finite check below refuses it together
    // with real NaN and infinite times.
    const double seconds = time.IsImaginary() ? std::numeric_limits<double>::quiet_NaN() : time.GetValue();
    const double ms = std::round(seconds * 1000.0);
    // The check has to precede the cast, because converting NaN or a double outside the 64-bit
    // range to an integer is undefined. A time of 12.3456 seconds becomes 12345.6, is rounded to
    // 12346 and passes.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e15) {
        return QString();
    }
    ZTimeFormatter formatter(1, 2);
    return formatter.FormatElapsed(static_cast<std::int64_t>(ms));
}

// The stored name is used only as a file inside the images folder: a name from a workbook could
// otherwise point the image loader anywhere on the disk.
bool SnapshotPath(const QString& fileName, QString& path)
{
    // A refused name leaves path untouched, so callers must look at the return value before they
    // use it.
    if (!IsPlainFileName(fileName)) {
        qWarning() << "VideoSnapshotViewModel: refused snapshot name" << fileName;
        return false;
    }
    const QDir folder = GetExperimentStagingSubfolder(kStagingImages);
    path = folder.absolutePath() + QLatin1Char('/') + fileName;
    return true;
}

bool SnapshotImageSize(const QString& path, QSize& size)
{
    // The whole image is decoded, not just its header, so a missing file or one whose content
    // cannot be decoded counts as no image. The size is written only on success.
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        return false;
    }
    size = image.size();
    return true;
}

} // namespace

VideoSnapshotViewModel::VideoSnapshotViewModel(const QUuid& viewModelId) : ViewModelBase(viewModelId, kType)
{
}

// The measurement and snapshot set handlers point at this object and the base destructor does not
// remove them, so they have to go here. Source() still needs mVideoSourceID at this point to find
// where they were added.
VideoSnapshotViewModel::~VideoSnapshotViewModel()
{
    if (mVideoSourceID.isNull()) {
        return;
    }
    if (ZData::IVideoDataSource* source = Source()) {
        UnsubscribeMeasurementEvents(source);
        UnsubscribeSnapshotSets(source);
    }
}

ViewModelBase* VideoSnapshotViewModel::Make(const QUuid& viewModelId, int32_t)
{
    return new VideoSnapshotViewModel(viewModelId);
}

// The result is built aside and stored at the end, so a parameter reader that throws leaves
// response.result as it was. A missing or non-numeric Function also leaves it alone, while an
// unknown number answers with an empty object.
void VideoSnapshotViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    const auto found = params.find("Function");
    if (!ViewModelTryInt(found != params.end() ? &*found : nullptr, function)) {
        return;
    }
    JsonValue result = JsonValue::object();
    switch (function) {
    case 1: {
        const QUuid id = FindFirstVideoSource();
        if (!id.isNull()) {
            // Run number 0 asks for the latest run. When no video source exists the answer stays
            // an empty object.
            ConnectToData(id, 0, result);
        }
        break;
    }
    case 2:
        GetLinkedMeasurement(result);
        break;
    case 3: {
        const QUuid id = RequestParams::Uuid(params, "MeasurementEUID");
        ConnectToData(id, ViewModelInt(params, "RunNumber"), result);
        break;
    }
    case 4:
        AnswerSnapshot(result);
        break;
    case 5:
        // Stepping back stops at the first image. An index of -1 is not lowered either;
        // AnswerSnapshot turns it into the last image.
        if (mSnapshotIndex > 0) {
            --mSnapshotIndex;
        }
        AnswerSnapshot(result);
        break;
    case 6:
        // The limit only prevents integer overflow. Running past the end is corrected in
        // AnswerSnapshot: with five images, stepping on from index 4 gives 5, which is brought
        // back to 4.
        if (mSnapshotIndex < std::numeric_limits<int32_t>::max()) {
            ++mSnapshotIndex;
        }
        AnswerSnapshot(result);
        break;
    case 7:
        // AnswerSnapshot resolves -1 against the current count, so this jumps to the newest image
        // even if some were added since the last request.
        mSnapshotIndex = -1;
        AnswerSnapshot(result);
        break;
    default:
        break;
    }
    response.result = result;
}

// The source is looked up by id at each call and no pointer is kept, so a source that has left the
// repository shows up as null. Callers have to check for that.
ZData::IVideoDataSource* VideoSnapshotViewModel::Source() const
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && !mVideoSourceID.isNull() ? repository->GetVideoDataSource(mVideoSourceID)
                                                             : nullptr;
}

// A null source is accepted, which lets callers pass the result of Source() straight in and test
// just the final pointer.
ZVideoSnapshotSet* VideoSnapshotViewModel::SnapshotSet(ZData::IVideoDataSource* source,
                                                       const QUuid& dataSetId) const
{
    ZData::IVideoSnapshotDataSource* snapshots =
        source != nullptr ? source->GetVideoSnapshotDataSource() : nullptr;
    return snapshots != nullptr && !dataSetId.isNull() ? snapshots->GetSnapshotSet(dataSetId) : nullptr;
}

QUuid VideoSnapshotViewModel::FindFirstVideoSource() const
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return QUuid();
    }
    ZDataSummaryDefinition definition;
    // The definition describes a group with source nodes below it; the loop further down walks the
    // same two levels in the summary that comes back.
    definition.AddChild(SummaryKinds::kVideoSnapshotGroup)->AddChild(SummaryKinds::kSourceNode);
    ZDataSummary summary;
    repository->ConstructDataSummary(summary, definition, 3, 1, -1, -1, {});
    const ZDataSummary* group = summary.GetChildCount() > 0 ? summary.GetChild(0) : nullptr;
    if (group == nullptr) {
        return QUuid();
    }
    for (int i = 0; i < group->GetChildCount(); ++i) {
        const ZDataSummary* item = group->GetChild(i);
        // Children of another kind and sources that are not video sources are passed over, so the
        // first real video source wins even if it is not the first child.
        if (item == nullptr || item->GetKind() != SummaryKinds::kSourceNode) {
            continue;
        }
        if (auto* video = dynamic_cast<ZData::IVideoDataSource*>(item->GetSource())) {
            return video->GetEUID();
        }
    }
    return QUuid();
}

// Nothing is changed unless a run is found, so after a failure the model still holds its former
// run. File sets are searched first and FindDataSet is the fallback.
bool VideoSnapshotViewModel::FollowRun(ZData::IVideoDataSource& source, int32_t runNumber)
{
    ZData::IDataInfo* run = nullptr;
    if (runNumber != 0) {
        // Snapshot and file sets are not among the measurement's own data sets.
        QList<ZData::IDataInfo*> sets;
        source.GetAllFileSets(sets);
        for (ZData::IDataInfo* set : qAsConst(sets)) {
            if (set != nullptr && set->GetDataGroup() == kSnapshotRunGroup &&
                set->GetDataGroupNumber() == runNumber) {
                run = set;
                break;
            }
        }
        if (run == nullptr) {
            run = source.FindDataSet(kSnapshotRunGroup, runNumber);
        }
    } else {
        const QUuid latest = source.GetLatestDataSetID(kSnapshotRunGroup);
        run = latest.isNull() ? nullptr : source.GetDataInfo(latest);
    }
    if (run == nullptr) {
        return false;
    }
    mDataSetID = run->GetDataSetID();
    // The number is read from the data set, not from the argument. A request for run 0 when the
    // latest run is 4 therefore stores 4, which is what later events report.
    mRunNumber = run->GetDataGroupNumber();
    // The old index belonged to another run's images, so it is reset and the next answer shows the
    // newest image of this run.
    mSnapshotIndex = -1;
    return true;
}

void VideoSnapshotViewModel::SubscribeSnapshotSet(ZData::IVideoDataSource& source)
{
    // Reconnecting to a run already seen must not add a second handler, or one new image would be
    // announced twice.
    if (mSubscribedSets.contains(mDataSetID)) {
        return;
    }
    if (ZVideoSnapshotSet* set = SnapshotSet(&source, mDataSetID)) {
        set->mDataChangedEvent.AddHandler(MakeDelegate(this, &VideoSnapshotViewModel::OnSnapshotDataChanged));
        // The id is remembered only once a set was found, so a later call can try again for a run
        // that had no snapshot set yet.
        mSubscribedSets.insert(mDataSetID);
    }
}

// Must be given the source the sets were subscribed on, because the remembered ids are looked up
// in it. The list is emptied even for ids that no longer lead to a set.
void VideoSnapshotViewModel::UnsubscribeSnapshotSets(ZData::IVideoDataSource* source)
{
    for (const QUuid& id : qAsConst(mSubscribedSets)) {
        if (ZVideoSnapshotSet* set = SnapshotSet(source, id)) {
            set->mDataChangedEvent.RemoveHandler(
                MakeDelegate(this, &VideoSnapshotViewModel::OnSnapshotDataChanged));
        }
    }
    mSubscribedSets.clear();
}

// Switches source if needed, follows the run, and fills in the answer. An unknown source is
// answered with a null id and run 0, and the current connection is kept.
void VideoSnapshotViewModel::ConnectToData(const QUuid& sourceId, int32_t runNumber, JsonValue& result)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IVideoDataSource* source =
        repository != nullptr ? repository->GetVideoDataSource(sourceId) : nullptr;
    if (source == nullptr) {
        result["MeasurementEUID"] = SnapshotIdText(QUuid());
        result["RunNumber"] = 0;
        return;
    }
    // A stored id means the measurement events are already subscribed, so connecting again to the
    // same source just changes the run.
    bool resubscribe = mVideoSourceID.isNull();
    if (!resubscribe && mVideoSourceID != source->GetEUID()) {
        // The old source has to be found and released before mVideoSourceID is overwritten below,
        // since Source() works from that id.
        if (ZData::IVideoDataSource* old = Source()) {
            UnsubscribeMeasurementEvents(old);
            UnsubscribeSnapshotSets(old);
        }
        // Needed when the old source is gone from the repository: nothing can be unsubscribed
        // then, but its data set ids must not be taken for subscriptions on the new source.
        mSubscribedSets.clear();
        resubscribe = true;
    }
    mVideoSourceID = source->GetEUID();
    if (resubscribe) {
        SubscribeMeasurementEvents(source);
    }
    result["MeasurementEUID"] = SnapshotIdText(mVideoSourceID);
    result["MeasurementName"] = source->GetLongName().toStdString();
    // Without a matching run the source stays connected and the page gets run 0. A data set added
    // later can still be followed through OnDataSetAdded.
    if (!FollowRun(*source, runNumber)) {
        result["RunNumber"] = 0;
        return;
    }
    SubscribeSnapshotSet(*source);
    ZData::IDataInfo* run = source->GetDataInfo(mDataSetID);
    result["RunNumber"] = mRunNumber;
    if (run != nullptr) {
        result["DataSymbol"] = run->GetSymbol().GetShape();
        result["DataColor"] = run->GetColor().ToHexString().toStdString();
    }
    RaiseDataSetChanged(mRunNumber);
}

void VideoSnapshotViewModel::GetLinkedMeasurement(JsonValue& result) const
{
    QUuid linked;
    if (!mVideoSourceID.isNull()) {
        const ViewModelHandler* handler = ViewModelHandler::GetInstance();
        ZData::IRepository* repository = ZData::GetRepository();
        // Any failed step drops through to the short answer at the end, which carries run 0 and
        // whatever id the lookup left in linked, a null id if there was no lookup.
        if (handler != nullptr && handler->FindLinkedId(kSnapshotLinkKind, mVideoSourceID, linked) &&
            repository != nullptr) {
            if (ZData::IDataMeasurement* measurement = repository->GetDataMeasurement(linked)) {
                BuildMeasurementJson(result, *measurement,
                                     measurement->GetDataSetCount(kSnapshotAllDataSets) != 0);
                return;
            }
        }
    }
    result["MeasurementEUID"] = SnapshotIdText(linked);
    result["RunNumber"] = 0;
}

// Also settles mSnapshotIndex: the request handler may leave it at -1 or past the end, and it is
// brought into range here before use.
void VideoSnapshotViewModel::AnswerSnapshot(JsonValue& result)
{
    ZVideoSnapshotSet* set = SnapshotSet(Source(), mDataSetID);
    if (set == nullptr) {
        result["hasSnapshot"] = false;
        return;
    }
    const uint32_t count = set->GetCount();
    int32_t last = -1;
    if (count > 0) {
        // The count is unsigned while the index is signed, so the last index is capped before the
        // cast. With five images last is 4, and an index of -1 or 7 becomes 4.
        last = static_cast<int32_t>(std::min<uint32_t>(count - 1, std::numeric_limits<int32_t>::max()));
        if (mSnapshotIndex < 0 || mSnapshotIndex > last) {
            mSnapshotIndex = last;
        }
    }
    if (mSnapshotIndex < 0) {
        result["hasSnapshot"] = false;
        return;
    }
    const auto k = static_cast<uint32_t>(mSnapshotIndex);
    ZStoredValue time;
    // A time that cannot be read gives an empty time code and does not hold back the image.
    const QString timeCode = set->GetIndependentValue(k, time) == 0 ? SnapshotTimeCode(time) : QString();
    bool hasSnapshot = false;
    ZStoredString name;
    QString path;
    QSize size;
    // The order matters: the name must be read before it is checked, and the path is filled only
    // for an accepted name. If any step fails, the position and time code are still answered, so
    // the page can step past a missing image.
    if (set->GetText(k, name) == 0 && SnapshotPath(name.GetText(), path) && SnapshotImageSize(path, size)) {
        result["Snapshot"] = {
            {"width", size.width()}, {"height", size.height()}, {"fileName", path.toStdString()}};
        hasSnapshot = true;
    }
    result["TimeCode"] = timeCode.toStdString();
    result["isFirst"] = mSnapshotIndex == 0;
    result["isLast"] = mSnapshotIndex == last;
    result["hasSnapshot"] = hasSnapshot;
}

// Announces the newest image of a changed set. The event is dropped when no index is given or when
// either the time or the name cannot be read, because the page needs both.
void VideoSnapshotViewModel::OnSnapshotDataChanged(ZData::IDataRead& sender,
                                                   ZData::ZDataChangedEventArgs& args)
{
    auto* set = dynamic_cast<ZVideoSnapshotSet*>(&sender);
    if (set == nullptr || args.LastIndex < 0) {
        return;
    }
    const auto k = static_cast<uint32_t>(args.LastIndex);
    ZStoredValue time;
    ZStoredString name;
    if (set->GetIndependentValue(k, time) != 0 || set->GetText(k, name) != 0) {
        return;
    }
    QString path;
    QSize size;
    if (!SnapshotPath(name.GetText(), path)) {
        return;
    }
    // The page receives the path with forward slashes, and the size is read through that same
    // form.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!SnapshotImageSize(path, size)) {
        return;
    }
    // The index moves only after the image was decoded, so an unreadable file neither changes the
    // display position nor raises an event.
    mSnapshotIndex = args.LastIndex;
    // The first call fills markers 1 to 9 and the second the remaining three. The path goes in
    // last, so a percent sign in a file name is not taken for a marker.
    RaiseViewModelEvent(
        QStringLiteral("NewVideoSnapshotAdded"),
        QStringLiteral("%1:%2,%3:%4,%5:%6,%7:%8,%9:%10,%11:%12")
            .arg(QStringLiteral("MeasurementEUID"), SnapshotQuoted(mVideoSourceID.toString()),
                 QStringLiteral("RunNumber"), QString::number(mRunNumber), QStringLiteral("TimeCode"),
                 SnapshotQuoted(SnapshotTimeCode(time)), QStringLiteral("width"),
                 QString::number(size.width()), QStringLiteral("height"))
            .arg(QString::number(size.height()), QStringLiteral("fileName"), SnapshotQuoted(path)));
}

void VideoSnapshotViewModel::RaiseDataSetChanged(int32_t runNumber) const
{
    // This model has no bundle, so the DataInterfaceID member is sent as a null id to keep the
    // event's shape.
    RaiseViewModelEvent(QStringLiteral("DataInterfaceDataSetChanged"),
                        QStringLiteral("%1:%2,%3:%4,%5:%6")
                            .arg(QStringLiteral("DataInterfaceID"), SnapshotQuoted(QUuid().toString()),
                                 QStringLiteral("MeasurementEUID"), SnapshotQuoted(mVideoSourceID.toString()),
                                 QStringLiteral("RunNumber"), QString::number(runNumber)));
}

void VideoSnapshotViewModel::OnDataSetAdded(ZData::IDataMeasurement& measurement,
                                            ZData::ZDataSetAddedEventArgs& args)
{
    // The base announces RunAdded for the measurement first; the checks below then decide whether
    // this display moves to the new run.
    ViewModelBase::OnDataSetAdded(measurement, args);
    if (measurement.GetEUID() != mVideoSourceID) {
        return;
    }
    ZData::IVideoDataSource* source = Source();
    if (source != nullptr && FollowRun(*source, args.mGroupNumber)) {
        RaiseDataSetChanged(mRunNumber);
    }
}

void VideoSnapshotViewModel::OnDataSetDeleted(ZData::IDataMeasurement& measurement,
                                              ZData::ZDataSetDeletedEventArgs& args)
{
    ViewModelBase::OnDataSetDeleted(measurement, args);
    // Deleting a run that is not on display changes nothing here. For the followed one the model
    // falls back to the latest run, or reports run 0 when the source has no data left.
    if (measurement.GetEUID() != mVideoSourceID || args.mID != mDataSetID) {
        return;
    }
    ZData::IVideoDataSource* source = Source();
    if (source == nullptr) {
        return;
    }
    if (!source->HasData()) {
        RaiseDataSetChanged(0);
        return;
    }
    if (FollowRun(*source, 0)) {
        RaiseDataSetChanged(mRunNumber);
    }
}

void VideoSnapshotViewModel::SaveToXml(QDomElement& element)
{
    QDomElement info = CreateChildElement(element, QStringLiteral("VideoSnapshotInfo"));
    info.setAttribute(QStringLiteral("EUID"), mVideoSourceID.toString());
    info.setAttribute(QStringLiteral("DataSetID"), mDataSetID.toString());
    WriteIntAttribute(info, QStringLiteral("RunNumber"), mRunNumber);
    WriteIntAttribute(info, QStringLiteral("Index"), mSnapshotIndex);
}

void VideoSnapshotViewModel::LoadFromXml(const QDomElement& element)
{
    const QDomElement info = element.firstChildElement(QStringLiteral("VideoSnapshotInfo"));
    if (!info.isNull()) {
        mVideoSourceID = QUuid::fromString(info.attribute(QStringLiteral("EUID")));
        mDataSetID = QUuid::fromString(info.attribute(QStringLiteral("DataSetID")));
        int value = 0;
        // A missing or unreadable number falls back to 0, which for Index means the first image
        // and not the newest.
        mRunNumber = ReadIntAttribute(info, QStringLiteral("RunNumber"), value) ? value : 0;
        value = 0;
        mSnapshotIndex = ReadIntAttribute(info, QStringLiteral("Index"), value) ? value : 0;
    }
    // ConnectToData takes a stored id as already subscribed, so the subscription for a restored id
    // is made here. The repository must hold the source by now, since a null source is ignored.
    SubscribeMeasurementEvents(Source());
}
