// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"
#include "data/analysis/ZDataStats.h"

ZDataSet::ZDataSet(const QUuid& id, const int& dataGroupNumber, int dataGroup, bool readOnly, int indVarType,
                   IDataStorage* independent, IDataStorage* dependent, ZData::IDataSetContainer* owner)
{ delete independent; delete dependent; }

ZDataSet::ZDataSet(ZData::IDataSetContainer* owner) {}

ZDataSet::~ZDataSet() {}

QString ZDataSet::GetName() const
{ return {}; }

void ZDataSet::SetName(const QString& name)
{}

void ZDataSet::SetStartTime(const QDateTime& time)
{}

QDateTime ZDataSet::GetStartTime() const
{ return {}; }

QDateTime ZDataSet::GetStopTime() const
{ return {}; }

ZData::IDataMeasurement* ZDataSet::GetDataMeasurement() const
{ return nullptr; }

ZDataToken ZDataSet::GetDataToken() const
{ return {}; }

bool ZDataSet::MatchesToken(const ZDataToken& token) const
{ return {}; }

ZColor ZDataSet::GetColor()
{ return {}; }

void ZDataSet::SetSymbol(const ZDataSymbol& symbol)
{}

ZDataSymbol& ZDataSet::GetSymbol()
{ static ZDataSymbol s; return s; }

bool ZDataSet::HasFixedIndependentInterval() const
{ return {}; }

bool ZDataSet::IsTimeBased() const
{ return {}; }

double ZDataSet::GetIndependentInterval() const
{ return {}; }

bool ZDataSet::IsDependentIncreasing() const
{ return {}; }

bool ZDataSet::HasFixedDependentInterval() const
{ return {}; }

double ZDataSet::GetDependentInterval() const
{ return {}; }

bool ZDataSet::GetOwnerFlag(int a, int b) const
{ return {}; }

double ZDataSet::GetRunSampleRate(int a) const
{ return {}; }

bool ZDataSet::IsLiveRecordingInMode(int a, int b) const
{ return {}; }

bool ZDataSet::HasData() const
{ return {}; }

bool ZDataSet::HasDeletions() const
{ return {}; }

bool ZDataSet::HasExcludedData() const
{ return {}; }

bool ZDataSet::HasExcludedDataIn(uint32_t first, uint32_t last) const
{ return {}; }

bool ZDataSet::HasIncludedDataIn(uint32_t first, uint32_t last) const
{ return {}; }

bool ZDataSet::HasOffsets() const
{ return {}; }

int32_t ZDataSet::GetRecordingMode() const
{ return 0; }

bool ZDataSet::IndependentSupportsDataOffset() const
{ return {}; }

bool ZDataSet::DependentSupportsDataOffset() const
{ return {}; }

double ZDataSet::GetIndependentDataOffset() const
{ return {}; }

double ZDataSet::GetDependentDataOffset() const
{ return {}; }

bool ZDataSet::IsListed() const
{ return {}; }

void ZDataSet::SetReadFilter(int32_t kind, const QList<int>& values)
{}

int32_t ZDataSet::GetReadFilter(QList<int>& values) const
{ return 0; }

void ZDataSet::SetReadFilter(int32_t kind, const QVector<int>& values)
{}

int32_t ZDataSet::GetReadFilter(QVector<int>& values) const
{ return 0; }

void ZDataSet::ClearReadFilter()
{}

ZDataSegment* ZDataSet::CreateSegment(IDataStorage* dependent, IDataStorage* independent)
{ return nullptr; }

void ZDataSet::AddRecordingSegment(IDataStorage* dependent, IDataStorage* independent)
{}

void ZDataSet::RenumberSegments()
{}

void ZDataSet::RemoveEmptySegments()
{}

ZDataSegment* ZDataSet::FindSegment(uint32_t index) const
{ return nullptr; }

int ZDataSet::ConvertIntervalStorages()
{ return 0; }

void ZDataSet::CopyFrom(const ZDataSet& source, const QUuid& id, bool copySymbol, bool copyGroupNumber, bool copyName)
{}

int ZDataSet::GetValueKind() const
{ return 0; }

void ZDataSet::ReleaseSegment(ZDataSegment* segment)
{}

void ZDataSet::Initialize(const QUuid& id, const int& dataGroupNumber, int dataGroup, bool readOnly, int indVarType, ZData::IDataSetContainer* owner)
{}

void ZDataSet::RaiseDataChanged(ZData::ZDataChangedEventArgs& args)
{}

void ZDataSet::NotifyDataChanged(int32_t first, int32_t last, int32_t kind)
{}

bool ZDataSet::IsOwnerFinishing() const
{ return {}; }

void ZDataSet::ReportStorageError(uint32_t code)
{}

std::vector<ZDataSegment*> ZDataSet::CollectSegments(uint32_t first, uint32_t last) const
{ return {}; }

void ZDataSet::ClearAllUnlocked()
{}

void ZDataSet::SubscribeToParameters()
{}

void ZDataSet::UnsubscribeFromParameters()
{}