// The bundle's settings and its inputs' state in the experiment XML.
#include "data/bundles/ZDataBundle.h"

bool ZDataBundle::Save(QDomElement&)
{
    return false;
}
bool ZDataBundle::Open(const QDomElement&)
{
    return false;
}
void ZDataBundle::SaveInputState(ZDataInput*, QDomElement&) {}
void ZDataBundle::OpenInputState(ZDataInput*, const QDomElement&) {}
