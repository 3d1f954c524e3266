#include "viewmodels/TableViewModel.h"

#include "core/page/JavascriptText.h"
#include "core/values/ZStoredString.h"
#include "data/analysis/ZDataStats.h"
#include "data/analysis/ZSelection.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IDataInfo.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "viewmodels/TableViewModelRequests.h"
#include "viewmodels/ViewModelText.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr uint32_t kInvalidIndex = 2;
constexpr int32_t kManualSampling = 2;
constexpr int32_t kStatisticCount = 5;
const char* const kNoColor = "#000000";
// Rows of a column read at a time: the few dozen texts of one read reuse the blocks the read before gave
// back, where a whole column of live texts sends the allocator down its slow path once per cell.
constexpr uint32_t kRowsPerRead = 64;
// About the bytes a cell takes in the answer: a short number, its quotes and a comma.
constexpr size_t kCellBytes = 12;

// Statistic index of the list formatted with the formatter; empty when the list has no such entry.
QString TableStatisticText(const ZDataStatsResult& result, int index, ZNumberFormatter& formatter)
{
    if (index < 0 || index >= result.mStatistics.size() || !result.mStatistics[index].IsValid()) {
        return QString();
    }
    return formatter.FormatValue(result.mStatistics[index].GetValue().GetRealOrNaN());
}

std::string ColorOf(const ZData::IDataBundle& bundle, uint32_t input)
{
    ZData::IDataInfo* dataSet = bundle.GetInputDataInfo(input);
    return dataSet != nullptr ? dataSet->GetColor().ToHexString().toStdString() : std::string(kNoColor);
}

// The row the next manual sample goes to: that of the first manual target; none without a target.
std::optional<int32_t> ManualTargetRow()
{
    const ZExperimentControl* control = ZExperimentControl::FindInstance();
    const QVector<ZDataToken> targets =
        control != nullptr ? control->GetActiveManualTargets() : QVector<ZDataToken>();
    return targets.isEmpty() ? std::nullopt : std::optional<int32_t>(targets.first().GetPointIndex());
}

int32_t ExperimentMode()
{
    const ZExperimentControl* control = ZExperimentControl::FindInstance();
    return control != nullptr ? control->GetMode() : 0;
}

// What the reads of all columns gathered.
struct TableReadState
{
    bool dataExists = false;
    bool dataIsEmpty = false;
    uint32_t largest = 0;
    JsonValue counts = JsonValue::array();
    // The columns' texts written as JSON text (an array of arrays of strings): the window is thousands
    // of texts that the page reads only as text. Its first `used` bytes are written; room for the next
    // texts runs ahead of them, so that a short text goes in with plain stores, not an append of its own.
    std::string cells = "[";
    size_t used = 1;
    JsonValue colors = JsonValue::array();
    // The texts of the current read; its room is kept from read to read.
    std::vector<ZStoredString> texts;

    char* Room(size_t n)
    {
        if (cells.size() - used < n) {
            cells.resize(std::max(used + n, 2 * cells.size()));
        }
        return &cells[used];
    }
    void Put(char c)
    {
        *Room(1) = c;
        ++used;
    }
    // The text's JSON string literal, after a comma when asked.
    void PutText(const QString& text, bool afterComma)
    {
        char* to = Room(kShortViewModelText + 1);
        if (afterComma) {
            *to++ = ',';
        }
        const size_t n = WriteShortViewModelText(text, to);
        if (n != 0) {
            used += n + (afterComma ? 1 : 0);
            return;
        }
        std::string literal(afterComma ? "," : "");
        WriteViewModelText(text, literal);
        std::memcpy(Room(literal.size()), literal.data(), literal.size());
        used += literal.size();
    }
    // Starts the next column's array of texts.
    void OpenColumn()
    {
        if (used > 1) {
            Put(',');
        }
        Put('[');
    }
    void CloseColumn() { Put(']'); }
    JsonValue TakeCells()
    {
        Put(']');
        return MakeWrittenJson(std::string_view(cells.data(), used));
    }
};

// Writes the texts, after a comma unless they start the array.
void WriteTexts(const std::vector<ZStoredString>& texts, bool startsArray, TableReadState& state)
{
    for (size_t i = 0; i < texts.size(); ++i) {
        state.PutText(texts[i].GetText(), !startsArray || i != 0);
    }
}

// Writes the texts of one column's rows as the next column, a block of rows at a time; an empty column
// whose read fails as out of range marks the table empty.
void ReadColumnTexts(const ZData::IDataBundle& bundle, uint32_t input, uint32_t first, uint32_t count,
                     bool emptyColumn, TableReadState& state)
{
    std::vector<ZStoredString>& texts = state.texts;
    uint32_t written = 0;
    // At least one read, so that a window of no rows still learns whether the column is empty.
    do {
        const uint32_t asked = std::min(count - written, kRowsPerRead);
        uint32_t n = asked;
        texts.clear();
        const uint32_t code = bundle.GetInputValueTexts(input, first + written, n, texts);
        if (code != 0) {
            if (written == 0 && code == kInvalidIndex && emptyColumn) {
                state.dataIsEmpty = true;
            }
            break;
        }
        WriteTexts(texts, written == 0, state);
        written += static_cast<uint32_t>(texts.size());
        // A short read ends the column: the next row is past its end.
        if (texts.size() < asked) {
            break;
        }
    } while (written < count);
    state.dataExists = state.dataExists || written != 0;
    state.largest = std::max(state.largest, written);
}

} // namespace

void TableViewModel::GetTableData(int32_t first, int32_t count, int32_t recordingMode, bool withStats,
                                  JSONRPCResponse& response)
{
    if (recordingMode == kManualSampling) {
        GetKeptRows(static_cast<uint32_t>(first), static_cast<uint32_t>(count), withStats, response);
    } else {
        GetRows(static_cast<uint32_t>(first), static_cast<uint32_t>(count), withStats, response);
    }
}

void TableViewModel::GetLastTableRows(int32_t count, int32_t recordingMode, bool withStats,
                                      JSONRPCResponse& response)
{
    const auto n = static_cast<uint32_t>(count);
    if (recordingMode == kManualSampling) {
        // The window ends on the preview row, one past the kept rows.
        const uint32_t kept = mBundle->GetMaxInputCount(true);
        GetKeptRows(kept + 1 < n ? 0 : kept + 2 - n, n, withStats, response);
    } else {
        const uint32_t size = mBundle->GetMaxInputCount(false);
        GetRows(size < n ? 0 : size - n, n, withStats, response);
    }
}

void TableViewModel::GetRows(uint32_t first, uint32_t count, bool withStats, JSONRPCResponse& response)
{
    TableReadState state;
    state.cells.reserve(mColumnMap.size() * (std::min(count, 4096u) * kCellBytes + 3) + kShortViewModelText);
    const bool live = ExperimentMode() == 1;
    for (const auto& entry : mColumnMap) {
        const uint32_t input = entry.second;
        uint32_t columnCount = mBundle->GetInputValueCount(input);
        state.OpenColumn();
        if (live) {
            // Between recordings with sensors live, each column shows its latest value alone.
            QString text;
            const uint32_t code = mBundle->GetInputLatestValueText(input, text);
            columnCount = 1;
            if (code == 0) {
                state.PutText(text, false);
                state.dataExists = true;
                state.colors.push_back(ColorOf(*mBundle, input));
            } else {
                if (code == kInvalidIndex && mBundle->GetInputValueCount(input) == 0) {
                    state.dataIsEmpty = true;
                    columnCount = 0;
                }
                state.colors.push_back(kNoColor);
            }
        } else {
            ReadColumnTexts(*mBundle, input, first, count, columnCount == 0, state);
        }
        state.CloseColumn();
        state.counts.push_back(columnCount);
    }
    JsonValue info = {{"DataExists", state.dataExists},
                      {"DataIsEmpty", state.dataIsEmpty},
                      {"FirstDataIndex", live ? 0 : first},
                      {"LastDataIndex", live || state.largest == 0 ? 0 : first + state.largest - 1},
                      {"AlignedSize", std::max(0, mBundle->GetAlignedCount())},
                      {"MaximumSize", mBundle->GetMaxInputCount(false)},
                      {"ColumnCounts", JsonValue()},
                      {"TableData", JsonValue()}};
    info["ColumnCounts"] = std::move(state.counts);
    info["TableData"] = state.TakeCells();
    if (live) {
        info["PreviewDataIndex"] = 0;
        info["colorArray"] = std::move(state.colors);
    }
    response.result = JsonValue::object();
    response.result["TableDataInfo"] = std::move(info);
    if (withStats) {
        response.result["TableDataStats"] = GetTableDataStats();
    }
}

void TableViewModel::GetKeptRows(uint32_t first, uint32_t count, bool withStats, JSONRPCResponse& response)
{
    TableReadState state;
    bool anyEligible = false;
    uint32_t maximumKept = 0;
    int64_t preview = 0;
    uint32_t kept = 0;
    const std::optional<int32_t> targetRow = ManualTargetRow();
    for (const auto& entry : mColumnMap) {
        const uint32_t input = entry.second;
        std::string color = kNoColor;
        state.OpenColumn();
        uint32_t columnCount = mBundle->GetInputValueCount(input);
        // A column being kept sample by sample shows the next sample's live value as a preview row, at the
        // row where the next manual sample goes.
        if (mBundle->GetInputStateFlag(input)) {
            anyEligible = true;
            kept = mBundle->GetInputContiguousCount(input);
            preview = targetRow.has_value() ? *targetRow : kept;
            const bool inWindow = first <= preview && preview <= int64_t{first} + count;
            std::vector<ZStoredString> texts;
            bool read = true;
            if (kept > 0) {
                maximumKept = std::max(maximumKept, kept);
            }
            if (kept > first) {
                uint32_t n = kept - first;
                read = mBundle->GetInputValueTexts(input, first, n, texts) == 0;
            }
            if (read && inWindow) {
                QString latest;
                read = mBundle->GetInputLatestValueText(input, latest) == 0;
                if (read) {
                    if (preview >= kept) {
                        texts.emplace_back(latest);
                    } else if (static_cast<uint64_t>(preview - first) < texts.size()) {
                        texts[static_cast<size_t>(preview - first)] = ZStoredString(latest);
                    }
                    color = ColorOf(*mBundle, input);
                }
            }
            if (read) {
                WriteTexts(texts, true, state);
                state.dataExists = state.dataExists || !texts.empty();
                state.largest = std::max(state.largest, static_cast<uint32_t>(texts.size()));
            }
            columnCount = kept + 1;
        } else {
            ReadColumnTexts(*mBundle, input, first, count, columnCount == 0, state);
        }
        state.CloseColumn();
        state.colors.push_back(color);
        state.counts.push_back(columnCount);
    }
    if (!anyEligible) {
        preview = 0;
        kept = 0;
    }
    int64_t maximumSize = mBundle->GetMaxInputCount(true);
    JsonValue info = {{"DataExists", state.dataExists},
                      {"DataIsEmpty", state.dataIsEmpty},
                      {"FirstDataIndex", first},
                      {"LastDataIndex", state.largest == 0 ? 0 : first + state.largest - 1},
                      {"AlignedSize", std::max(0, mBundle->GetAlignedCount())}};
    if (anyEligible) {
        info["MaximumKept"] = maximumKept;
        if (preview >= maximumKept && preview >= maximumSize) {
            maximumSize = preview + 1;
        }
    }
    info["MaximumSize"] = maximumSize;
    info["ColumnCounts"] = std::move(state.counts);
    info["TableData"] = state.TakeCells();
    info["PreviewDataIndex"] = preview;
    info["NumKeptPoints"] = kept;
    info["colorArray"] = std::move(state.colors);
    response.result = JsonValue::object();
    response.result["TableDataInfo"] = std::move(info);
    if (withStats) {
        response.result["TableDataStats"] = GetTableDataStats();
    }
}

JsonValue TableViewModel::GetTableDataStats() const
{
    JsonValue stats = JsonValue::array();
    for (const auto& entry : mColumnMap) {
        stats.push_back(GetColumnStats(entry.second));
    }
    return stats;
}

JsonValue TableViewModel::GetColumnStats(uint32_t input) const
{
    ZDataStatsResult result;
    mBundle->GetInputStatistics(input, result);
    if (result.mStatistics.isEmpty()) {
        return {{"DataExists", false}};
    }
    ZNumberFormatter formatter = mBundle->GetInputNumberFormatter(input);
    ZNumberFormatter whole;
    ZDataStats::InitWholeNumberFormatter(whole);
    JsonValue stats = {{"DataExists", true}};
    for (int i = 0; i < kStatisticCount; ++i) {
        stats[std::to_string(i)] =
            TableStatisticText(result, i, i == kStatisticCount - 1 ? whole : formatter).toStdString();
    }
    return stats;
}

void TableViewModel::OnDataStatsComplete(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args)
{
    const ZDataStatsResult& result = args.mResult;
    if (!result.mComplete || result.mStatistics.isEmpty()) {
        return;
    }
    ZNumberFormatter formatter = bundle.GetInputNumberFormatter(static_cast<uint32_t>(result.mInputIndex));
    const uint32_t column = ColumnOfInput(static_cast<uint32_t>(result.mInputIndex));
    QStringList items{QStringLiteral("DataExists:true")};
    for (int i = 0; i < kStatisticCount; ++i) {
        items.append(
            QStringLiteral("%1:'%2'").arg(i).arg(JsEscape(TableStatisticText(result, i, formatter))));
    }
    RaiseViewModelEvent(QStringLiteral("StatisticsComplete"),
                        QStringLiteral("ColumnIndex:%1,ColumnDataStats:{%2}")
                            .arg(JsNumber(column), items.join(QLatin1Char(','))));
}

void TableViewModel::SelectCells(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* stats = TableMember(params, "GetStatistics");
    if (!TableHasKeys(params, {"ColumnIndex", "RowIndex", "NumColumns", "NumRows"}, {}) || stats == nullptr ||
        !stats->is_boolean()) {
        return;
    }
    const int32_t column = TableInt(params, "ColumnIndex");
    const int32_t row = TableInt(params, "RowIndex");
    const int32_t width = TableInt(params, "NumColumns");
    const int32_t height = TableInt(params, "NumRows");
    if (column < 0 || row < 0 || width < 0 || height < 0) {
        SetConnectError(response, 9, 2000);
        return;
    }
    if (mSelectionOwnerID.isNull()) {
        mSelectionOwnerID = QUuid::createUuid();
        mBundle->SetSelectionScope(mSelectionOwnerID);
    }
    if (width != 0 && height != 0) {
        const int32_t last = row + std::min(height - 1, INT32_MAX - row);
        for (auto found = mColumnMap.find(static_cast<uint32_t>(column));
             found != mColumnMap.end() &&
             found->first - static_cast<uint32_t>(column) < static_cast<uint32_t>(width);
             ++found) {
            const uint32_t input = found->second;
            const QVector<ZSelection> existing = mBundle->GetInputSelections(input);
            if (!existing.isEmpty()) {
                ZSelection selection = existing.first();
                selection.SetActive(true);
                selection.SetIndexRange(row, last);
                mBundle->UpdateSelection(input, selection, true);
            } else {
                mBundle->GetInputSelectionAt(input, static_cast<uint32_t>(row), static_cast<uint32_t>(last));
            }
        }
    } else {
        for (const auto& entry : mColumnMap) {
            const QVector<ZSelection> existing = mBundle->GetInputSelections(entry.second);
            if (!existing.isEmpty()) {
                mBundle->RemoveSelectionById(existing.first().GetID());
            }
        }
    }
    if (stats->get<bool>()) {
        response.result = {{"TableDataStats", GetTableDataStats()}};
    } else {
        response.result = {{"success", true}};
    }
}

void TableViewModel::KeepPreviewRow(JSONRPCResponse& response)
{
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    QVector<ZDataToken> targets =
        control != nullptr ? control->GetActiveManualTargets() : QVector<ZDataToken>();
    if (targets.isEmpty()) {
        response.result = {{"success", false}};
        return;
    }
    const int32_t before = targets.first().GetPointIndex();
    control->SetActiveManualTarget(targets.first());
    targets = control->GetActiveManualTargets();
    const int32_t after = targets.isEmpty() ? before : targets.first().GetPointIndex();
    uint32_t kept = 0;
    for (const auto& entry : mColumnMap) {
        kept = std::max(kept, mBundle->GetInputContiguousCount(entry.second));
    }
    response.result = {{"OldPreviewDataIndex", before},
                       {"PreviewDataIndex", after},
                       {"NumKeptPoints", kept},
                       {"success", true}};
}
