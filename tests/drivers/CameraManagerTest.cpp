/*
 * Drives CameraManager and the CameraAdapter beneath it with simulated devices in place of real
 * cameras. Each test installs its own devices through UseSimulatedCameras, then changes their
 * names or frame and looks at what the manager returns, saves, raises or prints. Both the manager
 * and the adapter are shared instances, so a selection or a watch outlasts the call that made it.
 * A camera has to be selected with initialize before startCamera succeeds, and deinitialize takes
 * the selection back to -1.
 */
#include "core/settings/ApplicationPaths.h"
#include "core/strings/ZLocalizedStrings.h"
#include "drivers/camera/CameraAdapter.h"
#include "drivers/camera/CameraManager.h"
#include "platform/camera/SimulatedCameraDevices.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Ownership goes to the adapter; the returned pointer is only for steering the devices during the
// test and must not be used once the adapter lets go of them. The names are set before the
// handover, so the adapter never sees an unnamed list.
SimulatedCameraDevices* UseSimulatedCameras(const QStringList& names)
{
    auto devices = std::make_unique<SimulatedCameraDevices>();
    SimulatedCameraDevices* raw = devices.get();
    raw->SetNames(names);
    CameraAdapter::GetInstance()->SetDevices(std::move(devices));
    return raw;
}

// Counts how often the list event is raised; the tests compare the running total after each poll,
// so an extra event shows as well as a lacking one.
class ListWatcher : public ZEventHandlerHost
{
public:
    int changes = 0;
    void OnChanged(ICameraManager&) { ++changes; }
};

TEST(CameraManager, UnnamedCamerasGetAWordAndTheirPosition)
{
    QTemporaryDir resources;
    QDir(resources.path()).mkpath(QStringLiteral("Strings"));
    QFile strings(resources.filePath(QStringLiteral("Strings/Tavik_enu.json")));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write(R"({"20617": "Kamera"})");
    // Closing writes out the buffered text, so the file is complete before the strings are read.
    strings.close();
    SetCommonResourcePath(resources.path());
    // Drops strings loaded earlier, so the next lookup creates a new instance that reads from the
    // folder just set. The same call at the end keeps this test's word from staying behind in the
    // shared instance.
    ZLocalizedStrings::DestroyInstance();

    UseSimulatedCameras({QString(), QStringLiteral("Desk cam"), QString()});
    std::vector<std::string> names;
    CameraManager::GetInstance()->getCameraList(names);
    // The number is the position in the whole list, counted from 1, with named cameras included.
    // The second unnamed camera is third in the list and so becomes "Kamera 3", not "Kamera 2".
    EXPECT_EQ(names, (std::vector<std::string>{"Kamera 1", "Desk cam", "Kamera 3"}));
    ZLocalizedStrings::DestroyInstance();
}

TEST(CameraManager, WatchRaisesOnRealChangesOnly)
{
    SimulatedCameraDevices* devices = UseSimulatedCameras({QStringLiteral("A"), QStringLiteral("B")});
    CameraManager* manager = CameraManager::GetInstance();
    ListWatcher watcher;
    manager->mCameraListChanged.AddHandler(MakeDelegate(&watcher, &ListWatcher::OnChanged));
    manager->StartWatchingCameraList();
    ZTimer timer;
    ZTimerElapsedEventArgs args(0);
    // Calls the timer handler directly, so each poll happens at a known point and the test does
    // not wait for the real timer.
    const auto check = [&] { manager->OnCameraListTimer(timer, args); };

    QString name;
    // Names are served from the list that the last poll stored. Before the first poll there is
    // none, although the devices already report two cameras.
    EXPECT_FALSE(manager->getCameraName(0, name));
    check(); // the first look with cameras present counts as a change
    EXPECT_EQ(watcher.changes, 1);
    ASSERT_TRUE(manager->getCameraName(1, name));
    EXPECT_EQ(name, QStringLiteral("B"));

    devices->SetNames({QStringLiteral("B"), QStringLiteral("A")});
    check();
    EXPECT_EQ(watcher.changes, 1) << "the same cameras in another order";
    devices->SetNames({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    check();
    EXPECT_EQ(watcher.changes, 2);
    // The count stays at three, so only comparing the names can reveal that D took the place of C.
    devices->SetNames({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D")});
    check();
    EXPECT_EQ(watcher.changes, 3);
    devices->SetNames({QStringLiteral("A")});
    check();
    EXPECT_EQ(watcher.changes, 4);
    devices->SetNames({QStringLiteral("Z")});
    check();
    EXPECT_EQ(watcher.changes, 4) << "one camera before and after is not compared";

    name = QStringLiteral("unchanged");
    EXPECT_FALSE(manager->getCameraName(-1, name));
    // One camera is left, so index 1 is just past the end. A refused index leaves the caller's
    // string as it was.
    EXPECT_FALSE(manager->getCameraName(1, name));
    EXPECT_EQ(name, QStringLiteral("unchanged"));
    // The manager is shared and lives on after this test, so the watch started above has to be
    // ended here.
    manager->StopWatchingCameraList();
}

TEST(CameraManager, SnapshotIsTheFrameTurnedUpright)
{
    SimulatedCameraDevices* devices = UseSimulatedCameras({QStringLiteral("A")});
    CameraManager::GetInstance()->initialize(0);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("snap.png")).toStdString();
    EXPECT_FALSE(CameraManager::GetInstance()->saveNewSnapshotImage(path)) << "no frame yet";

    // Three pixels wide, two rows; the stored first row is the picture's bottom row.
    CameraFrame frame;
    frame.width = 3;
    frame.height = 2;
    const quint32 bottom = 0xff0000ffu; // blue
    const quint32 top = 0xffff0000u;    // red
    // Each pixel is appended as the four bytes of its quint32 in memory order, giving 24 bytes for
    // the 3 by 2 frame with the blue row first.
    for (quint32 pixel : {bottom, bottom, bottom, top, top, top}) {
        frame.pixels.append(reinterpret_cast<const char*>(&pixel), 4);
    }
    devices->SetFrame(frame);
    ASSERT_TRUE(CameraManager::GetInstance()->saveNewSnapshotImage(path));
    const QImage saved(QString::fromStdString(path));
    ASSERT_EQ(saved.size(), QSize(3, 2));
    // Opposite corners are checked: the red row, stored last, must be on top, and the blue row,
    // stored first, at the bottom.
    EXPECT_EQ(saved.pixel(0, 0), top);
    EXPECT_EQ(saved.pixel(2, 1), bottom);
}

TEST(CameraManager, SelectionAndCapturePassToTheAdapter)
{
    SimulatedCameraDevices* devices = UseSimulatedCameras({QStringLiteral("A"), QStringLiteral("B")});
    CameraManager* manager = CameraManager::GetInstance();
    EXPECT_EQ(manager->getSelectedCameraIndex(), -1);
    EXPECT_EQ(manager->startCamera(), 1) << "no camera selected";
    // Zero means success here and is not the index; the selected index is read back separately as
    // 1.
    EXPECT_EQ(manager->initialize(1), 0);
    EXPECT_EQ(manager->getSelectedCameraIndex(), 1);
    EXPECT_EQ(devices->OpenedIndex(), 1);
    EXPECT_EQ(manager->startCamera(), 0);
    EXPECT_TRUE(devices->Capturing());
    manager->stopCamera();
    EXPECT_FALSE(devices->Capturing());
    manager->deinitialize();
    EXPECT_EQ(manager->getSelectedCameraIndex(), -1);

    CameraImage image;
    manager->getPreviewImage(image);
    EXPECT_TRUE(image.data.empty()) << "no frame";
}

// What the adapter prints on standard output, as each step of the camera's use reaches it.
TEST(CameraManager, TheAdaptersStepsPrintTheirLinesOnStandardOutput)
{
    SimulatedCameraDevices* devices = UseSimulatedCameras({});
    CameraManager* manager = CameraManager::GetInstance();
    CameraAdapter* adapter = CameraAdapter::GetInstance();
    // Runs one step and returns what it wrote to standard output. GoogleTest allows one capture at
    // a time, so calls must not be nested. An expectation that fails inside a step prints into the
    // captured text too.
    const auto printed = [](const std::function<void()>& step) {
        testing::internal::CaptureStdout();
        step();
        return testing::internal::GetCapturedStdout();
    };

    // No camera: the caller's list stays and the polls say so once, until a camera is selected.
    std::vector<std::string> names{"kept"};
    EXPECT_EQ(printed([&] { manager->getCameraList(names); }), "pEnumMoniker not loaded; no camera found.\n");
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(printed([&] { manager->getCameraList(names); }), "");
    // Index 0 names no camera here, yet selecting it is enough to let the next poll print its
    // message again.
    EXPECT_EQ(printed([&] { manager->initialize(0); }), "cameraIndex = 0\n");
    EXPECT_EQ(printed([&] { manager->getCameraList(names); }), "pEnumMoniker not loaded; no camera found.\n");

    devices->SetNames({QStringLiteral("A")});
    EXPECT_EQ(printed([&] { manager->getCameraList(names); }), "");
    EXPECT_EQ(names, std::vector<std::string>{"A"});
    CameraImage image;
    const std::string noFrame = printed([&] { manager->getPreviewImage(image); });
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The text between the prefix and the sizes is left unchecked.
    EXPECT_EQ(noFrame.rfind("ERROR CameraAdapter::getPreviewImage CameraImage(", 0), 0u) << noFrame;
    EXPECT_NE(noFrame.find(", 0, 0, 0, json/rgba)\n"), std::string::npos) << noFrame;
    // A marker value, so that the next check proves getImageRgba writes the format even when there
    // is no frame.
    image.format = QStringLiteral("left");
    EXPECT_EQ(printed([&] { adapter->getImageRgba(image); }), "");
    EXPECT_EQ(image.format, QStringLiteral("json/rgba")) << "no frame is no image of the pixel-text kind";

    EXPECT_EQ(printed([&] { EXPECT_EQ(manager->startCamera(), 0); }),
              "\nBEGIN CameraAdapter::startCamera\nEND CameraAdapter::startCamera\n\n");
    CameraFrame frame;
    frame.width = 1;
    frame.height = 1;
    frame.pixels = QByteArray("\x01\x02\x03\xff", 4);
    devices->SetFrame(frame);
    const std::string json = printed([&] { manager->getImageJson(image); });
    // The first and third bytes of the stored pixel change places, so 1, 2, 3 becomes 3, 2, 1. The
    // last byte has to print as 255, not as a negative char.
    EXPECT_EQ(image.data, "[3,2,1,255]");
    // The printed numbers are data length, width and height: "[3,2,1,255]" has 11 characters,
    // while the same pixel as raw bytes below has length 4.
    EXPECT_NE(json.find(", 11, 1, 1, json/rgba)\n"), std::string::npos) << json;
    const std::string rgba = printed([&] { adapter->getImageRgba(image); });
    EXPECT_NE(rgba.find(", 4, 1, 1, rgba)\n"), std::string::npos) << rgba;
    EXPECT_EQ(printed([&] { manager->getPreviewImage(image); }), "") << "a preview prints nothing";

    EXPECT_EQ(printed([&] { manager->stopCamera(); }), "CameraAdapter::stopCamera 0 \n\nCamera 0 Stopped\n");
    // The second stop finds nothing running, so the "Stopped" line is absent, but the call is
    // still reported.
    EXPECT_EQ(printed([&] { manager->stopCamera(); }), "CameraAdapter::stopCamera 0 \n\n");
    EXPECT_EQ(printed([&] { manager->deinitialize(); }), "Deinitialize camera 0\n");
    EXPECT_EQ(printed([&] { EXPECT_EQ(manager->startCamera(), 1); }),
              "ERROR: attempt to start camera before it is initialized\n");
    EXPECT_EQ(printed([&] { manager->getPreviewImage(image); }),
              "ERROR: attempt to get preview image but camera is not initialized\n");
    std::string text = "kept";
    EXPECT_EQ(printed([&] { manager->getImageBufferBase64(text); }), "No Sample Grabber\n");
    EXPECT_EQ(text, "kept");
}

} // namespace
