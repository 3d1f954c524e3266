// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"

void ZDataSet::SetEndLimit(double limit)
{}

void ZDataSet::SetTimeOrigin(double origin)
{}

uint32_t ZDataSet::RestartGeneratedSeries(double start, double end, bool markPreview, bool ignoreReadOnly)
{ return 17; }

uint32_t ZDataSet::ExtendGeneratedSeries(double end, bool markPreview, bool ignoreReadOnly)
{ return 17; }

void ZDataSet::ReplaceLastSegment(IDataStorage* dependent, IDataStorage* independent)
{}

uint32_t ZDataSet::WriteEncodedBlock(uint32_t first, uint32_t count, bool withIndependent, const QByteArray& text)
{ return 17; }

uint32_t ZDataSet::CopyBlock(uint32_t first, uint32_t count, IDataStorage** independent, IDataStorage** dependent, bool fromCompleted)
{ return 17; }

bool ZDataSet::IsFixedIntervalConfirmed() const
{ return {}; }
