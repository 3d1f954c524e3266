#include "core/constants/ExportTexts.h"
#include "core/settings/ApplicationPaths.h"
#include "data/export/ZDataExport.h"

#include <QTextStream>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr std::array<ExportText, 5> kAllExportTexts = {ExportText::Title, ExportText::PointName,
                                                       ExportText::DataPointsName, ExportText::RouteName,
                                                       ExportText::PathName};

// The texts are process-wide: each test gives back those it found.
class DataExportTextsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < kAllExportTexts.size(); ++i) {
            mSaved[i] = GetExportText(kAllExportTexts[i]);
        }
        mPreviousName = GetApplicationName();
        SetApplicationName(QStringLiteral("Lumora"));
        mExport.SetExportDate(QDate(2026, 12, 16));
        mExport.SetDecimalPoint(QStringLiteral("."));
    }
    void TearDown() override
    {
        for (size_t i = 0; i < kAllExportTexts.size(); ++i) {
            SetExportText(kAllExportTexts[i], mSaved[i]);
        }
        SetApplicationName(mPreviousName);
    }
    static void SetAll(const std::array<const char*, 5>& texts)
    {
        for (size_t i = 0; i < kAllExportTexts.size(); ++i) {
            SetExportText(kAllExportTexts[i], QString::fromUtf8(texts[i]));
        }
    }
    // Two fixes of one run as a track document of that kind.
    QString Track(ZDataExport::Kind kind)
    {
        ZExportBundle bundle;
        bundle.mStart = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0), Qt::UTC);
        const auto column = [](const char* label, ZExportColumn::Role role, std::vector<double> values) {
            ZExportColumn c;
            c.mLabel = QString::fromUtf8(label);
            c.mDataSetName = QStringLiteral("Run 1");
            c.mRole = role;
            for (const double value : values) {
                c.mCells.push_back(QString::number(value));
            }
            c.mValues = std::move(values);
            return c;
        };
        bundle.mColumns = {column("Time (s)", ZExportColumn::Time, {0, 1}),
                           column("Latitude", ZExportColumn::Latitude, {52.1, 52.2}),
                           column("Longitude", ZExportColumn::Longitude, {4.9, 4.8})};
        QString text;
        QTextStream out(&text);
        const bool written = kind == ZDataExport::Gpx ? mExport.WriteGpxDocument(out, {bundle})
                                                      : mExport.WriteKmlDocument(out, {bundle});
        EXPECT_TRUE(written);
        out.flush();
        return text;
    }

    std::array<QString, 5> mSaved;
    QString mPreviousName;
    ZDataExport mExport;
};

} // namespace

TEST_F(DataExportTextsTest, TrackDocumentsNameTheirPartsWithTheAssignedTextsEscaped)
{
    SetAll({"Exportar & datos", "Punto %1", "Puntos <todos>", "Ruta", "Camino"});
    const QString gpx = Track(ZDataExport::Gpx);
    for (const char* expected : {"<metadata>Lumora Exportar &amp; datos, 2026-12-16</metadata>",
                                 "<name>Punto 1</name>", "<name>Punto 2</name>"}) {
        EXPECT_TRUE(gpx.contains(QString::fromUtf8(expected))) << expected << "\n" << gpx.toStdString();
    }
    const QString kml = Track(ZDataExport::Kml);
    for (const char* expected :
         {"<description>Lumora Exportar &amp; datos, 2026-12-16</description>", "<name>Punto 2</name>",
          "<name>Puntos &lt;todos&gt;, Run 1</name>", "<name>Ruta, Run 1</name>", "<name>Camino</name>"}) {
        EXPECT_TRUE(kml.contains(QString::fromUtf8(expected))) << expected << "\n" << kml.toStdString();
    }
    EXPECT_FALSE(gpx.contains(QStringLiteral("Point #")) || kml.contains(QStringLiteral("Point #")));

    // A language whose point name has no place for the number names every point the same.
    SetExportText(ExportText::PointName, QStringLiteral("Punto"));
    EXPECT_EQ(Track(ZDataExport::Gpx).count(QStringLiteral("<name>Punto</name>")), 2);
}

TEST_F(DataExportTextsTest, TextsSetOnOneThreadWhileAnotherWritesADocument)
{
    std::atomic<bool> writing{true};
    std::thread setter([&] {
        for (bool english = true; writing; english = !english) {
            SetAll(english ? std::array<const char*, 5>{"Export Data", "Point #%1", "Data Points", "Route",
                                                        "Path"}
                           : std::array<const char*, 5>{"Exportar", "Punto %1", "Puntos", "Ruta", "Camino"});
        }
    });
    for (int i = 0; i < 50; ++i) {
        const QString kml = Track(ZDataExport::Kml);
        EXPECT_TRUE(kml.contains(QStringLiteral("<name>Route, Run 1</name>")) ||
                    kml.contains(QStringLiteral("<name>Ruta, Run 1</name>")));
    }
    writing = false;
    setter.join();
}
