/*
 * Checks how a sensor resource file is read into a list of name and path entries. Each case is
 * written to a temporary file, read back, and compared by success and by the entries in order.
 * Damaged input matters as much as good input, since entries read before an error are expected to
 * remain in the list.
 */
#include "experimentfile/compartment/classes/SensorResourceFile.h"
#include "support/RawCompartmentWriter.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sensor_resource_file_test {

struct Case
{
    // The name is printed with failed checks to tell the cases apart. The expected sensors also
    // apply when ok is false.
    const char* name;
    QByteArray bytes;
    bool ok;
    std::vector<std::pair<QString, QString>> sensors;
};

QByteArray Sensors(int count, const QByteArray& mark = QByteArray())
{
    RawCompartmentWriter writer;
    for (int i = 1; i <= count; ++i) {
        writer.Begin(1).String(2, QString("Sensor %1").arg(i)).String(8, QString("res%1.bin").arg(i)).End();
    }
    return writer.Finish(mark);
}

TEST(SensorResourceFileTest, EntriesInFileOrder)
{
    RawCompartmentWriter partial;
    // The second entry holds tag 8 as an integer instead of a string, so its path comes back
    // empty. The trailing tag 5 lies outside any entry and adds none.
    partial.Begin(1).String(2, "Named only").End().Begin(1).Int32(8, 3).End().Int32(5, 1);
    RawCompartmentWriter lying;
    // The second entry states a length of 4000, far more than it holds. The read must fail,
    // keeping "First" and dropping "Second".
    lying.Begin(1)
        .String(2, "First")
        .String(8, "a.bin")
        .End()
        .Begin(1)
        .String(2, "Second")
        .StateLength(4000)
        .End();
    const Case cases[] = {
        {"three",
         Sensors(3),
         true,
         {{"Sensor 1", "res1.bin"}, {"Sensor 2", "res2.bin"}, {"Sensor 3", "res3.bin"}}},
        {"after a mark", Sensors(1, QByteArray("\xFF\xFE", 2)), true, {{"Sensor 1", "res1.bin"}}},
        {"none", Sensors(0), true, {}},
        {"missing fields", partial.Finish(), true, {{"Named only", ""}, {"", ""}}},
        {"entry longer than its record", lying.Finish(), false, {{"First", "a.bin"}}},
        {"empty file", QByteArray(), false, {}},
        {"head only", QByteArray("\x05\x00", 2), false, {}},
    };
    QTemporaryDir folder;
    for (const Case& test : cases) {
        const QString path = folder.filePath("sensors.swr");
        ASSERT_TRUE(RawCompartmentWriter::WriteFile(path, test.bytes));
        std::vector<SensorResourceEntry> sensors;
        const int status = ReadSensorResourceFile(path, sensors);
        EXPECT_EQ(status == 0, test.ok) << test.name << " status " << status;
        // The sizes must match before the loop, which indexes both lists by the same position.
        ASSERT_EQ(sensors.size(), test.sensors.size()) << test.name;
        for (size_t i = 0; i < sensors.size(); ++i) {
            EXPECT_EQ(sensors[i].name, test.sensors[i].first) << test.name;
            EXPECT_EQ(sensors[i].resourcePath, test.sensors[i].second) << test.name;
        }
    }
}

TEST(SensorResourceFileTest, MissingFileOrFolderIsAnError)
{
    QTemporaryDir folder;
    std::vector<SensorResourceEntry> sensors;
    EXPECT_NE(ReadSensorResourceFile(folder.filePath("absent.swr"), sensors), 0);
    // The folder exists but is not a file, so this covers a different failure from the absent
    // path.
    EXPECT_NE(ReadSensorResourceFile(folder.path(), sensors), 0);
    EXPECT_TRUE(sensors.empty());
}

} // namespace sensor_resource_file_test
