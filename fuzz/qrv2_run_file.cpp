// A run entry of an older package (its file name and run number from the input's first part) and a
// run file (the rest, after a zero byte) read in the layout the first byte picks. Checks: a run entry
// is either left out or names a plain run file inside the folder with a run number in range; points
// of a time-based file stand at k * interval; text rows stay within their bound; no reader gives more
// values than the file has lines.
#include "FuzzBytes.h"
#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2RunFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QTemporaryDir* sFolder = nullptr;

class CheckingSink : public IQRV2RunDataSink
{
public:
    bool AppendPoint(double x, double y) override
    {
        xs.push_back(x);
        (void)y;
        return true;
    }
    bool AppendIndexedText(int row, const QString&) override
    {
        Check(row >= 0 && row <= QRV2RunFiles::kMaxTextRow);
        ++texts;
        return true;
    }

    std::vector<double> xs;
    size_t texts = 0;
};

void CheckRunEntry(const std::string& dataFilePath, double runNumber)
{
    const JsonValue entry = {{"runNumber", runNumber}, {"dataFilePath", dataFilePath}};
    const QString folder = sFolder->path();
    std::optional<QRV2RunFile> run;
    try {
        run = QRV2RunFiles::ReadRunEntry(entry, folder, QRV2RunFiles::RunKind::Calculated);
    } catch (const ImportFormatError&) {
        return;
    }
    if (!run) {
        return;
    }
    Check(run->runNumber >= 1 && run->runNumber <= QRV2RunFiles::kMaxRunNumber);
    Check(!run->fileName.contains(QLatin1Char('/')) && !run->fileName.contains(QLatin1Char('\\')));
    // A run file is named "run_M…_R…" with ".csv" after the run index; the name may go on after it.
    Check(run->fileName.startsWith(QLatin1String("run_M")) && run->fileName.contains(QLatin1String(".csv")));
    Check(QRV2RunFiles::IsRunFileName(run->fileName));
    Check(run->path == folder + QLatin1Char('/') + run->fileName);
    // The entry's own run number wins; without one the number comes from the file's name.
    if (runNumber == 0.0) {
        Check(run->runNumber == QRV2RunFiles::RunNumberFromFileName(run->fileName));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    static QCoreApplication application(*argc, *argv);
    // One file is rewritten per input: in memory where the machine offers it, not on the disk.
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString base = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    static QTemporaryDir folder(base + QStringLiteral("/qrv2-run-file-XXXXXX"));
    Check(folder.isValid());
    sFolder = &folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    const uint8_t choice = bytes.Next();
    const std::array<double, 6> numbers = {0.0, 1.0, 7.9, -3.0, 1e6, 1e300};
    const double runNumber = numbers[choice % numbers.size()];
    const std::array<double, 4> intervals = {0.5, 0.0, -1.0, 1e-3};
    const double interval = intervals[(choice >> 3) % intervals.size()];

    const std::string rest = bytes.Text(size);
    const size_t zero = rest.find('\0');
    const std::string name = rest.substr(0, std::min<size_t>(zero, 256));
    const std::string content = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    CheckRunEntry(name, runNumber);

    const QString path = sFolder->filePath(QStringLiteral("run_M2_R0.csv"));
    {
        QFile file(path);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(file.write(content.data(), static_cast<qint64>(content.size())) ==
              static_cast<qint64>(content.size()));
    }
    const size_t lines = static_cast<size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    CheckingSink sink;
    switch ((choice >> 5) % 3) {
    case 0:
        Check(QRV2RunFiles::ReadTimeBasedFile(
            path, interval, [](double v) { return v * 2.0; }, sink));
        for (size_t k = 0; k < sink.xs.size(); ++k) {
            Check(sink.xs[k] == static_cast<double>(k) * interval);
        }
        break;
    case 1:
        Check(QRV2RunFiles::ReadPairedFile(path, QRV2RunFiles::UnitConversion(), sink));
        Check(sink.xs.size() * 2 <= lines);
        break;
    default:
        Check(QRV2RunFiles::ReadStringFile(path, sink));
        Check(sink.texts * 2 <= lines);
        break;
    }
    Check(sink.xs.size() <= lines);
    Check(QFile::exists(path));
    return 0;
}
