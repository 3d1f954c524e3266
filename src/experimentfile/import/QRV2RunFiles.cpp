#include "experimentfile/import/QRV2RunFiles.h"

#include "experimentfile/import/ImportJson.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace QRV2RunFiles {

namespace {

// Beyond this many malformed lines of one file only their count is logged.
constexpr int kLoggedLinesPerFile = 20;
constexpr qint64 kReadChunk = 1 << 16;

// The lines of a file as bytes, without their "\n" or "\r\n". A line longer than kMaxLineBytes is
// handed out as overlong and empty, so a file without line ends cannot take memory without bound.
class LineReader
{
public:
    explicit LineReader(QFile& file) : mFile(file) {}

    // False at the end of the file.
    bool Next(const char*& data, int& size, bool& overlong)
    {
        overlong = false;
        for (;;) {
            const char* begin = mBuffer.constData() + mStart;
            const void* end = std::memchr(begin, '\n', static_cast<size_t>(mEnd - mStart));
            if (end) {
                const int lineEnd = static_cast<int>(static_cast<const char*>(end) - mBuffer.constData());
                return Hand(lineEnd, lineEnd + 1, data, size, overlong);
            }
            if (mAtEnd) {
                return (mStart < mEnd || mDropping) && Hand(mEnd, mEnd, data, size, overlong);
            }
            if (mEnd - mStart > kMaxLineBytes) {
                mDropping = true;
                mStart = mEnd = 0;
            }
            Fill();
        }
    }

private:
    bool Hand(int lineEnd, int next, const char*& data, int& size, bool& overlong)
    {
        data = mBuffer.constData() + mStart;
        size = lineEnd - mStart;
        if (size > 0 && data[size - 1] == '\r') {
            --size;
        }
        mStart = next;
        if (mDropping || size > kMaxLineBytes) {
            mDropping = false;
            overlong = true;
            size = 0;
        }
        return true;
    }

    void Fill()
    {
        if (mStart > 0) {
            std::memmove(mBuffer.data(), mBuffer.constData() + mStart, static_cast<size_t>(mEnd - mStart));
            mEnd -= mStart;
            mStart = 0;
        }
        if (mBuffer.size() < mEnd + kReadChunk) {
            mBuffer.resize(static_cast<int>(mEnd + kReadChunk));
        }
        const qint64 read = mFile.read(mBuffer.data() + mEnd, kReadChunk);
        if (read <= 0) {
            mAtEnd = true;
            return;
        }
        mEnd += static_cast<int>(read);
    }

    QFile& mFile;
    QByteArray mBuffer;
    int mStart = 0;
    int mEnd = 0;
    bool mAtEnd = false;
    bool mDropping = false;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A field as a number the way QString::toDouble reads it (decimal point, blanks around it, an optional
// sign); 0 when it is not one. No copy of the field is made.
double NumberOf(const char* begin, const char* end)
{
    while (begin < end && IsBlank(*begin)) {
        ++begin;
    }
    while (end > begin && IsBlank(end[-1])) {
        --end;
    }
    if (end - begin > 1 && *begin == '+' && begin[1] != '-' && begin[1] != '+') {
        ++begin;
    }
    double value = 0.0;
    const std::from_chars_result read = std::from_chars(begin, end, value);
    return read.ec == std::errc() && read.ptr == end ? value : 0.0;
}

// One line split at its first two commas: the second field, and everything after the first comma. It
// points into the reader's buffer and holds only until the next line is read.
struct Line
{
    const char* data = nullptr;
    int size = 0;
    int secondBegin = -1; // -1: fewer than two fields
    int secondEnd = -1;

    bool HasSecondField() const { return secondBegin >= 0; }

    double SecondNumber() const { return NumberOf(data + secondBegin, data + secondEnd); }

    QString Rest() const { return QString::fromUtf8(data + secondBegin, size - secondBegin); }
};

// A run file open for reading, with its header line skipped.
class RunFileReader
{
public:
    explicit RunFileReader(const QString& path) : mPath(path), mFile(path), mLines(mFile) {}

    ~RunFileReader()
    {
        if (mMalformed > kLoggedLinesPerFile) {
            qDebug() << "Got FileImportError" << mMalformed << "lines without a value in" << mPath;
        }
    }

    bool Open()
    {
        if (!mFile.open(QIODevice::ReadOnly)) {
            qDebug().noquote() << "Run file could not be opened:" << mPath << mFile.errorString();
            return false;
        }
        Line header;
        Next(header);
        return true;
    }

    // False at the end of the file.
    bool Next(Line& line)
    {
        bool overlong = false;
        if (!mLines.Next(line.data, line.size, overlong)) {
            return false;
        }
        line.secondBegin = line.secondEnd = -1;
        if (overlong) {
            return true;
        }
        const void* comma = std::memchr(line.data, ',', static_cast<size_t>(line.size));
        if (comma) {
            line.secondBegin = static_cast<int>(static_cast<const char*>(comma) - line.data) + 1;
            const void* next = std::memchr(line.data + line.secondBegin, ',',
                                           static_cast<size_t>(line.size - line.secondBegin));
            line.secondEnd = next ? static_cast<int>(static_cast<const char*>(next) - line.data) : line.size;
        }
        return true;
    }

    void LogMalformed()
    {
        if (++mMalformed <= kLoggedLinesPerFile) {
            qDebug() << "Got FileImportError" << 1 << "with info" << mPath;
        }
    }

    const QString& Path() const { return mPath; }

private:
    QString mPath;
    QFile mFile;
    LineReader mLines;
    int mMalformed = 0;
};

double Converted(const UnitConversion& convert, double value)
{
    return convert ? convert(value) : value;
}

// The text after the last separator of either kind: the package may come from another platform.
QString PlainFileName(const QString& path)
{
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

} // namespace

bool IsRunFileName(const QString& fileName)
{
    const int csv = fileName.indexOf(QLatin1String(".csv"));
    const int run = fileName.indexOf(QLatin1String("_R"));
    return csv > 0 && fileName.startsWith(QLatin1String("run_M")) && run > 5 && run < csv;
}

int RunNumberFromFileName(const QString& fileName)
{
    if (!IsRunFileName(fileName)) {
        return 0;
    }
    const int csv = fileName.indexOf(QLatin1String(".csv"));
    const int run = fileName.indexOf(QLatin1String("_R")) + 2;
    bool ok = false;
    const int index = fileName.mid(run, csv - run).toInt(&ok);
    if (!ok) {
        // An index that is not a number stands for the first run.
        return 1;
    }
    if (index < 0 || index >= kMaxRunNumber) {
        return 0;
    }
    return index + 1;
}

std::optional<QRV2RunFile> ReadRunEntry(const JsonValue& runEntry, const QString& configFolder, RunKind kind)
{
    ImportJson::RequireObject(runEntry, "runNumber");
    QRV2RunFile run;
    if (kind != RunKind::Calculated) {
        run.timeBased = ImportJson::Bool(runEntry, "isTimeBased");
    }
    const double number = std::trunc(ImportJson::Number(runEntry, "runNumber"));
    const std::string dataFilePath = ImportJson::Text(runEntry, "dataFilePath");
    if (kind == RunKind::Sensor) {
        run.interval = ImportJson::Number(runEntry, "timeInterval");
    }
    run.fileName = PlainFileName(QString::fromStdString(dataFilePath));
    // Only the package's run files are read, and deleted once converted: never its other files.
    if (!IsRunFileName(run.fileName)) {
        qDebug() << "Run file name is not one of a run; skipped and kept:" << run.fileName;
        return std::nullopt;
    }
    if (number == 0.0) {
        run.runNumber = RunNumberFromFileName(run.fileName);
        if (run.runNumber == 0) {
            qDebug() << "Run file name gives no run; skipped and kept:" << run.fileName;
            return std::nullopt;
        }
    } else if (number >= 1.0 && number <= kMaxRunNumber) {
        run.runNumber = static_cast<int>(number);
    } else {
        qDebug() << "Run number out of range; skipped and kept:" << number << run.fileName;
        return std::nullopt;
    }
    run.path = configFolder + QLatin1Char('/') + run.fileName;
    return run;
}

std::vector<QRV2RunFile> ReadRunList(const JsonValue& measurementEntry, const QString& configFolder,
                                     RunKind kind)
{
    std::vector<QRV2RunFile> runs;
    const JsonValue* list = ImportJson::OptionalArray(measurementEntry, "runList");
    if (!list) {
        return runs;
    }
    for (const JsonValue& entry : *list) {
        if (std::optional<QRV2RunFile> run = ReadRunEntry(entry, configFolder, kind)) {
            runs.push_back(std::move(*run));
        }
    }
    return runs;
}

bool ReadTimeBasedFile(const QString& path, double interval, const UnitConversion& convert,
                       IQRV2RunDataSink& sink)
{
    RunFileReader reader(path);
    if (!reader.Open()) {
        return false;
    }
    int64_t k = 0;
    Line line;
    while (reader.Next(line)) {
        if (!line.HasSecondField()) {
            reader.LogMalformed();
            continue;
        }
        if (!sink.AppendPoint(static_cast<double>(k) * interval, Converted(convert, line.SecondNumber()))) {
            return false;
        }
        ++k;
    }
    return true;
}

bool ReadPairedFile(const QString& path, const UnitConversion& convert, IQRV2RunDataSink& sink)
{
    RunFileReader reader(path);
    if (!reader.Open()) {
        return false;
    }
    // A line's bytes live only until the next line is read: take its value first.
    // Each malformed first line is logged when another line follows it; a run of malformed second
    // lines is logged once.
    Line line;
    for (;;) {
        if (!reader.Next(line)) {
            return true;
        }
        while (!line.HasSecondField()) {
            if (!reader.Next(line)) {
                return true;
            }
            reader.LogMalformed();
        }
        const double x = line.SecondNumber();
        if (!reader.Next(line)) {
            return true;
        }
        if (!line.HasSecondField()) {
            reader.LogMalformed();
            while (!line.HasSecondField()) {
                if (!reader.Next(line)) {
                    return true;
                }
            }
        }
        if (!sink.AppendPoint(x, Converted(convert, line.SecondNumber()))) {
            return false;
        }
    }
}

bool ReadStringFile(const QString& path, IQRV2RunDataSink& sink)
{
    RunFileReader reader(path);
    if (!reader.Open()) {
        return false;
    }
    Line line;
    while (reader.Next(line)) {
        const bool rowRead = line.HasSecondField();
        const double row = rowRead ? std::trunc(line.SecondNumber()) : 0.0;
        if (!reader.Next(line)) {
            break;
        }
        if (!rowRead || !line.HasSecondField()) {
            reader.LogMalformed();
            continue;
        }
        if (!(row >= 0.0 && row <= kMaxTextRow)) {
            qDebug().noquote() << "Row index out of range in" << reader.Path() << row;
            continue;
        }
        if (!sink.AppendIndexedText(static_cast<int>(row), line.Rest())) {
            return false;
        }
    }
    return true;
}

} // namespace QRV2RunFiles
