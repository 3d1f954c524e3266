// Feeds arbitrary bytes to the quick-start lab selection as its index file, with hardware that fits
// every lab and a labs folder holding a few lab files. Whatever it answers is an array of labs whose
// paths stay inside the labs folder.
#include "handlers/sensors/QuickStartLabs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class EveryHardware : public IQuickStartHardware
{
public:
    bool IsInterfaceTypeInUse(int32_t) const override { return true; }
    bool IsInterfaceTypeConnected(int32_t) const override { return true; }
    bool HasSensorOnInterfaceType(int32_t, int32_t) const override { return true; }
    bool HasMeasurementOnInterfaceType(int32_t, int32_t) const override { return true; }
    bool HasAccessoryOfType(int32_t) const override { return true; }
};

// A labs folder with "a.tvk" and "b/c.tvk" in it and "out.tvk" beside it; made once.
const std::string& LabsFolder()
{
    static QTemporaryDir root;
    static const std::string labs = [] {
        const QString folder = root.filePath(QStringLiteral("Quick Start Labs"));
        QDir().mkpath(folder + QStringLiteral("/b"));
        for (const QString& file : {folder + QStringLiteral("/a.tvk"), folder + QStringLiteral("/b/c.tvk"),
                                    root.filePath(QStringLiteral("out.tvk"))}) {
            QFile(file).open(QIODevice::WriteOnly);
        }
        return folder.toStdString() + "/";
    }();
    return labs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const EveryHardware hardware;
    const std::string& labs = LabsFolder();
    const JsonValue list =
        SelectQuickStartLabs(std::string_view(reinterpret_cast<const char*>(data), size), labs, hardware,
                             [](int32_t id) { return id % 2 == 0 ? std::to_string(id) : std::string(); });
    if (!list.is_array()) {
        std::abort();
    }
    const QString inside = QDir::cleanPath(QString::fromStdString(labs)) + QLatin1Char('/');
    for (const JsonValue& lab : list) {
        const QString path = QString::fromStdString(lab.at("fullFilePath").get<std::string>());
        if (!QDir::cleanPath(path).startsWith(inside)) {
            std::abort();
        }
    }
    return 0;
}
