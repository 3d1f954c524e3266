#include "handlers/engine/DataEngineHandlerMethods.h"

RequestMethodList DataEngineSummaryMethods()
{
    return {nullptr, 0};
}

namespace DataEngineRequests {

bool HasAnyDataSet(ZData::IDataSource&)
{
    return false;
}

JsonValue DescribeWithListRule(ZData::IDataSource&)
{
    return JsonValue::object();
}

JsonValue WriteSensorDataList(bool, int32_t, const std::vector<int32_t>&)
{
    return JsonValue::array();
}

void WriteUserDataLists(bool, JsonValue&, JsonValue&) {}

} // namespace DataEngineRequests
