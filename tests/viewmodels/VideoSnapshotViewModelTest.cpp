/*
 * Tests the snapshot view model against a camera made in the real data repository, with small PNG
 * files in a temporary staging folder. The helpers create a camera, a run and its snapshots on the
 * engine's worker; the tests then send numbered requests and compare the answers and events.
 * Images differ in width, so the width in an answer tells which snapshot is shown. Setup events
 * are read and dropped before the step under test, so that the counts cover that step alone.
 */
#include "ViewModelRequestsTest.h"

#include "core/settings/ApplicationPaths.h"
#include "data/api/IVideoDataSource.h"
#include "data/api/IVideoSnapshotDataSource.h"
#include "data/sets/ZVideoSnapshotSet.h"
#include "viewmodels/VideoSnapshotViewModel.h"

#include <QDomDocument>
#include <QImage>
#include <QTemporaryDir>

namespace {

// A camera source with one run of snapshots whose images lie in a staging folder of the test's own.
class VideoSnapshotViewModelTest : public ViewModelRequestsTest
{
protected:
    void SetUp() override
    {
        ViewModelRequestsTest::SetUp();
        // The staging path is shared by the whole process, so the old one is kept for TearDown.
        // The new path must be set before the subfolders are created, as they belong under it, and
        // QImage::save() does not create missing folders.
        mPreviousStaging = GetExperimentStagingPath();
        SetExperimentStagingPath(QDir(mStaging.path()));
        CreateStagingSubfolders();
    }
    void TearDown() override
    {
        ViewModelRequestsTest::TearDown();
        // Put back before the fixture is destroyed, because QTemporaryDir then deletes its folder
        // and the path would point to nothing.
        SetExperimentStagingPath(mPreviousStaging);
    }
    // A snapshot camera; its EUID.
    std::string Camera()
    {
        std::string id;
        RunOn(DataEngineController::GetWorker(), [&] {
            ZData::IVideoDataSource* video =
                ZData::GetRepository()->CreateVideoSnapshotDataSource(QStringLiteral("Bench camera"), 0);
            // A failing ASSERT leaves just this lambda, not the test; Camera() then returns an
            // empty id.
            ASSERT_NE(video, nullptr);
            id = video->GetEUID().toString().toStdString();
        });
        return id;
    }
    // A new run of the camera; the id of its snapshot set.
    QUuid AddRun(const std::string& camera, int run)
    {
        // The id is chosen here and not by the data source, so a test can add snapshots to the set
        // and later compare the saved DataSetID with it.
        const QUuid set = QUuid::createUuid();
        RunOn(DataEngineController::GetWorker(), [&] { Snapshots(camera)->CreateSnapshotSet(set, run); });
        return set;
    }
    // An image of width w written under that name (nothing written for an empty w), then the snapshot.
    void Snap(const std::string& camera, const QUuid& set, double time, const QString& name, int w = 4)
    {
        // The file has to be there before AddSnapshot(), since a new snapshot is announced only if
        // its image loads. A width of 0 gives a snapshot without a file. The height is 3 for each
        // image.
        if (w > 0) {
            QImage image(w, 3, QImage::Format_RGB32);
            image.fill(Qt::green);
            image.save(GetExperimentStagingSubfolder(kStagingImages).filePath(name), "PNG");
        }
        RunOn(DataEngineController::GetWorker(),
              [&] { Snapshots(camera)->GetSnapshotSet(set)->AddSnapshot(time, name); });
    }
    static ZData::IVideoSnapshotDataSource* Snapshots(const std::string& camera)
    {
        // Called inside the lambdas that run on the worker. Nothing is checked for null, so the id
        // must be that of a camera already in the repository.
        return ZData::GetRepository()
            ->GetVideoDataSource(QUuid::fromString(QString::fromStdString(camera)))
            ->GetVideoSnapshotDataSource();
    }
    static QString ImagePath(const QString& name)
    {
        return GetExperimentStagingSubfolder(kStagingImages).absolutePath() + QLatin1Char('/') + name;
    }

    QTemporaryDir mStaging;
    QDir mPreviousStaging;
};

TEST_F(VideoSnapshotViewModelTest, StepsThroughTheSnapshotsOfTheFollowedRun)
{
    const std::string model = Create(17);
    ASSERT_FALSE(model.empty());
    EXPECT_EQ(RequestTo(model, {{"Function", 4}}), JsonValue({{"hasSnapshot", false}}));
    // Without a camera the first one is not found.
    EXPECT_EQ(RequestTo(model, {{"Function", 1}}), JsonValue::object());

    const std::string camera = Camera();
    const QUuid run = AddRun(camera, 1);
    // Gives times 61.5 to 65.5 and widths 4 to 8, so width 4 is the first snapshot and width 8 the
    // last.
    for (int i = 0; i < 5; ++i) {
        Snap(camera, run, 61.5 + i, QStringLiteral("shot%1.png").arg(i), 4 + i);
    }
    // Drops what the camera, the run and the snapshots caused, leaving the connection as the one
    // source of the event counted below.
    EventsOf(model);
    const JsonValue connected = RequestTo(model, {{"Function", 1}});
    EXPECT_EQ(connected["MeasurementEUID"], camera);
    EXPECT_EQ(connected["MeasurementName"], "Bench camera");
    EXPECT_EQ(connected["RunNumber"], 1);
    EXPECT_TRUE(connected.contains("DataColor"));
    const JsonValue changed = EventsOf(model, "DataInterfaceDataSetChanged");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["params"], JsonValue({{"DataInterfaceID", "{00000000-0000-0000-0000-000000000000}"},
                                               {"MeasurementEUID", camera},
                                               {"RunNumber", 1}}));

    // Right after connecting, next is the first and previous the latest.
    struct Step
    {
        int function;
        int width;
        bool first;
        bool last;
    };
    // Traced by width: 6 steps to the first (4), 7 jumps to the last (8), 5 goes back one (7), 6
    // goes on to 8, and a second 6 stays there as there is nothing after it. Function 4 answers
    // the current snapshot without moving. Each row depends on the position left by the one
    // before.
    const Step steps[] = {{6, 4, true, false}, {7, 8, false, true}, {5, 7, false, false},
                          {6, 8, false, true}, {6, 8, false, true}, {4, 8, false, true}};
    for (const Step& step : steps) {
        const JsonValue answer = RequestTo(model, {{"Function", step.function}});
        SCOPED_TRACE(step.function);
        EXPECT_EQ(answer["hasSnapshot"], true);
        EXPECT_EQ(answer["Snapshot"]["width"], step.width);
        EXPECT_EQ(answer["Snapshot"]["height"], 3);
        EXPECT_EQ(answer["isFirst"], step.first);
        EXPECT_EQ(answer["isLast"], step.last);
    }
    const JsonValue latest = RequestTo(model, {{"Function", 7}});
    // The last snapshot was taken at 61.5 + 4 = 65.5 seconds, which is one minute and 5.50
    // seconds.
    EXPECT_EQ(latest["TimeCode"], "01:05.50");
    EXPECT_EQ(latest["Snapshot"]["fileName"], ImagePath(QStringLiteral("shot4.png")).toStdString());
}

TEST_F(VideoSnapshotViewModelTest, ANewSnapshotIsAnnouncedOnlyWhenItsImageIsAPlainFileThatLoads)
{
    const std::string model = Create(17);
    const std::string camera = Camera();
    const QUuid run = AddRun(camera, 1);
    RequestTo(model, {{"MeasurementEUID", camera}, {"RunNumber", 1}, {"Function", 3}});
    EventsOf(model);

    // A name with a quote and "%2" reaches the page as it stands.
    const QString odd = QStringLiteral("a\"b%2.png");
    Snap(camera, run, 2.0, odd, 5);
    const JsonValue added = EventsOf(model, "NewVideoSnapshotAdded");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["params"], JsonValue({{"MeasurementEUID", camera},
                                             {"RunNumber", 1},
                                             {"TimeCode", "00:02.00"},
                                             {"width", 5},
                                             {"height", 3},
                                             {"fileName", ImagePath(odd).toStdString()}}));

    // Names that leave the images folder, and an image that is missing, are not shown.
    QImage outside(2, 2, QImage::Format_RGB32);
    outside.fill(Qt::red);
    ASSERT_TRUE(outside.save(QDir(mStaging.path()).filePath(QStringLiteral("x.png")), "PNG"));
    const QString refused[] = {QStringLiteral("../x.png"),
                               QDir(mStaging.path()).filePath(QStringLiteral("x.png")),
                               QStringLiteral("sub\\x.png"), QStringLiteral("missing.png")};
    for (const QString& name : refused) {
        SCOPED_TRACE(name.toStdString());
        // No file is written here, but the snapshot itself is added to the run. Function 7
        // therefore still moves to it: isLast is true while hasSnapshot is false and the Snapshot
        // key is absent.
        Snap(camera, run, 3.0, name, 0);
        EXPECT_EQ(EventsOf(model, "NewVideoSnapshotAdded").size(), 0u);
        const JsonValue answer = RequestTo(model, {{"Function", 7}});
        EXPECT_EQ(answer["hasSnapshot"], false);
        EXPECT_FALSE(answer.contains("Snapshot"));
        EXPECT_EQ(answer["isLast"], true);
    }
    // The request's keys are checked: a missing or NaN run number gets no answer of this model.
    const JsonValue wrong = RequestTo(model, {{"MeasurementEUID", camera}, {"Function", 3}});
    EXPECT_FALSE(wrong.contains("MeasurementEUID"));
    // An id that is no camera answers the null id and changes nothing.
    const JsonValue other =
        RequestTo(model, {{"MeasurementEUID", QUuid::createUuid().toString().toStdString()},
                          {"RunNumber", 1},
                          {"Function", 3}});
    EXPECT_EQ(other,
              JsonValue({{"MeasurementEUID", "{00000000-0000-0000-0000-000000000000}"}, {"RunNumber", 0}}));
    EXPECT_EQ(RequestTo(model, {{"Function", 2}})["MeasurementEUID"],
              "{00000000-0000-0000-0000-000000000000}");
}

TEST_F(VideoSnapshotViewModelTest, TheStateIsSavedAndAMissingIndexLoadsAsTheFirstSnapshot)
{
    const std::string camera = Camera();
    const QUuid run = AddRun(camera, 1);
    Snap(camera, run, 1.0, QStringLiteral("one.png"), 4);
    Snap(camera, run, 2.0, QStringLiteral("two.png"), 6);
    const std::string model = Create(17);
    RequestTo(model, {{"MeasurementEUID", camera}, {"RunNumber", 1}, {"Function", 3}});
    // Moves to the first of the two snapshots, which is the index 0 expected in the saved element.
    RequestTo(model, {{"Function", 6}});

    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("ViewModel"));
    RunOn(DataEngineController::GetWorker(), [&] {
        // The model is looked up and saved on the worker, where its requests run as well. The cast
        // gives null if the id is unknown or belongs to another kind of model.
        auto* found = dynamic_cast<VideoSnapshotViewModel*>(
            ViewModelHandler::GetInstance()->FindViewModel(QUuid::fromString(QString::fromStdString(model))));
        ASSERT_NE(found, nullptr);
        found->SaveToXml(saved);
    });
    const QDomElement info = saved.firstChildElement(QStringLiteral("VideoSnapshotInfo"));
    EXPECT_EQ(info.attribute(QStringLiteral("EUID")).toStdString(), camera);
    EXPECT_EQ(info.attribute(QStringLiteral("DataSetID")), run.toString());
    EXPECT_EQ(info.attribute(QStringLiteral("RunNumber")), QStringLiteral("1"));
    EXPECT_EQ(info.attribute(QStringLiteral("Index")), QStringLiteral("0"));

    JsonValue answer;
    RunOn(DataEngineController::GetWorker(), [&] {
        // Built directly and not through the handler, and it lives and dies inside this lambda;
        // just the answer is carried out.
        VideoSnapshotViewModel loaded(QUuid::createUuid());
        // QDomElement copies share one node, so without the deep clone removing the attribute
        // would change the saved element too.
        QDomElement copy = saved.cloneNode(true).toElement();
        copy.firstChildElement(QStringLiteral("VideoSnapshotInfo")).removeAttribute(QStringLiteral("Index"));
        loaded.LoadFromXml(copy);
        EXPECT_EQ(loaded.GetSnapshotIndex(), 0);
        JSONRPCResponse response;
        loaded.HandleRequest({{"Function", 4}}, response);
        answer = response.result;
    });
    EXPECT_EQ(answer["isFirst"], true);
    // Width 4 is the image one.png; had the missing index loaded as the latest snapshot, this
    // would be 6.
    EXPECT_EQ(answer["Snapshot"]["width"], 4);
}

} // namespace
