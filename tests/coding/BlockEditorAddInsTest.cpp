#include "coding/SenseAndControlViewModel.h"

#include "coding/BlockEditorFakes.h"

#include "core/xml/OutsideXml.h"

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

namespace {

QByteArray Fixture(const char* name)
{
    QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/coding/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QByteArray Nested(int depth)
{
    return QByteArray("<a>").repeated(depth) +
           QByteArray("<Category Index=\"1\"><AddIn FileName=\"x\"/></Category>") +
           QByteArray("</a>").repeated(depth);
}

const char kFolder[] = "/lib/CodeAddIns/";

JsonValue Motion()
{
    return {{"CategoryIndex", 2},
            {"CategoryName", "Motion"},
            {"CategoryStringID", 501},
            {"CategoryItems",
             {{{"TitleStringID", 7001},
               {"TitleString", "Ramp"},
               {"DescStringID", 7002},
               {"DescString", "Speeds up \"slowly\""},
               {"FileName", std::string(kFolder) + "ramp.kcbx"}},
              {{"FileName", std::string(kFolder) + "sub/stop.kcbx"}}}}};
}

JsonValue MotorUnit()
{
    return {{"CategoryIndex", 3},
            {"CategoryName", "Motor unit"},
            {"CategoryItems",
             {{{"TitleString", "Servo sweep"}, {"FileName", std::string(kFolder) + "servo.kcbx"}}}}};
}

JsonValue Loose()
{
    return {
        {"CategoryIndex", 0},
        {"CategoryName", "Loose"},
        {"CategoryStringID", 0},
        {"CategoryItems",
         {{{"TitleStringID", 0}, {"DescString", ""}, {"FileName", std::string(kFolder) + "loose.kcbx"}}}}};
}

TEST(BlockEditorAddInsTest, TheCatalogueListsCategoriesWithItemsWhoseRequiredInterfaceIsPresent)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool withActuon;
        bool listed;
        JsonValue categories;
    };
    const Case cases[] = {
        {"no motor unit", Fixture("codeIndex.xml"), false, true, JsonValue::array({Motion(), Loose()})},
        {"motor unit", Fixture("codeIndex.xml"), true, true,
         JsonValue::array({Motion(), MotorUnit(), Loose()})},
        {"only empty or unmet categories", Fixture("emptyIndex.xml"), false, false, JsonValue()},
        {"its requirement met", Fixture("emptyIndex.xml"), true, true,
         JsonValue::array({{{"CategoryIndex", 2},
                            {"CategoryName", "Needs a motor unit"},
                            {"CategoryItems", {{{"FileName", std::string(kFolder) + "servo.kcbx"}}}}}})},
        {"not XML", QByteArray("<Index><Category Index=\"1\">"), true, false, JsonValue()},
        {"empty", QByteArray(), true, false, JsonValue()},
        {"nested too deep", Nested(kMaxOutsideXmlDepth + 10), true, false, JsonValue()},
    };
    for (const Case& c : cases) {
        DescribedRoot root;
        DescribedInterface actuon;
        if (c.withActuon) {
            root.mInterfaces = {nullptr, &actuon};
        }
        JsonValue reply = {{"Function", 7}};
        EXPECT_EQ(
            SenseAndControlViewModel::ReadCodeAddInCatalogue(c.bytes, QString::fromLatin1(kFolder), reply),
            c.listed)
            << c.what;
        JsonValue expected = {{"Function", 7}};
        if (c.listed) {
            expected["CodeAddIns"] = c.categories;
        }
        EXPECT_EQ(reply, expected) << c.what;
    }
}

} // namespace
