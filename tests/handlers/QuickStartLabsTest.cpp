// The quick-start lab list: which labs of the index fit the connected hardware, and how a bad index or
// a lab name that leads out of the labs folder is refused.
#include "HandlerCall.h"

#include "bridge/KorvoLibShim.h"
#include "files/FileAdapter.h"
#include "handlers/sensors/QuickStartLabs.h"
#include "handlers/sensors/SensorHandler.h"
#include "hardware/KorvoHardware.h"
#include "platform/folders/ZRootedKnownFolders.h"
#include "platform/folders/ZStandardKnownFolders.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <utility>

namespace QuickStartLabsTests {

// Hardware described by sets the test fills.
class ListedHardware : public IQuickStartHardware
{
public:
    bool IsInterfaceTypeInUse(int32_t type) const override { return inUse.count(type) != 0; }
    bool IsInterfaceTypeConnected(int32_t type) const override { return connected.count(type) != 0; }
    bool HasSensorOnInterfaceType(int32_t sensorId, int32_t type) const override
    {
        return sensors.count({sensorId, type}) != 0 || (type == -1701 && anyInterfaceSensors.count(sensorId));
    }
    bool HasMeasurementOnInterfaceType(int32_t type, int32_t measurementId) const override
    {
        return measurements.count({type, measurementId}) != 0;
    }
    bool HasAccessoryOfType(int32_t type) const override { return accessories.count(type) != 0; }

    std::set<int32_t> inUse;
    std::set<int32_t> connected;
    std::set<std::pair<int32_t, int32_t>> sensors;
    std::set<int32_t> anyInterfaceSensors;
    std::set<std::pair<int32_t, int32_t>> measurements;
    std::set<int32_t> accessories;
};

class QuickStartLabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mRoot.isValid());
        mLabs = mRoot.filePath(QStringLiteral("Quick Start Labs/")).toStdString();
        for (const char* name : {"motion.tvk", "force.tvk", "cart.tvk", "any.tvk", "sub/deep.tvk"}) {
            Put(mLabs + name);
        }
        Put(mRoot.filePath(QStringLiteral("secret.tvk")).toStdString());
    }
    static void Put(const std::string& path)
    {
        const QString file = QString::fromStdString(path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    JsonValue Select(const std::string& index) const
    {
        const std::map<int32_t, std::string> strings = {{100, "Motion"}, {101, ""}, {200, "Watch it move"}};
        return SelectQuickStartLabs(index, mLabs, mHardware, [&strings](int32_t id) {
            const auto found = strings.find(id);
            return found != strings.end() ? found->second : std::string();
        });
    }
    JsonValue Lab(const std::string& name, const std::string& title, int deviceId,
                  const std::string& tooltip = std::string()) const
    {
        JsonValue lab = {
            {"fileName", name}, {"fullFilePath", mLabs + name}, {"title", title}, {"deviceID", deviceId}};
        if (!tooltip.empty()) {
            lab["tooltip"] = tooltip;
        }
        return lab;
    }

    QTemporaryDir mRoot;
    std::string mLabs;
    ListedHardware mHardware;
};

TEST_F(QuickStartLabsTest, LabsThatFitTheHardwareAreOfferedOnceEach)
{
    const std::string index = R"({"QuickStart":[
        {"DeviceID":1030,"Items":[{"ExperimentsFileName":"motion.tvk","TitleStringID":100}]},
        {"DeviceID":7,"Items":[{"ExperimentsFileName":"force.tvk","SensorConstraint":4103,"Title":"Force"}]},
        {"DeviceID":0.9,"Items":[
            {"ExperimentsFileName":"motion.tvk","Title":"Again"},
            {"ExperimentsFileName":"force.tvk","TitleStringID":101,"Title":"Force","DescStringID":200},
            {"ExperimentsFileName":"gone.tvk","Title":"Gone"},
            {"ExperimentsFileName":"sub/deep.tvk"},
            {"Title":"no file name"}, 7.5]},
        {"DeviceID":0,"Items":[{"ExperimentsFileName":"gone.tvk","Title":"Gone again"}]},
        {"DeviceID":-1138,"Items":[{"ExperimentsFileName":"cart.tvk","AccessoryType":2,"Title":"Cart"}]},
        {"DeviceID":-1701,"Items":[{"ExperimentsFileName":"any.tvk","SensorConstraint":2000,"MeasurementConstraint":3}]},
        {"Items":[{"ExperimentsFileName":"any.tvk"}]}]})";

    // An item that is no object refuses the whole index.
    EXPECT_EQ(Select(index), JsonValue::array());
    const std::string valid =
        index.substr(0, index.find(", 7.5]")) + "]" + index.substr(index.find(", 7.5]") + 6);
    // Nothing connected: the labs of device 0 whose files exist; a missing lab stays offered.
    EXPECT_EQ(Select(valid),
              JsonValue::array({Lab("motion.tvk", "Again", 0), Lab("force.tvk", "Force", 0, "Watch it move"),
                                Lab("sub/deep.tvk", "", 0)}));

    mHardware.connected = {1030};
    mHardware.inUse = {7};
    mHardware.sensors = {{4103, 7}};
    mHardware.accessories = {2};
    mHardware.anyInterfaceSensors = {2000};
    mHardware.measurements = {{-1701, 3}};
    EXPECT_EQ(Select(valid), JsonValue::array({Lab("motion.tvk", "Motion", 1030),
                                               Lab("force.tvk", "Force", 7), Lab("sub/deep.tvk", "", 0),
                                               Lab("cart.tvk", "Cart", -1138), Lab("any.tvk", "", -1701)}));

    // The first entry refuses force.tvk by its constraint; the device-0 entry offers it.
    mHardware.sensors.clear();
    mHardware.accessories.clear();
    EXPECT_EQ(Select(valid), JsonValue::array({Lab("motion.tvk", "Motion", 1030),
                                               Lab("force.tvk", "Force", 0, "Watch it move"),
                                               Lab("sub/deep.tvk", "", 0), Lab("any.tvk", "", -1701)}));
}

TEST_F(QuickStartLabsTest, ABadIndexGivesTheEmptyList)
{
    std::string deep;
    for (int i = 0; i < 600; ++i) {
        deep += "[";
    }
    const std::string indexes[] = {
        "",
        "not json",
        "[1,2]",
        R"({"QuickStart":{"DeviceID":0}})",
        R"({"QuickStart":[{"DeviceID":0,"Items":[{"ExperimentsFileName":"motion.tvk"}]}, "entry"]})",
        R"({"QuickStart":[{"DeviceID":0,"Items":[{"ExperimentsFileName":"motion.tvk"}, null]}]})",
        R"({"QuickStart":)" + deep,
        R"({"QuickStart":[{"DeviceID":"0","Items":[{"ExperimentsFileName":"motion.tvk"}]}]})",
        R"({"QuickStart":[{"DeviceID":0,"Items":[{"ExperimentsFileName":5}]}]})",
    };
    for (const std::string& index : indexes) {
        EXPECT_EQ(Select(index), JsonValue::array()) << index.substr(0, 80);
    }
}

TEST_F(QuickStartLabsTest, NamesThatLeadOutOfTheLabsFolderAreRefused)
{
    LogCapture log;
    const JsonValue labs = Select(R"({"QuickStart":[{"DeviceID":0,"Items":[
        {"ExperimentsFileName":"../secret.tvk"},
        {"ExperimentsFileName":"sub/../../secret.tvk"},
        {"ExperimentsFileName":""},
        {"ExperimentsFileName":"sub/../motion.tvk"}]}]})");
    EXPECT_EQ(labs, JsonValue::array({Lab("sub/../motion.tvk", "", 0)}));
    EXPECT_TRUE(log.Contains(QStringLiteral("leads out of the labs folder")));
}

// The request on the real bridge: the bundle's index and the labs in the user's experiments folder.
TEST_F(QuickStartLabsTest, TheRequestReadsTheBundleIndexAndTheExperimentsFolder)
{
    auto folders = std::make_shared<ZRootedKnownFolders>(mRoot.path());
    FileAdapter::GetInstance()->SetKnownFolders(folders);
    const QString resources = QString::fromStdString(FileAdapter::GetInstance()->getResourcePath());
    const std::string labs = FileAdapter::GetInstance()->getExperimentsPath() + "/Quick Start Labs/";
    Put(labs + "start.tvk");
    QDir().mkpath(resources);
    QFile index(resources + QStringLiteral("/quickStart.json"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(R"({"QuickStart":[{"DeviceID":1030,"Items":[{"ExperimentsFileName":"start.tvk"}]},
                                  {"DeviceID":0,"Items":[{"ExperimentsFileName":"start.tvk","Title":"Start"}]}]})");
    index.close();

    KorvoHardware::CreateInstance(true);
    KorvoLibShim::CreateInstanceOver(*KorvoHardware::GetInstance());
    HandlerCall call(&SensorHandler::HandleRequest, "SensorHandler");
    const JsonValue expected = {{{"fileName", "start.tvk"},
                                 {"fullFilePath", labs + "start.tvk"},
                                 {"title", "Start"},
                                 {"deviceID", 0}}};
    EXPECT_EQ(call.Result("getDeviceQuickStartList"), expected);

    KorvoLibShim::DestroyInstance();
    KorvoHardware::DestroyInstance();
    FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
}

} // namespace QuickStartLabsTests
