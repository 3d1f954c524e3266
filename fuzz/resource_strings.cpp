// Feeds arbitrary bytes to the hardware resource strings as their string file and runs the lookups on
// whatever they kept. Nothing may crash, and every kept entry must be one whole, bounded line.
#include "datasheets/ZHWResourceInfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void CheckEntries(const ResourceStringMap& map, const ZHWResourceInfo& info,
                  QString (ZHWResourceInfo::*lookup)(const QString&) const)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        Check(!it.key().isEmpty() && !it.key().contains(QLatin1Char('=')));
        Check(!it.key().contains(QLatin1Char('\n')) && !it.value().contains(QLatin1Char('\n')));
        Check(it.key().size() + it.value().size() < 16 * 1024);
        if (!it.value().isEmpty()) {
            Check((info.*lookup)(it.key()) == it.value());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* folder = [] {
        qInstallMessageHandler(Quiet);
        return new QTemporaryDir;
    }();
    const QString path = folder->filePath(QStringLiteral("DatasheetStrings_enu.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    ZHWResourceInfo info(path);
    info.ReloadStrings();
    CheckEntries(info.GetSensorStringMap(), info, &ZHWResourceInfo::GetSensorString);
    CheckEntries(info.GetMeasurementStringMap(), info, &ZHWResourceInfo::GetMeasurementString);
    CheckEntries(info.GetGenericMeasurementStringMap(), info, &ZHWResourceInfo::GetGenericMeasurementString);
    CheckEntries(info.GetUnitStringMap(), info, &ZHWResourceInfo::GetUnitString);
    CheckEntries(info.GetSymbolStringMap(), info, &ZHWResourceInfo::GetSymbolString);
    for (int32_t type : {0, 7, 25, 26, 1038, 1079}) {
        Check(!info.GetInterfaceTypeName(type).isEmpty());
    }
    info.GetUnitNameIndex();
    info.GetGenericMeasurementNameIndex();
    return 0;
}
