#include "support/ProcessStateReset.h"

namespace {

// Every test of this program starts from the same process state, whatever ran before it.
const bool kProcessStateResetInstalled = ProcessStateReset::Install();

} // namespace
