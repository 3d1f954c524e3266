#include "experimentfile/import/QRV2RunFiles.h"

namespace QRV2RunFiles {

std::vector<QRV2RunFile> ReadRunList(const JsonValue&, const QString&, RunKind)
{
    return {};
}

std::optional<QRV2RunFile> ReadRunEntry(const JsonValue&, const QString&, RunKind)
{
    return std::nullopt;
}

int RunNumberFromFileName(const QString&)
{
    return 0;
}

bool ReadTimeBasedFile(const QString&, double, const UnitConversion&, IQRV2RunDataSink&)
{
    return false;
}

bool ReadPairedFile(const QString&, const UnitConversion&, IQRV2RunDataSink&)
{
    return false;
}

bool ReadStringFile(const QString&, IQRV2RunDataSink&)
{
    return false;
}

} // namespace QRV2RunFiles
