/*
 * Checks how a DOM element is written out as datasheet XML, and how the database saves a file
 * through that writer. Small fragments pin the layout: the document-type line, CR LF endings, two
 * blanks of indentation per level, and attributes ordered by rules. Further tests make the device
 * or the disk refuse bytes and demand both a false result and an untouched file. The last test
 * saves the shipped database, loads it again and compares trees, lookups and finally the bytes of
 * a second save.
 */
#include "DatasheetFolder.h"

#include "datasheets/DatasheetsXmlWriter.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "support/FullDiskGuard.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const QString kShippedFolder = QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources/Sensors/");

// Accepts that many bytes and then refuses, as a full disk does.
class FullDevice : public QIODevice
{
public:
    // Opened at once, as QIODevice refuses writes on a device that is not open.
    explicit FullDevice(qint64 room) : mRoom(room) { open(QIODevice::WriteOnly); }

protected:
    // Pure virtual in QIODevice, so it must be defined although the device is opened for writing
    // only.
    qint64 readData(char*, qint64) override { return -1; }
    // The write that reaches the limit is cut short and not refused: with room for 5, a write of 8
    // answers 5, and only the next one answers -1. A writer that looks for -1 alone would miss a
    // shortage in its last write.
    qint64 writeData(const char*, qint64 length) override
    {
        if (mRoom == 0) {
            return -1;
        }
        const qint64 taken = std::min(length, mRoom);
        mRoom -= taken;
        return taken;
    }

private:
    // Bytes that can still be taken. It does not drop below zero, as a write takes at most this
    // many.
    qint64 mRoom;
};

// A parse error is reported but does not stop the test, which then goes on with whatever document
// is left.
QDomDocument Parse(const QByteArray& xml)
{
    QDomDocument document;
    EXPECT_TRUE(document.setContent(xml)) << xml.constData();
    return document;
}

// Writes into memory and demands success, so it suits only elements that the writer should accept.
QByteArray Written(const QDomElement& element)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WriteDatasheetsXml(buffer, element));
    return buffer.data();
}

// The lines of the text written for the element, without the document-type line.
std::vector<std::string> WrittenLines(const QDomElement& element)
{
    QByteArray text = Written(element);
    EXPECT_TRUE(text.startsWith("<!DOCTYPE Datasheets>\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n"));
    // Equal counts, together with the replacement below, show up a bare line feed: it would be one
    // more '\n' than '\r'.
    EXPECT_EQ(text.count('\r'), text.count('\n')) << "every line ends in CR LF";
    text.replace("\r\n", "\n");
    // Drops the last line feed, which would otherwise make split add an empty line at the end.
    text.chop(1);
    std::vector<std::string> lines;
    for (const QByteArray& line : text.split('\n')) {
        lines.push_back(line.toStdString());
    }
    // Removes the document-type line, so the expected lists hold only the element's own lines.
    lines.erase(lines.begin());
    return lines;
}

// Takes the first match in document order, and gives a null element if there is none.
QDomElement Find(const QDomDocument& document, const QString& name)
{
    return document.elementsByTagName(name).item(0).toElement();
}

// The indentation follows the element's depth in its document, even when only that element is
// written: a root gets two blanks, and a Unit below D, Units and UnitGroup gets eight. Most cases
// list their attributes in another order than the expected one, so a writer that merely kept the
// source order would fail.
TEST(DatasheetsXmlWriterTest, OrdersIndentsAndClosesElementsAsTheDatabaseFileLaysThemOut)
{
    const struct
    {
        const char* xml;
        const char* element;
        std::vector<std::string> lines;
    } cases[] = {
        // Rule 4, then the rest by name; "&" escaped; depth 4 is eight spaces.
        {"<D><Units><UnitGroup><Unit Offset='0' Tag='mm' ID='2' Scale='0.001' Note='a&amp;b'/></UnitGroup>"
         "</Units></D>",
         "Unit",
         {R"(        <Unit ID="2" Tag="mm" Scale="0.001" Offset="0" Note="a&amp;b"/>)"}},
        {"<D><Bare/></D>", "Bare", {"    <Bare/>"}},
        // Text is not written, but its element still gets a closing line.
        {"<D><Text>words</Text></D>", "Text", {"    <Text>", "    </Text>"}},
        {"<D><S><Sensor ID='1'><!-- note --><Measurement ID='2'/>tail</Sensor></S></D>",
         "Sensor",
         {R"(      <Sensor ID="1">)", "        <!-- note -->", R"(        <Measurement ID="2"/>)",
          "      </Sensor>"}},
        // Named attributes first, a missing one leaves no gap, then capitals before small letters.
        {"<Sensor zeta='z' Model='M' Version='1.00' DefaultRate='2Hz' ID='7' Class='1' alpha='a'/>",
         "Sensor",
         {R"(  <Sensor ID="7" Version="1.00" Class="1" DefaultRate="2Hz" Model="M" alpha="a" zeta="z"/>)"}},
        // A path that ends in "Unit" gets the unit order.
        {"<M><DefaultUnit Offset='1' Scale='2' ID='3'/></M>",
         "DefaultUnit",
         {R"(    <DefaultUnit ID="3" Scale="2" Offset="1"/>)"}},
        // A sensor measurement and a generic measurement each get their own rule.
        {"<D><Sensors><Sensor><Measurement UnitType='V' Equation='e' ID='1' NameTag='N' Zed='z'/></Sensor>"
         "</Sensors><GenericMeasurements><Measurement UnitGroup='G' Tag='T' "
         "ID='4'/></GenericMeasurements></D>",
         "Sensors",
         {"    <Sensors>", "      <Sensor>",
          R"(        <Measurement ID="1" NameTag="N" UnitType="V" Equation="e" Zed="z"/>)", "      </Sensor>",
          "    </Sensors>"}},
        {"<D><GenericMeasurements><Measurement UnitGroup='G' Tag='T' ID='4'/></GenericMeasurements></D>",
         "Measurement",
         {R"(      <Measurement ID="4" Tag="T" UnitGroup="G"/>)"}},
        // An already escaped value is escaped once more.
        {"<Macro Tag='a&amp;amp;b' MeasID='5'/>", "Macro", {R"(  <Macro MeasID="5" Tag="a&amp;amp;b"/>)"}},
    };
    for (const auto& c : cases) {
        const QDomDocument document = Parse(c.xml);
        // The element is looked up by name, so a case must be built such that the first element of
        // that name is the one meant.
        EXPECT_EQ(WrittenLines(Find(document, QString::fromLatin1(c.element))), c.lines) << c.xml;
    }
}

TEST(DatasheetsXmlWriterTest, LineBreakItemsLineUpTheNextAttributeUnderTheFirst)
{
    const QDomDocument document = Parse("<D><Probe B='2' A='1' C='3'/><Probe A='1'/></D>");
    // The first item of a rule names the element, and the rest are attributes in their order, with
    // "\n" asking for a line break. C is in no rule, so it comes last, after the second break. The
    // columns add up as 4 blanks of indentation plus the 7 characters of "<Probe ", so B and C
    // stand after 11 blanks. The second Probe has nothing after A, so its breaks are not written.
    const AttributeOrderRules rules = {{QStringLiteral("Probe"), QStringLiteral("A"), QStringLiteral("\n"),
                                        QStringLiteral("B"), QStringLiteral("\n")}};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(WriteElementXml(document.documentElement(), buffer, rules));
    EXPECT_EQ(buffer.data(), QByteArray("  <D>\r\n"
                                        "    <Probe A=\"1\"\r\n"
                                        "           B=\"2\"\r\n"
                                        "           C=\"3\"/>\r\n"
                                        "    <Probe A=\"1\"/>\r\n"
                                        "  </D>\r\n"));
}

TEST(DatasheetsXmlWriterTest, ValuesWithQuotesBracketsAndAmpersandsReadBackUnchanged)
{
    QDomDocument document;
    QDomElement sensor = document.createElement(QStringLiteral("Sensor"));
    // Written raw, this value would close its own attribute and element and open another. It also
    // holds a literal "&amp;", which must come back as those five characters and not as a single
    // "&".
    const QString hostile = QStringLiteral("\"/><Injected a=\"&amp; <!-- Grüße");
    sensor.setAttribute(QStringLiteral("Name"), hostile);
    document.appendChild(sensor);

    const QByteArray text = Written(sensor);
    EXPECT_FALSE(text.contains("<Injected"));
    EXPECT_TRUE(text.contains("Grüße")) << "written as UTF-8";
    QDomDocument reread;
    ASSERT_TRUE(reread.setContent(text));
    EXPECT_EQ(reread.documentElement().attribute(QStringLiteral("Name")), hostile);
    // One attribute shows that no part of the value was read as a second one named "a".
    EXPECT_EQ(reread.documentElement().attributes().count(), 1);
}

// Comment text may not hold "--" or end in "-"; the file the writer makes must be one its reader takes.
TEST(DatasheetsXmlWriterTest, CommentsAreWrittenSoTheFileReadsBack)
{
    QDomDocument document = Parse("<Datasheets><Sensors><Sensor ID='7' Tag='Seven'/></Sensors></Datasheets>");
    // The first step down reaches Sensors, the second the Sensor that takes the comments.
    QDomElement sensor = document.documentElement().firstChildElement().firstChildElement();
    // A blank goes after a hyphen that is followed by another hyphen or ends the text. "---"
    // therefore becomes "- - - ", and in "-- see" only the first hyphen needs one. The change is
    // not undone on reading, so the expected text is the altered one.
    const struct
    {
        const char* text;
        const char* written;
    } cases[] = {
        {"range -- see below", "range - - see below"},
        {"---", "- - - "},
        {"ends in -", "ends in - "},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        sensor.appendChild(document.createComment(QString::fromLatin1(c.text)));
    }
    // The file goes to the name that the folder's Load reads, so the database's own reader judges
    // the result.
    DatasheetFolder folder;
    ASSERT_TRUE(ZDatasheetDatabase::WriteDatasheetsXml(folder.Path() + QStringLiteral("datasheets.xml"),
                                                       document.documentElement()));
    const auto reread = folder.Load();
    const QDomElement read = reread->GetDocument()
                                 .documentElement()
                                 .firstChildElement(QStringLiteral("Sensors"))
                                 .firstChildElement(QStringLiteral("Sensor"));
    ASSERT_FALSE(read.isNull()) << "the database refused its own file";
    // Walks the comments in the order they were appended. This relies on the reader not keeping
    // the line breaks between them as text nodes.
    QDomNode node = read.firstChild();
    for (const auto& c : cases) {
        ASSERT_TRUE(node.isComment()) << c.text;
        EXPECT_EQ(node.toComment().data(), QString::fromLatin1(c.written));
        // Must stay in step with the cases, one node for each.
        node = node.nextSibling();
    }
}

// Before, the result stayed true whatever the device did with the bytes.
TEST(DatasheetsXmlWriterTest, RefusedWritesAndAFailedFlushAnswerFalse)
{
    const QDomDocument document =
        Parse("<Datasheets><Units><UnitGroup ID='1' Tag='Time'><Unit ID='0' Tag='s'/>"
              "</UnitGroup></Units><Sensors><Sensor ID='1'/></Sensors></Datasheets>");
    const QByteArray whole = Written(document.documentElement());
    // Tries every length short of the whole text, so the device gives out once at each byte, from
    // the document-type line to the last line feed. A single unchecked write in the writer would
    // show up as a true result for some room.
    for (qint64 room = 0; room < whole.size(); ++room) {
        FullDevice device(room);
        EXPECT_FALSE(WriteDatasheetsXml(device, document.documentElement())) << room;
    }
    // Exactly enough room must succeed, which proves that the failures above come from the missing
    // bytes.
    FullDevice roomy(whole.size());
    EXPECT_TRUE(WriteDatasheetsXml(roomy, document.documentElement()));

    // A file device buffers the few lines: the writes succeed and only the flush meets the full disk.
    QFile full(QStringLiteral("/dev/full"));
    // On Linux this device opens normally and fails each write that reaches it for lack of space.
    // Where it cannot be opened, the check is skipped.
    if (full.open(QIODevice::WriteOnly)) {
        EXPECT_FALSE(WriteDatasheetsXml(full, document.documentElement()));
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Nothing may be written for a null element, not even the document-type line.
    EXPECT_FALSE(WriteDatasheetsXml(buffer, QDomElement())) << "a null element";
    EXPECT_TRUE(buffer.data().isEmpty());
}

TEST(DatasheetsXmlWriterTest, AFileIsReplacedWholeOrLeftAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xml"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Much longer than the new text, so a writer that did not cut the old content off would
        // leave some of it behind. The inner scope closes the file before it is replaced.
        old.write(QByteArray(4096, 'x'));
    }
    const QDomDocument document = Parse("<Sensor ID='3'/>");
    ASSERT_TRUE(ZDatasheetDatabase::WriteDatasheetsXml(path, document.documentElement()));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray expected("<!DOCTYPE Datasheets>\r\n  <Sensor ID=\"3\"/>\r\n");
    EXPECT_EQ(written.readAll(), expected);
    written.close();

    // The folder "none" does not exist, and saving must neither create it nor claim success.
    EXPECT_FALSE(ZDatasheetDatabase::WriteDatasheetsXml(dir.filePath(QStringLiteral("none/out.xml")),
                                                        document.documentElement()));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none/out.xml"))));
    EXPECT_FALSE(ZDatasheetDatabase::WriteDatasheetsXml(path, QDomElement()));
    // Size is enough here, as the refused element has no text of its own that could have the same
    // length.
    EXPECT_EQ(QFileInfo(path).size(), expected.size()) << "kept after a refused write";

    // This database points at a folder that does not exist, so it has no document to save. It is
    // given the path of the good file, which must survive.
    ZDatasheetDatabase unloaded(dir.path() + QStringLiteral("/none/"));
    EXPECT_FALSE(unloaded.SaveDocument(path));
    EXPECT_EQ(QFileInfo(path).size(), expected.size());
}

// Elements, attributes and comments of two trees, text aside; false with the first difference.
bool SameTree(const QDomNode& a, const QDomNode& b, QString& difference)
{
    if (a.nodeName() != b.nodeName() || a.nodeType() != b.nodeType()) {
        difference = a.nodeName() + QStringLiteral(" against ") + b.nodeName();
        return false;
    }
    if (a.isComment()) {
        if (a.toComment().data() != b.toComment().data()) {
            difference = a.toComment().data();
            return false;
        }
        return true;
    }
    const QDomNamedNodeMap attributesA = a.attributes();
    const QDomNamedNodeMap attributesB = b.attributes();
    // With equal counts, finding each attribute of the first node in the second is enough; the
    // second cannot then have one more.
    if (attributesA.count() != attributesB.count()) {
        difference = a.nodeName() + QStringLiteral(" attribute count");
        return false;
    }
    for (int i = 0; i < attributesA.count(); ++i) {
        const QDomAttr attribute = attributesA.item(i).toAttr();
        // The default tells a missing attribute from an empty one, which would both read as "".
        // That control character is not allowed in XML 1.0, so no value read from a file should
        // equal it.
        if (b.toElement().attribute(attribute.name(), QStringLiteral("\x01")) != attribute.value()) {
            difference = a.nodeName() + QLatin1Char(' ') + attribute.name();
            return false;
        }
    }
    // Starts with the node it is given and passes over text and other kinds. The caller must step
    // to the next sibling first, or it would get the same node again.
    const auto next = [](QDomNode node) {
        while (!node.isNull() && !node.isElement() && !node.isComment()) {
            node = node.nextSibling();
        }
        return node;
    };
    QDomNode childA = next(a.firstChild());
    QDomNode childB = next(b.firstChild());
    // Both child lists advance together, so order counts: two equal children in swapped places are
    // a difference.
    for (; !childA.isNull() && !childB.isNull();
         childA = next(childA.nextSibling()), childB = next(childB.nextSibling())) {
        // The innermost call has already set the difference, so it is passed up unchanged.
        if (!SameTree(childA, childB, difference)) {
            return false;
        }
    }
    // One list ended before the other, so a node was lost or added.
    if (!childA.isNull() || !childB.isNull()) {
        difference = a.nodeName() + QStringLiteral(" child count");
        return false;
    }
    return true;
}

TEST(DatasheetsXmlWriterTest, AFullDiskLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xml"));
    const QDomDocument document = Parse("<Sensor ID='3'/>");
    ASSERT_TRUE(ZDatasheetDatabase::WriteDatasheetsXml(path, document.documentElement()));
    // An unreadable file gives an empty array here, but the assertion further down on opening the
    // same file would then stop the test.
    const QByteArray before = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Starts as true, so the check below can only pass if the call itself answered false.
    bool written = true;
    {
        // The guard ends with this scope, before anything is checked or read. The document made in
        // the call lives until the statement ends, so its element stays valid during the write.
        FullDiskGuard full(8);
        written = ZDatasheetDatabase::WriteDatasheetsXml(path, Parse("<Sensor ID='4'/>").documentElement());
    }
    EXPECT_FALSE(written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Contents are compared and not sizes, because the refused text would be just as long: only
    // the digit of the ID differs.
    EXPECT_EQ(file.readAll(), before);
}

TEST(DatasheetsXmlWriterTest, OurDatabaseWrittenAndReadBackAnswersTheSameLookups)
{
    ZDatasheetDatabase shipped(kShippedFolder);
    // Both databases must answer this same number, which catches a save that loses entries before
    // any details are compared.
    ASSERT_EQ(shipped.LoadDatabase(), 65u);
    DatasheetFolder folder;
    ASSERT_TRUE(shipped.SaveDocument(folder.Path() + QStringLiteral("datasheets.xml")));
    const auto reread = folder.Load();
    ASSERT_EQ(reread->LoadDatabase(), 65u);

    QString difference;
    // Compares the documents themselves first. The lookups below then test what the database
    // derives from them.
    EXPECT_TRUE(SameTree(shipped.GetDocument().documentElement(), reread->GetDocument().documentElement(),
                         difference))
        << difference.toStdString();

    // Collects the code of every unit in the shipped document, to be paired with one another
    // later.
    QList<int32_t> codes;
    for (QDomElement group = shipped.GetDocument()
                                 .documentElement()
                                 .firstChildElement(QStringLiteral("Units"))
                                 .firstChildElement(QStringLiteral("UnitGroup"));
         !group.isNull(); group = group.nextSiblingElement(QStringLiteral("UnitGroup"))) {
        for (QDomElement unit = group.firstChildElement(QStringLiteral("Unit")); !unit.isNull();
             unit = unit.nextSiblingElement(QStringLiteral("Unit"))) {
            const QString tag = unit.attribute(QStringLiteral("Tag"));
            codes.append(shipped.FindUnitByTag(tag));
            EXPECT_EQ(reread->FindUnitByTag(tag), codes.last()) << tag.toStdString();
            QList<int32_t> unitsA, unitsB;
            // Both defaults start alike, so a lookup that leaves them untouched compares equal and
            // only a real difference fails.
            int32_t defaultA = 0, defaultB = 0;
            EXPECT_EQ(shipped.GetMeasurementUnits(tag, QString(), unitsA, defaultA),
                      reread->GetMeasurementUnits(tag, QString(), unitsB, defaultB));
            EXPECT_EQ(unitsA, unitsB);
            EXPECT_EQ(defaultA, defaultB);
        }
    }
    // Makes sure that the group and unit loops found something. With an empty list, the conversion
    // loops would pass without a single check.
    ASSERT_GT(codes.size(), 20);
    // Takes every ordered pair, a unit with itself included. Scales are compared exactly, without
    // a tolerance, since both sides should compute them from the same attribute text.
    for (int32_t from : codes) {
        for (int32_t to : codes) {
            double scaleA = 0, offsetA = 0, scaleB = 0, offsetB = 0;
            ASSERT_EQ(shipped.GetUnitConversion(from, to, scaleA, offsetA),
                      reread->GetUnitConversion(from, to, scaleB, offsetB));
            EXPECT_EQ(scaleA, scaleB) << from << "->" << to;
            EXPECT_EQ(offsetA, offsetB) << from << "->" << to;
        }
    }
    // An ID in this range may be unknown, but then it must be unknown to both databases; only
    // known sensors are looked at further.
    for (int32_t id = 4100; id <= 4107; ++id) {
        const auto a = shipped.FindSensorEntry(id);
        const auto b = reread->FindSensorEntry(id);
        ASSERT_EQ(a.has_value(), b.has_value()) << id;
        if (!a) {
            continue;
        }
        EXPECT_EQ(a->mVersion, b->mVersion);
        EXPECT_EQ(a->mName, b->mName);
        EXPECT_EQ(a->mIconId, b->mIconId);
        // A sensor may have fewer than four measurements. The answers for one that does not exist
        // must agree too.
        for (int32_t measurement = 1; measurement <= 4; ++measurement) {
            EXPECT_EQ(shipped.GetMeasurementUnitTag(id, measurement),
                      reread->GetMeasurementUnitTag(id, measurement));
            int32_t defaultA = -1, usA = -1, defaultB = -1, usB = -1;
            EXPECT_EQ(shipped.GetMeasurementDefaultUnits(id, measurement, defaultA, usA),
                      reread->GetMeasurementDefaultUnits(id, measurement, defaultB, usB));
            EXPECT_EQ(defaultA, defaultB);
            EXPECT_EQ(usA, usB);
        }
        QList<int32_t> ids;
        QStringList names, unitNames, namesB, unitNamesB;
        QList<double> values, valuesB;
        QList<int32_t> idsB;
        shipped.GetSensorConstants(id, ids, names, unitNames, values);
        reread->GetSensorConstants(id, idsB, namesB, unitNamesB, valuesB);
        EXPECT_EQ(ids, idsB);
        EXPECT_EQ(values, valuesB);
    }

    // Written again from what was read, the text is the same: the layout is a fixed point.
    DatasheetFolder again;
    ASSERT_TRUE(reread->SaveDocument(again.Path() + QStringLiteral("datasheets.xml")));
    QFile first(folder.Path() + QStringLiteral("datasheets.xml"));
    QFile second(again.Path() + QStringLiteral("datasheets.xml"));
    // Both files must be open before they are compared, as two failed reads would give equal empty
    // arrays.
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), second.readAll());
}

} // namespace
