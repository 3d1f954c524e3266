#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/ZCompartment.h"
#include "experimentfile/compartment/ZImage.h"
#include "experimentfile/compartment/ZString.h"

#include "support/RawCompartmentWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
using W = RawCompartmentWriter;

// The two roads into a compartment file: a named file, and the bytes handed over in memory.
enum class Road
{
    File,
    Memory
};

class CompartmentRoads : public ::testing::TestWithParam<Road>
{
protected:
    std::unique_ptr<Compartment> Open(const QByteArray& bytes, int expected = 0)
    {
        auto compartment = std::make_unique<Compartment>();
        int status = 0;
        if (GetParam() == Road::File) {
            const QString path = mDir.filePath(QString("file%1.qrv").arg(++mFiles));
            EXPECT_TRUE(W::WriteFile(path, bytes));
            status = compartment->OpenFile(path, false);
        } else {
            status = compartment->OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size()));
        }
        EXPECT_EQ(status, expected);
        return compartment;
    }

    QTemporaryDir mDir;
    int mFiles = 0;
};

INSTANTIATE_TEST_SUITE_P(Both, CompartmentRoads, ::testing::Values(Road::File, Road::Memory),
                         [](const auto& info) { return info.param == Road::File ? "File" : "Memory"; });

TEST_P(CompartmentRoads, EmptyCompartmentHasNoTags)
{
    auto c = Open(W(7).Finish());
    EXPECT_EQ(c->Length(), 5u);
    EXPECT_EQ(c->ReservedByte(), 7);
    qint32 value = 0;
    for (quint16 tag : {0, 1, 65535}) {
        EXPECT_EQ(c->ReadInt32(tag, value), 101);
    }
    EXPECT_EQ(c->CountRecords(1), 0u);
}

// The smallest records there are, of two tags in turn so that none collapse: the index takes a small
// multiple of their bytes, and every record still reads back.
TEST_P(CompartmentRoads, TheIndexOfTheSmallestRecordsStaysNearTheirBytes)
{
    constexpr int kRecords = 100000;
    W w;
    for (int i = 0; i < kRecords; ++i) {
        w.Record(9, static_cast<quint16>(1 + i % 2), QByteArray(1, static_cast<char>(i)));
    }
    const QByteArray bytes = w.Finish();
    auto c = Open(bytes);
    ASSERT_EQ(c->CountRecords(1), quint32{kRecords / 2});
    EXPECT_LE(c->IndexBytes(), std::size_t(4) * static_cast<std::size_t>(bytes.size()));
    for (int occurrence : {1, 2, kRecords / 2}) {
        char value = 0;
        ASSERT_EQ(c->ReadBytes(2, &value, 1, occurrence), 0) << occurrence;
        EXPECT_EQ(value, static_cast<char>(2 * occurrence - 1)) << occurrence;
    }
}

TEST_P(CompartmentRoads, RunsCollapseAndReadByOccurrence)
{
    W w;
    for (int i = 1; i <= 5; ++i) {
        w.Int32(3, i * 10);
    }
    w.Double(3, 2.5);
    auto c = Open(w.Finish());
    ASSERT_EQ(c->Index().size(), 2u);
    EXPECT_EQ(c->Index()[0].repeatCount, 4);
    for (int i = 1; i <= 5; ++i) {
        qint32 value = 0;
        EXPECT_EQ(c->ReadInt32(3, value, i), 0);
        EXPECT_EQ(value, i * 10);
    }
    double d = 0;
    EXPECT_EQ(c->ReadDouble(3, d, 6), 0);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(c->ReadDouble(3, d, 7), 102);
    EXPECT_EQ(c->ReadDouble(3, d, 0), 102);
    EXPECT_EQ(c->CountRecords(3), 6u);
}

// Records of one compartment come in any order: a list whose items stand between other tags.
TEST_P(CompartmentRoads, ListsReadInFileOrderWhateverStandsBetween)
{
    const QStringList texts{"a", "bravo", "", "charlie delta", "e"};
    W w;
    w.Int32(9, 1);
    for (int i = 0; i < texts.size(); ++i) {
        w.String(5, texts[i]).Int32(static_cast<quint16>(i % 2 ? 2 : 7), i);
    }
    auto c = Open(w.Finish());
    EXPECT_EQ(c->CountRecords(5), static_cast<quint32>(texts.size()));
    for (int i = 0; i < texts.size(); ++i) {
        ZString text("old");
        EXPECT_EQ(c->ReadString(5, text, i + 1), 0);
        EXPECT_EQ(text.Text(), texts[i]);
    }
    qint32 value = 0;
    EXPECT_EQ(c->ReadInt32(2, value, 2), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(c->ReadInt32(9, value), 0);
    EXPECT_EQ(value, 1);
}

TEST_P(CompartmentRoads, ScalarsReadThroughTheirTypes)
{
    auto c = Open(W().Bool(1, true)
                      .Short(2, -2)
                      .UInt16(3, 65000)
                      .Int32(4, -7, 3)
                      .UInt32(5, 4000000000u, 5)
                      .Float(6, 1.5f)
                      .Double(7, -0.25)
                      .Record(0, 8, W::U32(2))
                      .Finish());
    bool b = false;
    qint16 s = 0;
    quint16 u = 0;
    qint32 i = 0;
    quint32 ui = 0;
    float f = 0;
    double d = 0;
    EXPECT_EQ(c->ReadBool(1, b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(c->ReadShort(2, s), 0);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(c->ReadInt16(3, u), 0);
    EXPECT_EQ(u, 65000);
    EXPECT_EQ(c->ReadInt32(4, i), 0);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(c->ReadUInt32(5, ui), 0);
    EXPECT_EQ(ui, 4000000000u);
    EXPECT_EQ(c->ReadFloat(6, f), 0);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(c->ReadDouble(7, d), 0);
    EXPECT_EQ(d, -0.25);
    b = false;
    EXPECT_EQ(c->ReadBool(8, b), 0);
    EXPECT_TRUE(b);
}

TEST_P(CompartmentRoads, WrongTypeIsStickyUntilCleared)
{
    auto c = Open(W().Int32(1, 5).Double(2, 1.0).Int32(3, 6).Finish());
    qint32 value = 0;
    EXPECT_EQ(c->ReadInt32(2, value), 3);
    EXPECT_EQ(c->ReadInt32(1, value), 3);
    EXPECT_EQ(c->ReadInt32(77, value), 3);
    c->ClearStatus();
    EXPECT_EQ(c->ReadInt32(3, value), 0);
    EXPECT_EQ(value, 6);
    // Lookup failures block nothing.
    EXPECT_EQ(c->ReadInt32(77, value), 101);
    EXPECT_EQ(c->ReadInt32(1, value), 0);
    EXPECT_EQ(c->GetStatus(), 101);
}

TEST_P(CompartmentRoads, StringsOfEveryShape)
{
    const QString long9000(9000, QChar(u'ß'));
    auto c = Open(W().String(1, long9000)
                      .Bytes(2, QString("Größe").toUtf8())
                      .String(3, "no end", false)
                      .Record(10, 4, W::Utf16("cut") + W::U16(0) + W::Utf16("hidden"))
                      .Record(10, 5, QByteArray("A\0B", 3))
                      .Finish());
    struct Case
    {
        quint16 tag;
        QString text;
    };
    const Case cases[] = {{1, long9000}, {2, "Größe"}, {3, "no end"}, {4, "cut"}, {5, "A"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        ZString text;
        EXPECT_EQ(c->ReadString(k.tag, text), 0);
        EXPECT_EQ(text.Text(), k.text);
        EXPECT_EQ(c->GetStatus(), 0);
    }
    // The wide reader reports a string too long for its buffer and stores nothing of it.
    char16_t small[4] = {u'x', u'x', u'x', u'x'};
    quint32 length = 0;
    EXPECT_EQ(c->ReadWideChars(1, small, 4, 1, &length), 104);
    EXPECT_EQ(length, 18002u);
    EXPECT_EQ(small[0], u'x');
}

TEST_P(CompartmentRoads, TaggedStringsInBothLayouts)
{
    auto c =
        Open(W().TaggedString(1, 4, 12.5, QString())
                 .TaggedString(2, 0, 0, "text")
                 .Record(22, 3,
                         W::U32(4) + W::U32(0xCCCCCCCC) + W::U32(0xCCCCCCCC) + W::F64(3.25) + W::Utf16("hi"))
                 .Record(22, 4, W::U32(5) + W::Utf16("ab"))
                 .Record(22, 5, W::U32(1) + W::Utf16("xy") + QByteArray("\x01", 1))
                 .Record(22, 6, QByteArray("\x01\x02", 2))
                 .Finish());
    struct Case
    {
        quint16 tag;
        double value;
        bool hasText;
        QString text;
        quint32 flags;
    };
    const Case cases[] = {
        {1, 12.5, false, QString(), 4},
        {2, 0, true, "text", 0},
        {3, 3.25, true, "hi", 4},
        {4, 0, true, "ab", 5},
        {5, 0, true, "xy", 1},
        // Too short for flags: the flags stay and the bytes are the text.
        {6, 0, true, QString(QChar(0x0201)), 99},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        TaggedString tagged;
        tagged.flags = 99;
        tagged.value = 7;
        EXPECT_EQ(c->ReadTaggedString(k.tag, tagged), 0);
        EXPECT_EQ(tagged.value, k.value);
        EXPECT_EQ(tagged.flags, k.flags);
        ASSERT_EQ(tagged.text != nullptr, k.hasText);
        if (k.hasText) {
            EXPECT_EQ(tagged.text->Text(), k.text);
        }
    }
}

TEST_P(CompartmentRoads, ColoursAndRectanglesTakeTheirLeadingParts)
{
    auto c = Open(W().Color(1, 255, 16, 32, 64)
                      .Color(2, 200, 100, 0, 0, 2)
                      .Record(24, 3, W::F64(1) + W::F64(2) + W::F64(3.9) + W::F64(NAN))
                      .Record(24, 4, W::F64(10) + QByteArray(4, '\0'))
                      .Rect(5, 1, 20, 3, 40)
                      .Rect(6, 5, 6, 0, 0, 2)
                      .Record(25, 7, W::U32(9) + QByteArray(2, '\0'))
                      .Finish());
    struct ColourCase
    {
        quint16 tag;
        int status;
        quint32 argb;
    };
    const ColourCase colours[] = {
        {1, 0, 0xFF102040u}, {2, 0, 0xC8640000u}, {3, 0, 0x01020300u}, {4, 3, 0x0A000000u}};
    for (const ColourCase& k : colours) {
        SCOPED_TRACE(k.tag);
        quint32 argb = 0;
        EXPECT_EQ(c->ReadColor(k.tag, argb), k.status);
        EXPECT_EQ(argb, k.argb);
        EXPECT_EQ(c->GetStatus(), 0);
    }
    struct RectCase
    {
        quint16 tag;
        int status;
        QRect rect;
    };
    const RectCase rects[] = {{5, 0, QRect(QPoint(1, 3), QPoint(20, 40))},
                              {6, 0, QRect(QPoint(5, 0), QPoint(6, 0))},
                              {7, 3, QRect(QPoint(9, 0), QPoint(0, 0))}};
    for (const RectCase& k : rects) {
        SCOPED_TRACE(k.tag);
        QRect rect;
        EXPECT_EQ(c->ReadRect(k.tag, rect), k.status);
        EXPECT_EQ(rect, k.rect);
        EXPECT_EQ(c->GetStatus(), 0);
    }
}

TEST_P(CompartmentRoads, ArraysAndBlocks)
{
    auto c = Open(W().Record(12, 1, W::U32(1) + W::U32(static_cast<quint32>(-2)) + W::U32(0x12345))
                      .Record(13, 2, W::U32(0x00017FFF) + W::U32(static_cast<quint32>(-3)))
                      .Record(17, 3, W::F64(0.5) + W::F64(-1))
                      .Record(21, 4, W::F32(2.5f))
                      .Record(15, 5, W::U32(8) + W::U32(9))
                      .Record(19, 6, QByteArray("fixed"))
                      .Record(26, 7, QByteArray("variable"))
                      .Finish());
    qint32 ints[3] = {};
    EXPECT_EQ(c->ReadInt32Array(1, ints, 3), 0);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], 0x12345);
    qint16 shorts[2] = {};
    EXPECT_EQ(c->ReadInt16Array(2, shorts, 2), 0);
    EXPECT_EQ(shorts[0], 0x7FFF);
    EXPECT_EQ(shorts[1], -3);
    double doubles[2] = {};
    EXPECT_EQ(c->ReadDoubleArray(3, doubles, 2), 0);
    EXPECT_EQ(doubles[1], -1);
    float floats[1] = {};
    EXPECT_EQ(c->ReadFloatArray(4, floats, 1), 0);
    EXPECT_EQ(floats[0], 2.5f);
    quint32 words[2] = {};
    EXPECT_EQ(c->ReadArray16(5, words, 2), 0);
    EXPECT_EQ(words[1], 9u);
    char block[16] = {};
    EXPECT_EQ(c->ReadBlob(6, block, 5), 0);
    EXPECT_EQ(QByteArray(block, 5), "fixed");
    quint32 length = 0;
    EXPECT_EQ(c->ReadBlob(7, block, 16, 1, &length), 0);
    EXPECT_EQ(QByteArray(block, static_cast<int>(length)), "variable");
    EXPECT_EQ(c->ReadBlob(7, block, 4, 1, &length), 104);
    c->ClearStatus();
    // A count that is not the record's: refused before anything is made for it.
    EXPECT_EQ(c->ReadInt16Array(2, shorts, 1000000000), 3);
    c->ClearStatus();
    EXPECT_EQ(c->ReadBlob(6, block, 4), 3);
}

TEST_P(CompartmentRoads, NestedCompartmentsShareTheFile)
{
    // The inner length is 0xFEFF: its first bytes look like a mark and must not matter.
    const QByteArray filler(0xFEFF - 5 - 8, 'f');
    auto c = Open(W().Int32(1, 11)
                      .Begin(2)
                      .Begin(1, 3)
                      .Bytes(4, filler, 26)
                      .End()
                      .String(5, "inner")
                      .End()
                      .Int32(3, 33)
                      .Finish());
    std::unique_ptr<Compartment> child(c->ReadCompartment(2));
    ASSERT_TRUE(child);
    std::unique_ptr<Compartment> grandchild(child->ReadCompartment(1));
    ASSERT_TRUE(grandchild);
    EXPECT_EQ(grandchild->Length(), 0xFEFFu);
    EXPECT_EQ(grandchild->ReservedByte(), 3);
    // Reads alternate between the levels: each moves the shared position itself.
    qint32 value = 0;
    EXPECT_EQ(c->ReadInt32(3, value), 0);
    EXPECT_EQ(value, 33);
    std::vector<char> bytes(filler.size());
    quint32 length = 0;
    EXPECT_EQ(grandchild->ReadBlob(4, bytes.data(), static_cast<quint32>(bytes.size()), 1, &length), 0);
    EXPECT_EQ(QByteArray(bytes.data(), static_cast<int>(length)), filler);
    ZString text;
    EXPECT_EQ(child->ReadString(5, text), 0);
    EXPECT_EQ(text.Text(), "inner");
    EXPECT_EQ(c->ReadInt32(1, value), 0);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(c->ReadCompartment(1), nullptr);
    EXPECT_EQ(c->GetStatus(), 3);
}

// Lengths that claim more than the bytes there are: refused, nothing made for them.
TEST_P(CompartmentRoads, LengthsThatDoNotFitAreRefused)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray good = W().Int32(1, 1).Finish();
    const Case cases[] = {
        {"root longer than file", W().StateLength(1000).Int32(1, 1).Finish()},
        {"root shorter than head", W().StateLength(4).Finish()},
        {"payload past the end", W().RecordDeclaring(0xFFFFFFF0u, 26, 1, "abcd").Finish()},
        {"payload one past", W().RecordDeclaring(5, 2, 1, W::U32(1)).Finish()},
        {"zero payload", W().RecordDeclaring(0, 2, 1, QByteArray()).Finish()},
        {"half a header", W().Raw("\x04\x00\x00").Finish()},
        {"root cut short", good.left(good.size() - 1)},
        {"too short for a head", QByteArray("\x05\x00\x00", 3)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = Open(k.bytes, 1);
        qint32 value = 0;
        EXPECT_EQ(c->ReadInt32(1, value), 1);
    }
}

TEST_P(CompartmentRoads, NestedLengthsThatDoNotFitAreRefused)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"inner claims more", W().Begin(1).StateLength(0x7FFFFFFF).Int32(1, 1).End().Finish()},
        {"inner claims less", W().Begin(1).StateLength(5).Int32(1, 1).End().Finish()},
        {"inner record too long", W().Begin(1).RecordDeclaring(100, 2, 1, W::U32(1)).End().Finish()},
        {"record smaller than a head", W().Record(18, 1, W::U32(3)).Finish()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = Open(k.bytes);
        EXPECT_EQ(c->ReadCompartment(1), nullptr);
        EXPECT_EQ(c->GetStatus(), 1);
    }
}

// A leading FF FE is a mark only when the length after it fits the file.
TEST_P(CompartmentRoads, MarkCountsOnlyWhenTheLengthAfterItFits)
{
    const QByteArray marked = W().Int32(1, 42).Finish(QByteArray("\xFF\xFE"));
    auto c = Open(marked);
    qint32 value = 0;
    EXPECT_EQ(c->ReadInt32(1, value), 0);
    EXPECT_EQ(value, 42);
    const QByteArray utf8 = W().Int32(1, 43).Finish(QByteArray("\xEF\xBB\xBF"));
    c = Open(utf8);
    EXPECT_EQ(c->ReadInt32(1, value), 0);
    EXPECT_EQ(value, 43);
    // A root of 0xFEFF bytes: its length field starts with FF FE.
    const QByteArray root = W().Bytes(2, QByteArray(0xFEFF - 5 - 8 - 12, 'r'), 26).Int32(1, 44).Finish();
    ASSERT_EQ(root.size(), 0xFEFF);
    ASSERT_EQ(root.left(2), QByteArray("\xFF\xFE"));
    c = Open(root);
    EXPECT_EQ(c->ReadInt32(1, value), 0);
    EXPECT_EQ(value, 44);
}

TEST_P(CompartmentRoads, ImagesGoToTheCacheOnlyWhenWhole)
{
    const QByteArray png = "\x89PNG-bytes-of-test";
    auto c = Open(W().Begin(1)
                      .String(1, "png")
                      .UInt32(2, static_cast<quint32>(png.size()))
                      .Record(23, 3, png)
                      .End()
                      .Begin(2)
                      .String(1, "bmp")
                      .UInt32(2, 777001)
                      .Record(23, 3, png)
                      .End()
                      .Finish());
    std::unique_ptr<ZImage> image(c->ReadImage(1));
    ASSERT_TRUE(image);
    const QString path = image->Path().Text();
    EXPECT_TRUE(path.startsWith(ZImage::CacheFolder()));
    // "Image-", one decimal number, "-", the byte count and the extension.
    EXPECT_TRUE(QRegularExpression(QString("\\AImage-[0-9]+-%1\\.png\\z").arg(png.size()))
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);
    file.remove();
    // The cache folder is shared with test programs running beside this one: only this process's
    // images count.
    const auto ours = [] {
        return QDir(ZImage::CacheFolder())
            .entryList({QStringLiteral("Image-%1??????????-*").arg(QCoreApplication::applicationPid())},
                       QDir::Files);
    };
    const QStringList before = ours();
    EXPECT_EQ(c->ReadImage(2), nullptr);
    EXPECT_EQ(c->GetStatus(), 1);
    EXPECT_EQ(QDir(ZImage::CacheFolder()).entryList(QDir::Files).filter("-777001."), QStringList());
    EXPECT_LE(ours().size(), before.size());
}

// The extension comes from the file: a cached name ends in it only when it is a short plain word.
TEST_P(CompartmentRoads, CachedImageNamesEndInAPlainExtension)
{
    struct Case
    {
        const char* stated;
        const char* ending;
    };
    const Case cases[] = {
        {"jpg", ".jpg"},         {"PNG10", ".PNG10"}, {"abcdefghij", ".abcdefghij"},
        {"abcdefghijk", ".bin"}, {"", ".bin"},        {"../x", ".bin"},
        {"a/b", ".bin"},         {"png\\..", ".bin"}, {"p g", ".bin"},
        {"png\n", ".bin"},
    };
    const QByteArray bytes = "image bytes";
    for (const Case& item : cases) {
        SCOPED_TRACE(item.stated);
        auto c = Open(W().Begin(1)
                          .String(1, QString::fromUtf8(item.stated))
                          .UInt32(2, static_cast<quint32>(bytes.size()))
                          .Record(23, 3, bytes)
                          .End()
                          .Finish());
        std::unique_ptr<ZImage> image(c->ReadImage(1));
        ASSERT_TRUE(image);
        const QFileInfo cached(image->Path().Text());
        EXPECT_EQ(cached.absolutePath(), QFileInfo(ZImage::CacheFolder()).absoluteFilePath());
        EXPECT_TRUE(cached.fileName().endsWith(QLatin1String(item.ending)))
            << cached.fileName().toStdString();
        EXPECT_EQ(cached.fileName().count(QLatin1Char('.')), 1);
        QFile file(cached.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        file.remove();
    }
    EXPECT_FALSE(QFile::exists(QDir::tempPath() + "/x"));
}

TEST(CompartmentFiles, MissingEmptyAndUnreadableFilesFail)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty");
    ASSERT_TRUE(W::WriteFile(empty, QByteArray()));
    for (const QString& path : {dir.filePath("missing"), empty, dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        Compartment c;
        EXPECT_EQ(c.OpenFile(path, false), 1);
        EXPECT_EQ(c.Stream(), nullptr);
        qint32 value = 0;
        EXPECT_EQ(c.ReadInt32(1, value), 1);
        // The same object opens a good file afterwards.
        const QByteArray good = W().Int32(1, 5).Finish();
        ASSERT_EQ(c.OpenFromMemory(good.constData(), static_cast<quint32>(good.size())), 0);
        EXPECT_EQ(c.ReadInt32(1, value), 0);
        EXPECT_EQ(value, 5);
    }
    Compartment full;
    EXPECT_EQ(full.OpenFile("/dev/full", true), 1);
    EXPECT_EQ(full.WriteInt32(1, 1), 1);
}

// Everything the writer makes reads back through the readers, nested compartments included, and a
// root made by path stores its file size in its head when it ends.
TEST(CompartmentFiles, WrittenRootReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("written.qrv");
    {
        Compartment root;
        ASSERT_EQ(root.OpenFile(path, true), 0);
        EXPECT_TRUE(root.IsRoot());
        EXPECT_EQ(root.WriteBool(1, true), 0);
        EXPECT_EQ(root.WriteShort(2, -5), 0);
        EXPECT_EQ(root.WriteInt16(3, 60000), 0);
        EXPECT_EQ(root.WriteInt32(4, -6), 0);
        EXPECT_EQ(root.WriteUInt32(5, 3000000000u), 0);
        EXPECT_EQ(root.WriteFloat(6, 0.75f), 0);
        EXPECT_EQ(root.WriteDouble(7, 1e300), 0);
        EXPECT_EQ(root.WriteBytes(8, "raw", 3), 0);
        EXPECT_EQ(root.WriteString(9, QString("wide \"text\"")), 0);
        const qint32 ints[] = {1, -1, 7};
        EXPECT_EQ(root.WriteInt32Array(10, ints, 3), 0);
        const double doubles[] = {0.5, 2};
        EXPECT_EQ(root.WriteDoubleArray(11, doubles, 2), 0);
        const float floats[] = {4.5f};
        EXPECT_EQ(root.WriteFloatArray(12, floats, 1), 0);
        EXPECT_EQ(root.WriteBlob(13, "blk", 3, true), 0);
        EXPECT_EQ(root.WriteColor(14, 0x80FF1002u), 0);
        TaggedString tagged;
        tagged.flags = 4;
        tagged.value = -2.5;
        tagged.text = new ZString(QString("unit"));
        EXPECT_EQ(root.WriteTaggedString(15, tagged), 0);
        Compartment child;
        ASSERT_EQ(child.CreateTemporary(9), 0);
        EXPECT_EQ(child.WriteString(1, ZString("child")), 0);
        EXPECT_EQ(child.WriteInt32(2, 99), 0);
        EXPECT_EQ(root.WriteCompartment(16, &child), 0);
        EXPECT_EQ(root.WriteInt32(4, -7), 0);
        EXPECT_EQ(root.WriteCompartment(17, nullptr), -1);
        root.ClearStatus();
        EXPECT_EQ(root.WriteRecord(0, 2, 1, "x"), 3);
        EXPECT_EQ(root.GetStatus(), 0);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.left(4), W::U32(static_cast<quint32>(bytes.size())));

    Compartment c;
    ASSERT_EQ(c.OpenFile(path, false), 0);
    bool b = false;
    qint16 s = 0;
    quint16 u = 0;
    qint32 i = 0;
    quint32 ui = 0;
    float f = 0;
    double d = 0;
    EXPECT_EQ(c.ReadBool(1, b), 0);
    EXPECT_EQ(c.ReadShort(2, s), 0);
    EXPECT_EQ(c.ReadInt16(3, u), 0);
    EXPECT_EQ(c.ReadInt32(4, i, 2), 0);
    EXPECT_EQ(c.ReadUInt32(5, ui), 0);
    EXPECT_EQ(c.ReadFloat(6, f), 0);
    EXPECT_EQ(c.ReadDouble(7, d), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, -5);
    EXPECT_EQ(u, 60000);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(ui, 3000000000u);
    EXPECT_EQ(f, 0.75f);
    EXPECT_EQ(d, 1e300);
    ZString text;
    EXPECT_EQ(c.ReadString(8, text), 0);
    EXPECT_EQ(text.Text(), "raw");
    EXPECT_EQ(c.ReadString(9, text), 0);
    EXPECT_EQ(text.Text(), "wide \"text\"");
    qint32 ints[3] = {};
    EXPECT_EQ(c.ReadInt32Array(10, ints, 3), 0);
    EXPECT_EQ(ints[2], 7);
    double doubles[2] = {};
    EXPECT_EQ(c.ReadDoubleArray(11, doubles, 2), 0);
    EXPECT_EQ(doubles[1], 2);
    char block[3] = {};
    EXPECT_EQ(c.ReadBlob(13, block, 3), 0);
    quint32 argb = 0;
    EXPECT_EQ(c.ReadColor(14, argb), 0);
    EXPECT_EQ(argb, 0x80FF1002u);
    TaggedString tagged;
    EXPECT_EQ(c.ReadTaggedString(15, tagged), 0);
    EXPECT_EQ(tagged.value, -2.5);
    ASSERT_NE(tagged.text, nullptr);
    EXPECT_EQ(tagged.text->Text(), "unit");
    std::unique_ptr<Compartment> child(c.ReadCompartment(16));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->ReservedByte(), 9);
    EXPECT_EQ(child->ReadString(1, text), 0);
    EXPECT_EQ(text.Text(), "child");
    EXPECT_EQ(child->ReadInt32(2, i), 0);
    EXPECT_EQ(i, 99);
}

TEST(CompartmentFiles, OversizedTaggedStringIsNotWritten)
{
    Compartment c;
    ASSERT_EQ(c.CreateTemporary(), 0);
    TaggedString tagged;
    tagged.text = new ZString(QString(1023, 'x'));
    EXPECT_EQ(c.WriteTaggedString(1, tagged), 3);
    EXPECT_EQ(c.Length(), 5u);
    tagged.text->SetText(QString(1022, 'x'));
    EXPECT_EQ(c.WriteTaggedString(1, tagged), 0);
    TaggedString back;
    EXPECT_EQ(c.ReadTaggedString(1, back), 0);
    EXPECT_EQ(back.text->Text().size(), 1022);
}

TEST(ZCompartmentBase, HoldsOwnsAndReportsItsCompartment)
{
    ZCompartment empty(nullptr);
    EXPECT_EQ(empty.GetStatus(), -1);
    ZCompartment fresh;
    ASSERT_NE(fresh.GetCompartment(), nullptr);
    EXPECT_EQ(fresh.GetStatus(), 0);
    EXPECT_EQ(fresh.GetCompartment()->Length(), 5u);
    qint32 value = 0;
    EXPECT_EQ(fresh.GetCompartment()->ReadInt32(1, value), 101);
    EXPECT_EQ(fresh.GetStatus(), 101);
    fresh.ClearStatus();
    EXPECT_EQ(fresh.GetStatus(), 0);

    auto kept = std::make_unique<Compartment>();
    {
        ZCompartment borrower(nullptr);
        borrower.SetOwnsCompartment(false);
        borrower.SetCompartment(kept.get());
        EXPECT_EQ(borrower.GetCompartment(), kept.get());
    }
    EXPECT_EQ(kept->GetStatus(), 0);
}

TEST(ZStringText, CopiesToWideWithinItsCapacity)
{
    const ZString text("héllo");
    struct Case
    {
        int capacity;
        std::u16string expected;
    };
    const Case cases[] = {{10, u"héllo"}, {6, u"héllo"}, {5, u"héll"}, {2, u"h"}, {1, u""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.capacity);
        char16_t buffer[10];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        text.CopyToWide(buffer, k.capacity);
        EXPECT_EQ(std::u16string(buffer), k.expected);
    }
    std::unique_ptr<char[]> utf8(text.ToUtf8());
    EXPECT_STREQ(utf8.get(), "héllo");
    ZString wide;
    wide.SetFromWide(u"wide");
    EXPECT_EQ(wide.Text(), "wide");
}
} // namespace
