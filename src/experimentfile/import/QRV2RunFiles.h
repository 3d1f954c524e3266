#pragma once

#include "core/json/Json.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Run data files of an older (second-generation) package: the "runList" entries that name them and
// the readers of their three layouts. The readers append to a sink and never delete a file; the
// caller deletes the paths it was given once the converted experiment is written.

// Where the readers put what they read; the converter adapts its data sets to it. Each append answers
// false when the value could not be stored (a full disk): the reader stops there.
class IQRV2RunDataSink
{
public:
    virtual bool AppendPoint(double x, double y) = 0;
    // row is within 0..QRV2RunFiles::kMaxTextRow.
    virtual bool AppendIndexedText(int row, const QString& text) = 0;

protected:
    ~IQRV2RunDataSink() = default;
};

// One "runList" entry whose file can be read.
struct QRV2RunFile
{
    int runNumber = 0; // 1..QRV2RunFiles::kMaxRunNumber
    QString fileName;  // plain name, run_M<m>_R<r>.csv (QRV2RunFiles::IsRunFileName)
    QString path;      // the configuration folder + "/" + fileName
    bool timeBased = false;
    double interval = 0.0; // "timeInterval" in seconds; 0 where the entry's kind does not read it
};

namespace QRV2RunFiles {

constexpr int kMaxRunNumber = 1000000;
constexpr int kMaxTextRow = 10000000;
// A longer line is not data: it is skipped like a line without a second field.
constexpr int kMaxLineBytes = 1 << 20;

// Which keys of a run entry are read besides "runNumber" and "dataFilePath".
enum class RunKind
{
    Sensor,      // "isTimeBased" and "timeInterval"
    UserEntered, // "isTimeBased"
    Calculated,  // nothing more: the files are only located, to be deleted unread
};

// Maps a value in the measurement's stored unit to its base unit; NaN where no real value results.
using UnitConversion = std::function<double(double)>;

// The entry's run files, in list order. No "runList": none. A missing or wrongly typed required key
// (or a "runList" that is not an array of objects) throws ImportFormatError. An entry whose file name
// is not a run file name (IsRunFileName), or whose run number is outside 1..kMaxRunNumber, is left out
// with a log line; its file stays where it is.
std::vector<QRV2RunFile> ReadRunList(const JsonValue& measurementEntry, const QString& configFolder,
                                     RunKind kind);

// One run entry (an object): the file to read, or none when it is left out as above.
std::optional<QRV2RunFile> ReadRunEntry(const JsonValue& runEntry, const QString& configFolder, RunKind kind);

// A plain file name of the form run_M<anything>_R<index>.csv<anything>: "run_M", then the first "_R"
// after at least one more character, then the first ".csv".
bool IsRunFileName(const QString& fileName);

// The run number a run file name gives (its _R index + 1; 1 when the index is not an integer), or 0
// when the name is not a run file name or the number is out of range.
int RunNumberFromFileName(const QString& fileName);

// Readers of one file (UTF-8; numbers with a decimal point whatever the locale). Each answers false
// when the file cannot be opened, leaving the sink untouched, and when the sink refuses a value, after
// which nothing more is read; lines without a second field are logged and skipped. `convert` may be
// empty: values are then taken as they are.
// One value per line in the second field, at x = k * interval.
bool ReadTimeBasedFile(const QString& path, double interval, const UnitConversion& convert,
                       IQRV2RunDataSink& sink);
// Lines in pairs: x from the first, y (converted) from the second; a last unpaired line is not used.
bool ReadPairedFile(const QString& path, const UnitConversion& convert, IQRV2RunDataSink& sink);
// Lines in pairs: the row index from the first, the text (the rest of the line) from the second.
bool ReadStringFile(const QString& path, IQRV2RunDataSink& sink);

} // namespace QRV2RunFiles
