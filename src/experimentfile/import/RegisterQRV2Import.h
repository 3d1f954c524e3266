#pragma once

// Makes "open" convert second-generation packages: registers (and, at engine stop, removes) the maker
// of their converter.
void RegisterQRV2ExperimentImport();
void UnregisterQRV2ExperimentImport();
