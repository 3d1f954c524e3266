#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZDataToken.h"
#include "data/api/IDataBundleOwner.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTextStream>
#include <QUuid>
#include <QVector>

#include <cmath>
#include <functional>
#include <cstdint>
#include <limits>
#include <vector>

namespace ZData {

class IDataBundle;
class IDataMeasurement;
class IDataSource;
class ZProgressEventArgs;

// Progress of one export; lives on the exporter's stack. mPhase: 0 whole export, 1 rows of one
// table part, 2 writing rows. mAction: 0 begin, 1 restart, 2 one step, 3 finished.
struct ZExportProgressEventArgs
{
    int32_t mPhase = 0;
    int32_t mAction = 0;
    int32_t mCount = 0;
    bool mCancel = false;
};

} // namespace ZData

// One exported column: its header parts, the value texts as the language shows them, and, for the
// location roles, the plain numbers (NaN where the sensor gave none).
struct ZExportColumn
{
    enum Role
    {
        Other,
        Time,
        Latitude,
        Longitude,
        Altitude,
        Minutes
    };
    QString mLabel;
    QString mDataSetName;
    std::vector<QString> mCells;
    std::vector<double> mValues;
    Role mRole = Other;
    // Values of the column's data set before alignment; sizes the progress of a bundle's columns.
    uint32_t mExpectedCount = 0;
    // When the column's data set started; a track's times count from its latitude column's.
    QDateTime mStart;
};

// Columns that belong together row by row (one run, or the measurements without runs). With a bundle,
// column c is its input c and the cells are read from its aligned rows; else from the columns.
struct ZExportBundle
{
    std::vector<ZExportColumn> mColumns;
    QDateTime mStart;
    ZData::IDataBundle* mBundle = nullptr; // owned by the exporter that made it
    size_t RowCount() const;
    uint32_t Length(size_t column) const;
    QString Cell(size_t column, size_t row) const;
    // NaN where the column holds no usable number.
    double Value(size_t column, size_t row) const;
};

// Cells written as a table instead of a text: "\n" starts a row, "\t" a cell, other text goes on
// the last cell.
struct ZExportTable
{
    std::vector<std::vector<QString>> mRows;
    QString mCellSeparator = QStringLiteral("\t");
    QString mRowSeparator = QStringLiteral("\n");
    void Append(const QString& text);
    QString ToText() const;
};

// One column of a column-list export. Flags: 0x1 the column, 0x2 also the run's independent column
// once per bundle, 0x10 short name, 0x20 mName, 0x10000 and 0x20000 quick-calculation names; in the
// first description 0x4 and 0x8 choose the header.
struct ZExportColumnDescription
{
    QUuid mDataSourceId;
    QUuid mDataSetId;
    uint32_t mFlags = 0;
    QString mName;
};

// Writes an experiment's recorded data into one file: a tab- or comma-separated table, a GPX track
// document or a KML document, chosen by the file name's suffix.
class ZDataExport : public ZData::IDataBundleOwner, public ZEventHandlerHost
{
public:
    static constexpr uint32_t kNoRowLimit = 0xFFFFFFFFu;

    enum Kind
    {
        TabText = 0,
        CommaText = 1,
        Gpx = 2,
        Kml = 3
    };

    ZDataExport();
    ZDataExport(int32_t summaryLevel, bool useChannelNames);
    ZDataExport(bool restrictToSelection, bool useChannelNames);
    ~ZDataExport() override;
    ZDataExport(const ZDataExport&) = delete;
    ZDataExport& operator=(const ZDataExport&) = delete;

    // ZData::IDataBundleOwner
    QString GetOwnerName() const override { return QStringLiteral("ZDataExport"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }

    ZEvent<ZData::ZExportProgressEventArgs&> mExportProgress;

    static Kind KindFromFileName(const QString& fileName);
    // The measurement's name, channel-qualified long name or short name, with its units.
    static QString ColumnLabel(const ZData::IDataSource& source, const QString& unit, bool useChannelNames,
                               bool shortName = false);

    static QString ColumnSeparator(int kind, const QString& decimalPoint);
    // Declared row steps and the row interval between step reports for the longest table part
    // (longest) and all cells (total); steps 0 when no progress is reported.
    struct ProgressPlan
    {
        uint32_t mSteps = 0;
        uint32_t mInterval = 0;
    };
    static ProgressPlan PlanProgress(uint64_t longest, uint64_t total);

    // Reads the experiment's data from the repository and writes the file; false (and no file) when
    // there is nothing to export, the file cannot be written or the export was cancelled. Layout 1:
    // one column per data set; else the runs aligned by bundles in that alignment mode.
    bool ExportToFile(const QString& fileName, int32_t layout);
    // The same for data already gathered.
    bool WriteFile(const QString& fileName, Kind kind, const std::vector<ZExportBundle>& bundles,
                   int32_t layout = 2);

    // The trailer, when given, ends the header line after two separators.
    bool WriteTable(QTextStream& out, Kind kind, const std::vector<ZExportBundle>& bundles,
                    uint32_t rowLimit = kNoRowLimit, const QString& trailer = QString());
    // Two header lines (data-set names, labels), then every column's own values; no progress.
    bool WriteDataSetColumns(QTextStream& out, Kind kind, const std::vector<ZExportBundle>& bundles);
    bool WriteGpxDocument(QTextStream& out, const std::vector<ZExportBundle>& bundles);
    bool WriteKmlDocument(QTextStream& out, const std::vector<ZExportBundle>& bundles);

    // The experiment's export bundles, made through the repository and released by DeleteBundles.
    std::vector<ZExportBundle> CollectBundles(int32_t layout);
    // Every data set of the experiment as a column of its own, read directly.
    std::vector<ZExportBundle> CollectDataSetColumns() const;
    void DeleteBundles();

    // The export written into a table of cells; a selection restricts it to those data sets.
    bool WriteDocument(ZExportTable& table, const QVector<ZDataToken>& selection, Kind kind, int32_t layout,
                       uint32_t rowLimit = kNoRowLimit, const QString& trailer = QString());
    bool ExportToTable(ZExportTable& table, int32_t layout, uint32_t rowLimit = kNoRowLimit);
    // Rows first..last of the listed inputs of a bundle: a header line into header, the rows into
    // body; false when no row is in range.
    bool WriteRowRange(Kind kind, ZData::IDataBundle& bundle, const std::vector<uint32_t>& inputs,
                       uint32_t first, uint32_t last, QString& header, QString& body) const;
    // The listed columns into a file (no byte-order mark); a new bundle starts at each index of
    // bundleStarts. False when nothing could be written.
    bool ExportColumns(const QString& fileName, Kind kind, uint32_t rowLimit,
                       const std::vector<ZExportColumnDescription>& columns,
                       const std::vector<int32_t>& bundleStarts, const QString& extraText);

    // Fixed only by tests, so documents compare byte for byte.
    void SetExportDate(const QDate& date) { mExportDate = date; }
    void SetDecimalPoint(const QString& point) { mDecimalPoint = point; }

private:
    // The bundles of one call are released however it ends.
    struct BundleRelease
    {
        ZDataExport& mExporter;
        ~BundleRelease() { mExporter.DeleteBundles(); }
    };
    bool Raise(int32_t phase, int32_t action, int32_t count);
    ZData::IDataBundle* CreateBundle(int32_t alignmentMode);
    // Ends the bundle's input changes; a bundle without inputs is released at once (false).
    bool FinishBundle(ZExportBundle& bundle);
    bool AddInput(ZExportBundle& bundle, ZData::IDataMeasurement& measurement, const QUuid& dataSetId) const;
    bool Selected(const ZDataToken& token) const;
    // The measurements to export: those without runs, and those with runs (time first).
    void IdentifyMeasurements(QList<ZData::IDataMeasurement*>& single,
                              QList<ZData::IDataMeasurement*>& runs) const;
    bool WriteToTable(ZExportTable& table, Kind kind, int32_t layout, bool direct, uint32_t rowLimit,
                      const QString& trailer);
    void Align(const ZExportBundle& bundle, uint32_t rowLimit, bool progress);
    void OnBundleProgress(ZData::IDataBundle& bundle, ZData::ZProgressEventArgs& args);
    bool WriteFileWith(const QString& fileName, bool byteOrderMark,
                       const std::function<bool(QTextStream&)>& write);
    QString DecimalPoint() const;
    QString DocumentDescription() const;
    void WriteRowDescription(QTextStream& out, const ZExportBundle& bundle, size_t row,
                             const QString& separator, int decimals) const;

    int32_t mSummaryLevel = 4;
    bool mRestrictToSelection = false;
    bool mUseChannelNames = false;
    QVector<ZDataToken> mSelection;
    // The bundles of the running export, released by DeleteBundles.
    std::vector<ZData::IDataBundle*> mBundles;
    bool mCancelled = false;
    QDate mExportDate;
    QString mDecimalPoint;
};
