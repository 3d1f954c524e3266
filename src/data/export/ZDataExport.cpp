/*
 * Writes columns of measured data as tab- or comma-separated text, or as GPX or KML documents,
 * into a file or an in-memory table. Columns travel in ZExportBundle objects, which read their
 * cells either from a live data bundle or from stored strings, so the row writers need not know
 * the difference. Live bundles are aligned before their rows are counted and written. File output
 * goes through WriteFileWith, which replaces the target only after a complete write. Progress
 * handlers can cancel; mCancelled carries that from the event handlers back to WriteTable.
 */
#include "data/export/ZDataExport.h"

#include "core/locale/ZLocaleSettings.h"
#include "core/power/ProgressSteps.h"
#include "core/settings/ApplicationPaths.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "core/format/ZNumberFormatter.h"
#include "core/strings/LabelFormats.h"
#include "core/util/SaveFileCommit.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "data/sets/ZDataSet.h"
#include "files/FilePathTools.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>

// The longest column decides, since the inputs of a bundle may differ in length; Cell fills the
// gaps of the shorter ones with empty text.
size_t ZExportBundle::RowCount() const
{
    size_t rows = 0;
    for (size_t c = 0; c < mColumns.size(); ++c)
        rows = std::max<size_t>(rows, Length(c));
    return rows;
}

// A column's index in mColumns is also its input index in mBundle, so the two must be filled in
// the same order. The count of a live bundle is asked for on each call and not cached, so it
// follows the alignment. An unknown column has length 0.
uint32_t ZExportBundle::Length(size_t column) const
{
    if (mBundle != nullptr)
        return column < mColumns.size() ? mBundle->GetInputValueCount(static_cast<uint32_t>(column)) : 0;
    return column < mColumns.size() ? static_cast<uint32_t>(mColumns[column].mCells.size()) : 0;
}

QString ZExportBundle::Cell(size_t column, size_t row) const
{
    if (column >= mColumns.size())
        return QString();
    if (mBundle == nullptr)
        return row < mColumns[column].mCells.size() ? mColumns[column].mCells[row] : QString();
    // A row past the input's end or a failing read is an empty cell.
    ZStoredString text;
    if (row >= Length(column) ||
        mBundle->GetInputValueText(static_cast<uint32_t>(column), static_cast<uint32_t>(row), text) != 0)
        return QString();
    return text.GetText();
}

// Numeric twin of Cell: whatever has no value, be it a missing column, a row past the end, a
// failing read or an empty value, comes back as NaN.
double ZExportBundle::Value(size_t column, size_t row) const
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (column >= mColumns.size())
        return none;
    if (mBundle == nullptr) {
        // Bounded by the size of mValues itself, because Length counts mCells and the two vectors
        // need not be equally long.
        const auto& values = mColumns[column].mValues;
        return row < values.size() ? values[row] : none;
    }
    ZStoredValue value;
    if (row >= Length(column) ||
        mBundle->GetInputValue(static_cast<uint32_t>(column), static_cast<uint32_t>(row), value) != 0 ||
        value.IsEmpty())
        return none;
    return value.GetRealOrNaN();
}

// Continues in the last row and cell, so a text may arrive in several pieces. For "a\tb\n" the
// table gets a row with the cells a and b, then an empty row in which the next call goes on. Only
// a tab splits cells; comma-separated text stays one cell per row.
void ZExportTable::Append(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            mRows.emplace_back();
            continue;
        }
        if (mRows.empty())
            mRows.emplace_back();
        auto& row = mRows.back();
        // A row gets its first cell only when a character arrives. A row that starts with a tab
        // thus has two cells, the first one empty, and a row without characters has none.
        if (row.empty())
            row.emplace_back();
        if (c == QLatin1Char('\t'))
            row.emplace_back();
        else
            row.back() += c;
    }
}

// Ends every written row with mRowSeparator, the last one included. The rows from "a\tb\n" give a,
// cell separator, b, row separator, and nothing for the empty row behind them.
QString ZExportTable::ToText() const
{
    QString text;
    for (size_t r = 0; r < mRows.size(); ++r) {
        // The line end after the last row opens no row of its own.
        if (r + 1 == mRows.size() && mRows[r].empty())
            break;
        for (size_t c = 0; c < mRows[r].size(); ++c) {
            if (c > 0)
                text += mCellSeparator;
            text += mRows[r][c];
        }
        text += mRowSeparator;
    }
    return text;
}

ZDataExport::ZDataExport() = default;

// The two constructors differ only in the type of the first argument: passing 1 picks the summary
// level, passing true picks the restriction to the selection.
ZDataExport::ZDataExport(int32_t summaryLevel, bool useChannelNames)
    : mSummaryLevel(summaryLevel), mUseChannelNames(useChannelNames)
{
}

ZDataExport::ZDataExport(bool restrictToSelection, bool useChannelNames)
    : mRestrictToSelection(restrictToSelection), mUseChannelNames(useChannelNames)
{
}

ZDataExport::~ZDataExport()
{
    DeleteBundles();
}

// Looks at the text behind the last dot, ignoring case: "run.CSV" gives CommaText. A name without
// a dot, or with any other suffix, falls back to TabText.
ZDataExport::Kind ZDataExport::KindFromFileName(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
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
    // Where the decimal point is a comma, a value such as 1,5 would split into two cells, so the
    // semicolon separates the columns instead.
    if (kind == CommaText || kind == Gpx)
        return decimalPoint == QLatin1String(",") ? QStringLiteral(";") : QStringLiteral(",");
    return QString();
}

// Turns row counts into a number of progress steps and the row interval between reports. Below
// 10000 values in total the plan stays at its defaults. Otherwise 25000 rows give interval 10000
// and 2 + 2 = 4 steps; 2000000 rows are capped at 100 intervals of 20000, which fit exactly, so
// 101 steps; 3000 rows give interval 1500 and 3 steps.
ZDataExport::ProgressPlan ZDataExport::PlanProgress(uint64_t longest, uint64_t total)
{
    ProgressPlan plan;
    if (total < 10000)
        return plan;
    uint64_t steps = longest / 10000;
    uint64_t interval = 10000;
    if (steps > 100) {
        steps = 100;
        interval = longest / 100;
    } else if (longest < 10000) {
        // Many short inputs: the longest may hold a single row, and a zero interval would never report.
        interval = std::max<uint64_t>(longest / 2, 1);
        steps = longest / interval;
    }
    // At least one step is added even for zero rows, so a total of 10000 or more always yields a
    // non-zero step count. WriteTable relies on this when it asks with longest 0 whether to report
    // at all.
    steps += (interval * steps == longest) ? 1 : 2;
    plan.mSteps = static_cast<uint32_t>(steps);
    plan.mInterval = static_cast<uint32_t>(interval);
    return plan;
}

QString ZDataExport::DecimalPoint() const
{
    return mDecimalPoint.isEmpty() ? ZLocaleSettings::GetInstance().GetDecimalPoint() : mDecimalPoint;
}

// Returns false when a handler asks to cancel. The request also stays in mCancelled, which this
// method never clears, so that a cancel raised inside a bundle's alignment is still seen
// afterwards.
bool ZDataExport::Raise(int32_t phase, int32_t action, int32_t count)
{
    ZData::ZExportProgressEventArgs args;
    args.mPhase = phase;
    args.mAction = action;
    args.mCount = count;
    args.mCancel = false;
    mExportProgress.Raise(args);
    if (args.mCancel)
        mCancelled = true;
    return !args.mCancel;
}

bool ZDataExport::ExportToFile(const QString& fileName, int32_t layout)
{
    const Kind kind = KindFromFileName(fileName);
    // Layout 1 takes its columns straight from the data sets, but only for text; GPX and KML
    // collect bundles whatever the layout.
    const bool direct = layout == 1 && kind != Gpx && kind != Kml;
    // Declared ahead of the collecting, so its scope ends only after the write has finished and
    // the collected bundles are gone.
    const BundleRelease release{*this};
    return WriteFile(fileName, kind, direct ? CollectDataSetColumns() : CollectBundles(layout), layout);
}

bool ZDataExport::WriteFileWith(const QString& fileName, bool byteOrderMark,
                                const std::function<bool(QTextStream&)>& write)
{
    // The page names the file: it goes only where a download may.
    const QString refusal = FilePathTools::WriteTargetRefusal(fileName.toStdString());
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "ZDataExport: refused to write" << fileName << ":" << refusal;
        return false;
    }
    // Written beside the target and moved over it only once complete: a failed export leaves no half file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << "ZDataExport: cannot write" << fileName << ":" << file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForName("UTF-8"));
    // Takes effect only if set before the first output, hence ahead of the write callback.
    out.setGenerateByteOrderMark(byteOrderMark);
    const bool written = write(out);
    // The stream buffers, so a device error may show in its status only after the flush; checking
    // earlier could miss it. cancelWriting then keeps the target file as it was.
    out.flush();
    if (!written || out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    if (!CommitSaveFile(file)) {
        qWarning().noquote() << "ZDataExport: cannot write" << fileName << ":" << file.errorString();
        return false;
    }
    return true;
}

// Text files get a byte order mark, GPX and KML do not. The layout must be the one the bundles
// were collected for, because WriteDataSetColumns reads stored cells only and would print no
// values from a live bundle.
bool ZDataExport::WriteFile(const QString& fileName, Kind kind, const std::vector<ZExportBundle>& bundles,
                            int32_t layout)
{
    const bool text = kind != Gpx && kind != Kml;
    return WriteFileWith(fileName, text, [&](QTextStream& out) {
        if (kind == Gpx)
            return WriteGpxDocument(out, bundles);
        if (kind == Kml)
            return WriteKmlDocument(out, bundles);
        return layout == 1 ? WriteDataSetColumns(out, kind, bundles) : WriteTable(out, kind, bundles);
    });
}

namespace {

constexpr int32_t kRunGroup = 1;

// Label kind 0 gives the label, 1 the data set name, any other both, with the name first for
// right-to-left locales. In CommaText the kinds with a label are quoted and inner quotes doubled:
// label a"b with data set Run 1 becomes "a""b Run 1".
QString HeaderCell(const ZExportColumn& column, int kind, bool rightToLeft, int labelKind = 2)
{
    QString cell;
    if (labelKind == 0)
        cell = column.mLabel;
    else if (labelKind == 1)
        return column.mDataSetName;
    else
        cell = rightToLeft ? column.mDataSetName + QLatin1Char(' ') + column.mLabel
                           : column.mLabel + QLatin1Char(' ') + column.mDataSetName;
    if (kind == ZDataExport::CommaText) {
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

// One header line over all bundles; a trailer follows two separators.
void WriteHeaderLine(QTextStream& out, int kind, const QString& separator,
                     const std::vector<ZExportBundle>& bundles, int labelKind, const QString& trailer)
{
    const bool rightToLeft = ZLocaleSettings::GetInstance().IsRightToLeft();
    for (size_t b = 0; b < bundles.size(); ++b) {
        const auto& columns = bundles[b].mColumns;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out << separator;
            out << HeaderCell(columns[i], kind, rightToLeft, labelKind);
        }
        // The separators between bundles have to match those of WriteRow, or the headers would
        // shift against their columns.
        if (b + 1 < bundles.size())
            out << separator;
    }
    // Two separators leave one empty column between the last data column and the trailer.
    if (!trailer.isEmpty())
        out << separator << separator << trailer;
    out << '\n';
}

// Each column gets its place even when it has no value in this row, because Cell returns empty
// text past the end. That keeps columns of unequal length in line.
void WriteRow(QTextStream& out, const QString& separator, const std::vector<ZExportBundle>& bundles,
              size_t row)
{
    for (size_t b = 0; b < bundles.size(); ++b) {
        const ZExportBundle& bundle = bundles[b];
        for (size_t i = 0; i < bundle.mColumns.size(); ++i) {
            if (i > 0)
                out << separator;
            out << bundle.Cell(i, row);
        }
        out << (b + 1 < bundles.size() ? separator : QStringLiteral("\n"));
    }
}

// Valid for live bundles only after Align, as their input counts may change with the alignment.
// The limit caps the result: 500 rows with limit 200 give 200.
uint64_t LongestRow(const std::vector<ZExportBundle>& bundles, uint32_t rowLimit)
{
    uint64_t longest = 0;
    for (const ZExportBundle& bundle : bundles)
        longest = std::max<uint64_t>(longest, bundle.RowCount());
    return std::min<uint64_t>(longest, rowLimit);
}

} // namespace

// Does nothing for a bundle of stored cells. A cancelling exception ends here and becomes
// mCancelled, so the progress handler is still removed and the caller has to check the flag.
void ZDataExport::Align(const ZExportBundle& bundle, uint32_t rowLimit, bool progress)
{
    if (bundle.mBundle == nullptr)
        return;
    if (progress)
        bundle.mBundle->ProgressEvent.AddHandler(MakeDelegate(this, &ZDataExport::OnBundleProgress));
    try {
        bundle.mBundle->CompleteAlignment(rowLimit, progress);
    } catch (const ProgressCancelException&) {
        mCancelled = true;
    }
    if (progress)
        bundle.mBundle->ProgressEvent.RemoveHandler(MakeDelegate(this, &ZDataExport::OnBundleProgress));
}

// Forwards the bundle's own progress as phase 1. A refusal is only noted in mCancelled; WriteTable
// acts on it once Align has returned.
void ZDataExport::OnBundleProgress(ZData::IDataBundle&, ZData::ZProgressEventArgs& args)
{
    if (mExportProgress.HasHandlers() && !Raise(1, args.mStage, args.mValue))
        mCancelled = true;
}

// Aligns all bundles, then writes one header line and the rows side by side. Returns false without
// output if there is no column, and also when a handler cancels before the rows begin.
bool ZDataExport::WriteTable(QTextStream& out, Kind kind, const std::vector<ZExportBundle>& bundles,
                             uint32_t rowLimit, const QString& trailer)
{
    const QString separator = ColumnSeparator(kind, DecimalPoint());
    bool anyColumn = false;
    uint64_t expected = 0;
    for (const ZExportBundle& bundle : bundles) {
        for (size_t c = 0; c < bundle.mColumns.size(); ++c) {
            anyColumn = true;
            // A live bundle is not aligned yet, so its column brings an expected count; stored
            // cells can be counted directly. Either is capped by the row limit, as further rows
            // are never written.
            const uint32_t count =
                bundle.mBundle != nullptr ? bundle.mColumns[c].mExpectedCount : bundle.Length(c);
            expected += std::min(count, rowLimit);
        }
    }
    if (!anyColumn)
        return false;

    // Whether to report is known before the bundles align; the row steps follow their aligned rows.
    const bool progress = mExportProgress.HasHandlers() && PlanProgress(0, expected).mSteps > 0;
    // One step per bundle and one more: two bundles announce 3.
    const int32_t outerSteps = static_cast<int32_t>(bundles.size()) + 1;
    // A cancel left over from an earlier export would otherwise end this one after its first
    // bundle.
    mCancelled = false;
    if (progress && (!Raise(0, 0, outerSteps) || !Raise(0, 1, outerSteps)))
        return false;
    // All bundles are aligned before anything is written, because LongestRow below needs the final
    // lengths of every one of them.
    for (const ZExportBundle& bundle : bundles) {
        Align(bundle, rowLimit, progress);
        if (mCancelled || (progress && !Raise(0, 2, 1)))
            return false;
    }

    WriteHeaderLine(out, kind, separator, bundles, 2, trailer);
    const uint64_t rows = LongestRow(bundles, rowLimit);
    // The total passed is at least 10000, so PlanProgress returns a real plan with an interval of
    // 1 or more, as the modulo in the row loop requires.
    const ProgressPlan plan =
        progress ? PlanProgress(rows, std::max<uint64_t>(expected, 10000)) : ProgressPlan{};
    if (progress) {
        const int32_t steps = static_cast<int32_t>(plan.mSteps);
        if (!Raise(2, 0, steps) || !Raise(2, 1, steps))
            return false;
    }
    for (uint64_t r = 0; r < rows; ++r) {
        WriteRow(out, separator, bundles, r);
        // Reports at row 0 and then once per interval; 25000 rows with interval 10000 report at 0,
        // 10000 and 20000.
        if (progress && r % plan.mInterval == 0 && !Raise(2, 2, 1))
            break;
    }
    if (progress && (!Raise(2, 3, 0) || !Raise(0, 3, 0)))
        return false;
    return true;
}

// Writes two header lines, data set names above labels, and then the cells. It reads mCells
// directly, without Cell or Align, so the bundles must hold stored cells. Returns false when there
// is no column.
bool ZDataExport::WriteDataSetColumns(QTextStream& out, Kind kind, const std::vector<ZExportBundle>& bundles)
{
    const QString separator = ColumnSeparator(kind, DecimalPoint());
    std::vector<const ZExportColumn*> columns;
    for (const ZExportBundle& bundle : bundles) {
        for (const ZExportColumn& column : bundle.mColumns)
            columns.push_back(&column);
    }
    if (columns.empty())
        return false;
    size_t rows = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        out << (c > 0 ? separator : QString()) << columns[c]->mDataSetName;
        rows = std::max(rows, columns[c]->mCells.size());
    }
    out << '\n';
    for (size_t c = 0; c < columns.size(); ++c)
        out << (c > 0 ? separator : QString()) << columns[c]->mLabel;
    out << '\n';
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            // The separator is written whether or not the column still has a cell in this row, so
            // shorter columns leave empty cells and the later ones keep their place.
            if (c > 0)
                out << separator;
            if (r < columns[c]->mCells.size())
                out << columns[c]->mCells[r];
        }
        out << '\n';
    }
    return true;
}

bool ZDataExport::WriteDocument(ZExportTable& table, const QVector<ZDataToken>& selection, Kind kind,
                                int32_t layout, uint32_t rowLimit, const QString& trailer)
{
    // A given selection stays on the object and restricts later exports too; an empty one leaves
    // the earlier setting as it is.
    if (!selection.isEmpty()) {
        mRestrictToSelection = true;
        mSelection = selection;
    }
    return WriteToTable(table, kind, layout, layout == 1 && kind != Gpx && kind != Kml, rowLimit, trailer);
}

// Tab text is what ZExportTable::Append can split into cells. Data set columns are never taken
// directly here, so layout 1 also goes through CollectBundles and WriteTable.
bool ZDataExport::ExportToTable(ZExportTable& table, int32_t layout, uint32_t rowLimit)
{
    return WriteToTable(table, TabText, layout, false, rowLimit, QString());
}

// Builds the whole text in memory and then lets the table split it. The row limit and the trailer
// reach only WriteTable; the other writers ignore them.
bool ZDataExport::WriteToTable(ZExportTable& table, Kind kind, int32_t layout, bool direct, uint32_t rowLimit,
                               const QString& trailer)
{
    const BundleRelease release{*this};
    const std::vector<ZExportBundle> bundles = direct ? CollectDataSetColumns() : CollectBundles(layout);
    QString text;
    QTextStream out(&text);
    bool written = false;
    if (kind == Gpx)
        written = WriteGpxDocument(out, bundles);
    else if (kind == Kml)
        written = WriteKmlDocument(out, bundles);
    else if (direct)
        written = WriteDataSetColumns(out, kind, bundles);
    else
        written = WriteTable(out, kind, bundles, rowLimit, trailer);
    out.flush();
    // Appended whatever the result, so text written before a failure is in the table even when
    // false is returned.
    table.Append(text);
    return written;
}

// Appends a header and the rows first to last, both inclusive, to the given strings without
// clearing them. With 10 rows, first 4 and last 99, last becomes 9 and rows 4 to 9 follow, with no
// line end after the final one. False means no rows at all or a first row past the end. The bundle
// is read as it stands, without aligning it.
bool ZDataExport::WriteRowRange(Kind kind, ZData::IDataBundle& bundle, const std::vector<uint32_t>& inputs,
                                uint32_t first, uint32_t last, QString& header, QString& body) const
{
    // Inputs of a time-aligned bundle keep their own lengths past the rows all of them reached.
    uint32_t rows = static_cast<uint32_t>(std::max(bundle.GetAlignedCount(), 0));
    for (uint32_t input : inputs)
        rows = std::max(rows, bundle.GetInputValueCount(input));
    if (rows == 0)
        return false;
    // rows is at least 1 here, so the subtraction can't wrap around.
    last = std::min(last, rows - 1);
    if (first > last)
        return false;
    const QString separator = ColumnSeparator(kind, DecimalPoint());
    const bool rightToLeft = ZLocaleSettings::GetInstance().IsRightToLeft();
    for (size_t i = 0; i < inputs.size(); ++i) {
        ZExportColumn column;
        if (const ZData::IDataSource* source = bundle.GetInputDataSource(inputs[i]))
            column.mLabel = ColumnLabel(*source, bundle.GetInputUnitText(inputs[i], 0), mUseChannelNames);
        if (const ZData::IDataInfo* info = bundle.GetInputDataInfo(inputs[i]))
            column.mDataSetName = info->GetName();
        header += HeaderCell(column, kind, rightToLeft);
        header += i + 1 < inputs.size() ? separator : QStringLiteral("\n");
    }
    for (uint32_t r = first; r <= last; ++r) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (i > 0)
                body += separator;
            ZStoredString text;
            // A failing read leaves the cell empty; its separator is already written, so the
            // columns stay in line.
            if (bundle.GetInputValueText(inputs[i], r, text) == 0)
                body += text.GetText();
        }
        if (r < last)
            body += QLatin1Char('\n');
        if (r == UINT32_MAX)
            break;
    }
    return true;
}

// Builds its own bundles from the column descriptions and writes them side by side. Entries of
// bundleStarts are positions in columns: with five columns and starts 0 and 3, the first bundle
// takes columns 0 to 2 and the second 3 and 4. The flags of a description choose which columns are
// added and how they are labelled.
bool ZDataExport::ExportColumns(const QString& fileName, Kind kind, uint32_t rowLimit,
                                const std::vector<ZExportColumnDescription>& columns,
                                const std::vector<int32_t>& bundleStarts, const QString& extraText)
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr || columns.empty())
        return false;
    const BundleRelease release{*this};

    std::vector<ZExportBundle> bundles;
    bool independentAdded = false;
    // Closes the bundle being filled, and drops it if FinishBundle refuses it. It has to run
    // before the next bundle is opened and once more after the last column.
    const auto finish = [&]() {
        if (!bundles.empty() && bundles.back().mBundle != nullptr && !FinishBundle(bundles.back()))
            bundles.pop_back();
    };
    // The returned pointer refers into the column vector of the last bundle, so it is good only
    // until the next column or bundle is added.
    const auto add = [&](ZData::IDataMeasurement& measurement, const QUuid& dataSetId) -> ZExportColumn* {
        ZExportBundle& bundle = bundles.back();
        if (!AddInput(bundle, measurement, dataSetId))
            return nullptr;
        const uint32_t input = static_cast<uint32_t>(bundle.mColumns.size() - 1);
        // The formatter is a local copy; the bundle sees the three fixed decimals only once it is
        // set back.
        ZNumberFormatter formatter = bundle.mBundle->GetInputNumberFormatter(input);
        formatter.SetOutputFormatMode(1);
        formatter.SetFixedDecimals(3);
        bundle.mBundle->SetInputNumberFormatter(input, formatter);
        return &bundle.mColumns.back();
    };
    for (size_t d = 0; d < columns.size(); ++d) {
        const ZExportColumnDescription& description = columns[d];
        const bool starts = std::find(bundleStarts.begin(), bundleStarts.end(), static_cast<int32_t>(d)) !=
                            bundleStarts.end();
        // Comes before the source is looked up, so a start position opens its bundle even if that
        // column turns out to be unavailable.
        if (bundles.empty() || starts) {
            finish();
            bundles.emplace_back();
            bundles.back().mBundle = CreateBundle(1);
            independentAdded = false;
        }
        auto* measurement =
            dynamic_cast<ZData::IDataMeasurement*>(repository->GetDataSource(description.mDataSourceId));
        ZData::IDataInfo* info =
            measurement != nullptr ? measurement->GetDataInfo(description.mDataSetId) : nullptr;
        // An unknown source, a source that is not a measurement or a missing data set skips this
        // column; the export goes on with the others.
        if (bundles.back().mBundle == nullptr || info == nullptr)
            continue;
        if ((description.mFlags & 0x2) != 0 && !independentAdded) {
            // The run's own time (or wavelength) column, once per bundle.
            const int32_t type = info->GetIndVarType();
            const ZDataToken axis = type == 1   ? repository->GetMasterTimeToken()
                                    : type == 6 ? repository->GetWavelengthToken()
                                                : ZDataToken();
            // The axis measurement holds one set per run, so the set is matched by the group
            // number of the data column.
            auto* independent =
                dynamic_cast<ZData::IDataMeasurement*>(repository->GetDataSource(axis.GetDataSourceID()));
            const ZData::IDataInfo* axisSet =
                independent != nullptr ? independent->FindDataSet(kRunGroup, info->GetDataGroupNumber())
                                       : nullptr;
            // Set only when the column was really added, so a later column of the same bundle
            // tries again after a failure.
            independentAdded = axisSet != nullptr && add(*independent, axisSet->GetDataSetID()) != nullptr;
        }
        // Tested after the axis column, so a description with 0x2 but not 0x1 contributes the axis
        // alone.
        if ((description.mFlags & 0x1) == 0)
            continue;
        ZExportColumn* column = add(*measurement, description.mDataSetId);
        if (column == nullptr)
            continue;
        const uint32_t flags = description.mFlags;
        // A plain column takes the standard label. Only a name of its own (0x20) or a calculated
        // name (0x10000 or 0x20000) has to be put together by hand below.
        if ((flags & 0x20) == 0 && (flags & 0x30000) == 0) {
            column->mLabel =
                ColumnLabel(*measurement, measurement->GetUnitName(), mUseChannelNames, (flags & 0x10) != 0);
            continue;
        }
        QString name = (flags & 0x20) != 0   ? description.mName
                       : (flags & 0x10) != 0 ? measurement->GetShortName()
                                             : measurement->GetLongName();
        // If both bits are set, 0x10000 wins.
        if ((flags & 0x10000) != 0)
            name = ZQuickCalcAdapter::BuildQuickCalcName(4, name, false);
        else if ((flags & 0x20000) != 0)
            name = ZQuickCalcAdapter::BuildQuickCalcName(7, name, false);
        column->mLabel = ComposeLabelWithUnits(name, measurement->GetUnitName(), false, false);
    }
    finish();
    // Returns before the file is opened, so an existing target stays untouched when no bundle is
    // left.
    if (bundles.empty())
        return false;

    // The first description alone decides the form of the header: 0x4 gives one line of labels,
    // 0x8 one line with label and data set name, neither gives two lines with extraText behind the
    // second. If both are set, 0x4 wins.
    const uint32_t headerFlags = columns.front().mFlags;
    const QString separator = ColumnSeparator(kind, DecimalPoint());
    return WriteFileWith(fileName, false, [&](QTextStream& out) {
        // Alignment happens inside the callback, after the target was accepted and opened, so a
        // refused file name costs no alignment. It also has to precede LongestRow, which counts
        // the aligned rows.
        for (const ZExportBundle& bundle : bundles)
            Align(bundle, rowLimit, false);
        if ((headerFlags & 0x4) != 0) {
            WriteHeaderLine(out, kind, separator, bundles, 0, QString());
        } else if ((headerFlags & 0x8) != 0) {
            WriteHeaderLine(out, kind, separator, bundles, 2, QString());
        } else {
            WriteHeaderLine(out, kind, separator, bundles, 1, QString());
            WriteHeaderLine(out, kind, separator, bundles, 0, extraText);
        }
        const uint64_t rows = LongestRow(bundles, rowLimit);
        for (uint64_t r = 0; r < rows; ++r)
            WriteRow(out, separator, bundles, r);
        return true;
    });
}
