/*
 * Turns gathered columns of recorded data into one file and reports progress while a table is
 * written. ExportToFile picks the format from the suffix, gathers the bundles and hands both to
 * WriteFile, which opens the stream and passes it to the table, GPX or KML writer. A table lays
 * the bundles side by side, so one text line holds the same row number of each bundle. Progress
 * events go through Raise, whose false result tells the caller that a handler asked to cancel.
 */
#include "data/analysis/ZDataExport.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>

// The longest column decides, because columns of one bundle can end at different rows: sizes 3, 5
// and 4 give 5. A bundle without columns gives 0.
size_t ZExportBundle::RowCount() const
{
    size_t rows = 0;
    for (const ZExportColumn& column : mColumns)
        rows = std::max(rows, column.mCells.size());
    return rows;
}

ZDataExport::ZDataExport() = default;

ZDataExport::ZDataExport(int32_t summaryLevel, bool useChannelNames)
    : mSummaryLevel(summaryLevel), mUseChannelNames(useChannelNames)
{
}

ZDataExport::~ZDataExport() = default;

ZDataExport::Kind ZDataExport::KindFromFileName(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only the part after the last dot counts, in lower case, so "run.1.CSV" is comma text. A name
    // without a dot has an empty suffix and ends as tab text, like an unknown suffix.
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (suffix == QLatin1String("csv"))
        return CommaText;
    if (suffix == QLatin1String("gpx"))
        return Gpx;
    if (suffix == QLatin1String("kml"))
        return Kml;
    return TabText;
}

QString ZDataExport::ColumnSeparator(int kind, const QString& decimalPoint)
{
    if (kind == TabText)
        return QStringLiteral("\t");
    // Where the decimal point is a comma, a value such as 3,5 would split into two cells, so the
    // separator becomes a semicolon.
    if (kind == CommaText || kind == Gpx)
        return decimalPoint == QLatin1String(",") ? QStringLiteral(";") : QStringLiteral(",");
    return QString();
}

ZDataExport::ProgressPlan ZDataExport::PlanProgress(uint64_t longest, uint64_t total)
{
    ProgressPlan plan;
    if (total < 10000)
        return plan;
    uint64_t steps = longest / 10000;
    uint64_t interval = 10000;
    // Past 100 steps the interval grows instead of the step count: 5000000 rows give 100 steps of
    // 50000 rows.
    if (steps > 100) {
        steps = 100;
        interval = longest / 100;
    } else if (longest < 10000) {
        // Many short inputs: the longest may hold a single row, and a zero interval would never report.
        interval = std::max<uint64_t>(longest / 2, 1);
        steps = longest / interval;
    }
    // An inexact division adds one step more for the remainder. 25000 rows give interval 10000 and
    // 2 steps; 20000 is not 25000, so 2 are added and mSteps is 4.
    steps += (interval * steps == longest) ? 1 : 2;
    plan.mSteps = static_cast<uint32_t>(steps);
    plan.mInterval = static_cast<uint32_t>(interval);
    return plan;
}

QString ZDataExport::DecimalPoint() const
{
    return mDecimalPoint.isEmpty() ? ZLocaleSettings::GetInstance().GetDecimalPoint() : mDecimalPoint;
}

bool ZDataExport::Raise(int32_t phase, int32_t action, int32_t count)
{
    ZData::ZExportProgressEventArgs args;
    args.mPhase = phase;
    args.mAction = action;
    args.mCount = count;
    args.mCancel = false;
    // Handlers receive args by reference, so a mCancel set by one of them can be read back below.
    mExportProgress.Raise(args);
    if (args.mCancel)
        mCancelled = true;
    return !args.mCancel;
}

bool ZDataExport::ExportToFile(const QString& fileName, int32_t layout)
{
    return WriteFile(fileName, KindFromFileName(fileName), CollectBundles(layout));
}

bool ZDataExport::WriteFile(const QString& fileName, Kind kind, const std::vector<ZExportBundle>& bundles)
{
    // Written beside the target and moved over it only once complete: a failed export leaves no half file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << "ZDataExport: cannot write" << fileName << ":" << file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForName("UTF-8"));
    bool written = false;
    if (kind == Gpx) {
        written = WriteGpxDocument(out, bundles);
    } else if (kind == Kml) {
        written = WriteKmlDocument(out, bundles);
    } else {
        // The byte order mark helps spreadsheet programs recognise the table as UTF-8; the GPX and
        // KML documents are written without it.
        out.setGenerateByteOrderMark(true);
        written = WriteTable(out, kind, bundles);
    }
    // The stream buffers its text, so a failed write may show in its status only after this flush.
    out.flush();
    if (!written || out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning().noquote() << "ZDataExport: cannot write" << fileName << ":" << file.errorString();
        return false;
    }
    return true;
}

namespace {

QString HeaderCell(const ZExportColumn& column, int kind, bool rightToLeft)
{
    QString cell = rightToLeft ? column.mDataSetName + QLatin1Char(' ') + column.mLabel
                               : column.mLabel + QLatin1Char(' ') + column.mDataSetName;
    if (kind == ZDataExport::CommaText) {
        // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would
        // be doubled too: 5" pipe becomes "5"" pipe".
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

} // namespace

bool ZDataExport::WriteTable(QTextStream& out, Kind kind, const std::vector<ZExportBundle>& bundles)
{
    const QString separator = ColumnSeparator(kind, DecimalPoint());
    if (bundles.empty())
        return false;
    uint64_t longest = 0;
    uint64_t total = 0;
    bool anyColumn = false;
    for (const ZExportBundle& bundle : bundles) {
        for (const ZExportColumn& column : bundle.mColumns) {
            anyColumn = true;
            longest = std::max<uint64_t>(longest, column.mCells.size());
            total += column.mCells.size();
        }
    }
    if (!anyColumn)
        return false;

    // Without handlers the plan keeps mSteps at 0, and that skips the Raise calls in this method.
    const ProgressPlan plan = mExportProgress.HasHandlers() ? PlanProgress(longest, total) : ProgressPlan{};
    const bool progress = plan.mSteps > 0;
    const int32_t outerSteps = static_cast<int32_t>(bundles.size()) + 1;
    mCancelled = false;
    if (progress) {
        if (!Raise(0, 0, outerSteps) || !Raise(0, 1, outerSteps))
            return false;
        // The bundles are complete when they arrive here, so their outer steps are reported in one
        // go before any text is written.
        for (size_t b = 0; b < bundles.size(); ++b) {
            if (!Raise(0, 2, 1))
                return false;
        }
    }

    const bool rightToLeft = ZLocaleSettings::GetInstance().IsRightToLeft();
    for (size_t b = 0; b < bundles.size(); ++b) {
        const auto& columns = bundles[b].mColumns;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out << separator;
            out << HeaderCell(columns[i], kind, rightToLeft);
        }
        // The separator also stands between two bundles; only the last bundle ends the line.
        out << (b + 1 < bundles.size() ? separator : QStringLiteral("\n"));
    }

    if (progress) {
        const int32_t steps = static_cast<int32_t>(plan.mSteps);
        if (!Raise(2, 0, steps) || !Raise(2, 1, steps))
            return false;
    }
    // A named empty string lets the choice below yield a reference, so no cell text is copied.
    // Columns that have run out get this empty cell, which keeps later columns in their place.
    static const QString kEmpty;
    for (uint64_t r = 0; r < longest; ++r) {
        for (size_t b = 0; b < bundles.size(); ++b) {
            const auto& columns = bundles[b].mColumns;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (i > 0)
                    out << separator;
                out << (r < columns[i].mCells.size() ? columns[i].mCells[r] : kEmpty);
            }
            out << (b + 1 < bundles.size() ? separator : QStringLiteral("\n"));
        }
        if (progress && r % plan.mInterval == 0 && !Raise(2, 2, 1))
            break;
    }
    if (progress && (!Raise(2, 3, 0) || !Raise(0, 3, 0)))
        return false;
    return true;
}
