#pragma once

#include "hardware/interfaces/KorvoInterface.h"

// A wireless sensor or cart reached over Bluetooth LE (types 1024-1279).
class BLEInterface : public KorvoInterface
{
};
