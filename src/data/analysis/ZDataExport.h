#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventHandlerHost.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTextStream>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace ZData {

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
};

// Columns that belong together row by row (one run, or the measurements without runs).
struct ZExportBundle
{
    std::vector<ZExportColumn> mColumns;
    QDateTime mStart;
    size_t RowCount() const;
};

// Writes an experiment's recorded data into one file: a tab- or comma-separated table, a GPX track
// document or a KML document, chosen by the file name's suffix.
class ZDataExport : public ZEventHandlerHost
{
public:
    enum Kind
    {
        TabText = 0,
        CommaText = 1,
        Gpx = 2,
        Kml = 3
    };

    ZDataExport();
    ZDataExport(int32_t summaryLevel, bool useChannelNames);
    ~ZDataExport() override;

    ZEvent<ZData::ZExportProgressEventArgs&> mExportProgress;

    static Kind KindFromFileName(const QString& fileName);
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
    // there is nothing to export, the file cannot be written or the export was cancelled.
    bool ExportToFile(const QString& fileName, int32_t layout);
    // The same for data already gathered.
    bool WriteFile(const QString& fileName, Kind kind, const std::vector<ZExportBundle>& bundles);

    bool WriteTable(QTextStream& out, Kind kind, const std::vector<ZExportBundle>& bundles);
    bool WriteGpxDocument(QTextStream& out, const std::vector<ZExportBundle>& bundles);
    bool WriteKmlDocument(QTextStream& out, const std::vector<ZExportBundle>& bundles);

    // The gathered bundles of the experiment in the repository.
    std::vector<ZExportBundle> CollectBundles(int32_t layout) const;

    // Fixed only by tests, so documents compare byte for byte.
    void SetExportDate(const QDate& date) { mExportDate = date; }
    void SetDecimalPoint(const QString& point) { mDecimalPoint = point; }

private:
    bool Raise(int32_t phase, int32_t action, int32_t count);
    QString DecimalPoint() const;
    QString DocumentDescription() const;
    void WriteRowDescription(QTextStream& out, const ZExportBundle& bundle, size_t row,
                             const QString& separator, int decimals) const;

    int32_t mSummaryLevel = 4;
    bool mUseChannelNames = false;
    bool mCancelled = false;
    QDate mExportDate;
    QString mDecimalPoint;
};
