// Stub: replaced by the implementation.
#include "data/sets/ZDataSegment.h"

ZDataSegment::ZDataSegment(IDataStorage* dependent, IDataStorage* independent, ZDataSegmentOwner* owner)
    : mDependent(dependent), mIndependent(independent), mOwner(owner)
{
}

ZDataSegment::~ZDataSegment() = default;

bool ZDataSegment::Save(QDomElement&)
{
    return false;
}

bool ZDataSegment::Open(const QDomElement&)
{
    return false;
}
