#include "coding/LuaBridge.h"

namespace LuaBridge {

void RegisterDeviceFunctions(lua_State* /*state*/) {}

void ResetWirelessUnits(Halyx::IHalyx& /*root*/) {}

void StopStartedPrograms(Halyx::IHalyx& /*root*/, const QVector<QUuid>& /*ids*/) {}

} // namespace LuaBridge
