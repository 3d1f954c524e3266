#pragma once

// The checks now live beside the other output checks; this name stays for the benches that include it.
#include "OutputCheck.h"
