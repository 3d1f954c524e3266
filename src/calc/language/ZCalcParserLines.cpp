#include "calc/language/ZCalcParser.h"

int ZCalcParser::ExtractFunctionArgument(int functionId, const QString& name, QString& formula,
                                         QString& definition)
{
    return 0;
}

int ZCalcParser::AddDataSourceLine(const QUuid& sourceId, int scopeKind, bool privateTarget)
{
    return -1;
}

int ZCalcParser::AddFunctionOfDataSource(const QUuid& sourceId, const QUuid& dataSetSourceId,
                                         std::int32_t dataSetUnitCode, int functionId, int scopeKind,
                                         bool privateTarget)
{
    return -1;
}
