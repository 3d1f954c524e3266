// Bundle-level data access, searches, edits across inputs and the debug text.
#include "data/bundles/ZDataBundle.h"

void ZDataBundle::BuildDebugTree(ZData::IDebugTreeWriter*, int) {}
