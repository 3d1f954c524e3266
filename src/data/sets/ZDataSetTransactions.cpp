// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"

uint32_t ZDataSet::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable)
{ return 17; }

uint32_t ZDataSet::RecoverDeletedDataBlock(const QUuid& id)
{ return 17; }

uint32_t ZDataSet::ExcludeData(QUuid& id, uint32_t first, uint32_t last)
{ return 17; }

uint32_t ZDataSet::IncludeData(QUuid& id, uint32_t first, uint32_t last)
{ return 17; }

uint32_t ZDataSet::RecoverExcludedData(const QUuid& id)
{ return 17; }

uint32_t ZDataSet::DeleteData(QUuid& id, uint32_t first, uint32_t last, bool undoable, bool noRecord)
{ return 17; }

uint32_t ZDataSet::ExcludeData(QUuid& id, uint32_t first, uint32_t last, bool noRecord)
{ return 17; }

uint32_t ZDataSet::IncludeData(QUuid& id, uint32_t first, uint32_t last, bool noRecord)
{ return 17; }

uint32_t ZDataSet::SetDependentDataOffset(double offset, bool noRecord)
{ return 17; }

uint32_t ZDataSet::SetIndependentDataOffset(double offset, bool noRecord)
{ return 17; }

void ZDataSet::TakeTransactions(TransactionCarrier& carrier)
{}

bool ZDataSet::ReapplyTransactions(TransactionCarrier& carrier)
{ return {}; }

TransactionCarrier::~TransactionCarrier() {}
uint32_t TransactionCarrier::GetRequiredCount() { return 0; }
