#pragma once

// Installs the sensor layer's answer to what the macros ask of their measurements and sensors; each
// sensor and measurement calls it when made.
void InstallSensorMacroOwners();
