#include "experimentfile/QRVHandler.h"

#include <gtest/gtest.h>

namespace qrv_pages_test {

TEST(QRVHandlerMeasurementIndexTest, LooksUpByIdAndNameWithBuiltInOverrides)
{
    QRVHandler handler;
    handler.mMeasurementIndexMap.emplace(20, std::make_pair(std::string("Position"), 2));
    handler.mMeasurementIndexMap.emplace(20, std::make_pair(std::string("Velocity"), 3));
    handler.mMeasurementIndexMap.emplace(21, std::make_pair(std::string("Temp\xc3\xa9rature"), 4));
    handler.mMeasurementIndexMap.emplace(7, std::make_pair(std::string("Time"), 5));

    struct Case
    {
        const char* what;
        qint32 id;
        std::string name;
        int notFound;
        int expected;
    } const cases[] = {
        {"first of two entries with the id", 20, "Position", -1, 2},
        {"second entry with the same id", 20, "Velocity", -1, 3},
        {"name compared byte for byte (UTF-8)", 21, "Temp\xc3\xa9rature", -1, 4},
        {"name differs in case", 20, "position", -1, -1},
        {"right name, other id", 21, "Position", -1, -1},
        {"unknown id, graph reader default", 99, "", -1, -1},
        {"unknown id, table reader default", 99, "", 0, 0},
        {"id 7 is the built-in time column whatever the map says", 7, "Time", -1, 0},
        {"id 8 is the built-in index column without a map entry", 8, "Anything", -1, 1},
        {"id 8 with the table default", 8, "", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handler.resolveMeasurementIndex(c.id, c.name, c.notFound), c.expected) << c.what;
    }
}

} // namespace qrv_pages_test
