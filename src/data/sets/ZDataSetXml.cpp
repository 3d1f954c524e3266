// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"

bool ZDataSet::Save(QDomElement& element)
{ return {}; }

bool ZDataSet::Open(const QDomElement& element)
{ return {}; }

void ZDataSet::SaveAttributes(QDomElement& element)
{}

void ZDataSet::OpenAttributes(const QDomElement& element)
{}

void ZDataSet::SaveGroupNumberAndSymbol(QDomElement& element)
{}

void ZDataSet::OpenGroupNumberAndSymbol(const QDomElement& element)
{}

void ZDataSet::SaveTransactionRecords(QDomElement& element) const
{}

void ZDataSet::OpenTransactionRecords(const QDomElement& element)
{}

void ZDataSet::SaveStorageRecord(QDomElement& element, const DeletedStorageRecord& record)
{}

void ZDataSet::OpenStorageRecord(const QDomElement& element, DeletedStorageRecord& record)
{}
