#pragma once

#include "core/json/Json.h"
#include "experimentfile/QRVHandler.h"
#include "experimentfile/compartment/Compartment.h"
#include "support/RawCompartmentWriter.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Workbooks of a first-generation file built record by record, read back through the page builder.
namespace qrv_page_files {

using Records = std::function<void(RawCompartmentWriter&)>;

struct Rect
{
    qint32 left, right, top, bottom;
};

struct Item
{
    QString className = "TavikItem";
    Rect rect{0, 99, 0, 49};
    bool locked = false;
    Records bundle;  // the data bundle's records; none: no bundle
    Records display; // the display compartment's records; none: no display
};

struct Page
{
    QString name;
    Rect rect{0, 799, 0, 599};
    std::vector<Item> items;
};

inline void WriteItem(RawCompartmentWriter& w, const Item& item)
{
    w.Begin(2)
        .String(0, item.className)
        .Rect(1, item.rect.left, item.rect.right, item.rect.top, item.rect.bottom);
    w.Bool(4, item.locked);
    if (item.bundle) {
        w.Begin(2);
        item.bundle(w);
        w.End();
    }
    if (item.display) {
        w.Begin(3);
        item.display(w);
        w.End();
    }
    w.End();
}

// The workspace compartment: tag 1 the workbook, its tag 0 the page count.
inline QByteArray Workspace(const std::vector<Page>& pages)
{
    RawCompartmentWriter w;
    w.Begin(1).UInt16(0, static_cast<quint16>(pages.size()));
    for (const Page& page : pages) {
        w.Begin(1).String(0, page.name).UInt16(1, static_cast<quint16>(page.items.size()));
        w.Rect(4, page.rect.left, page.rect.right, page.rect.top, page.rect.bottom);
        for (const Item& item : page.items) {
            WriteItem(w, item);
        }
        w.End();
    }
    w.End();
    return w.Finish();
}

// A data bundle: the measurement count (tag 11), one tag-12 compartment per measurement, then extra.
inline Records Bundle(std::vector<std::function<void(RawCompartmentWriter&)>> measurements,
                      Records extra = nullptr)
{
    return [measurements, extra](RawCompartmentWriter& w) {
        w.UInt16(11, static_cast<quint16>(measurements.size()));
        for (const auto& m : measurements) {
            w.Begin(12);
            m(w);
            w.End();
        }
        if (extra) {
            extra(w);
        }
    };
}

// A bundle measurement with id, name and run number (from 1); standard and unit ids 30 and 40.
inline std::function<void(RawCompartmentWriter&)> Measured(qint32 id, const QString& name, qint32 run)
{
    return [=](RawCompartmentWriter& w) {
        w.Int32(1, id).String(2, name).Int32(3, run).Int32(4, 30).Int32(5, 40);
    };
}

// Runs the page builder on a workspace whose bytes are given, with the image cache, the build folder
// and the workbook folder in a temporary folder of the fixture.
class PageBuilderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mTemp.isValid());
        mOldTemp = qgetenv("TMPDIR");
        ASSERT_TRUE(QDir().mkpath(mTemp.path() + "/tmp"));
        qputenv("TMPDIR", (mTemp.path() + "/tmp").toUtf8());
        mHandler.mBuildFolder = (mTemp.path() + "/build").toStdString();
        mHandler.workingFolderPath = (mTemp.path() + "/workbook").toStdString();
    }
    void TearDown() override
    {
        if (mOldTemp.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", mOldTemp);
        }
    }

    // A compartment class reading the bytes as its compartment, which the fixture keeps.
    template <class Class> std::unique_ptr<Class> Read(const QByteArray& bytes)
    {
        mRoots.push_back(std::make_unique<Compartment>());
        EXPECT_EQ(mRoots.back()->OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())), 0);
        auto object = std::make_unique<Class>(mRoots.back().get());
        object->SetOwnsCompartment(false);
        return object;
    }

    JsonValue Build(const QByteArray& bytes)
    {
        const auto workspace = Read<TAVIKWorkspaceCompartment>(bytes);
        JsonValue result = JsonValue::object();
        mHandler.extractWorkbookPages(*workspace, result);
        return result;
    }
    JsonValue Build(const std::vector<Page>& pages) { return Build(Workspace(pages)); }

    // The display objects of the first page of a workbook with one page holding this item.
    JsonValue DisplaysOf(const Item& item)
    {
        const JsonValue result = Build({Page{"P", {0, 799, 0, 599}, {item}}});
        return result.at("workbookJsonPages").at(0).at("items");
    }

    QTemporaryDir mTemp;
    QByteArray mOldTemp;
    QRVHandler mHandler;
    std::vector<std::unique_ptr<Compartment>> mRoots;
};

} // namespace qrv_page_files
