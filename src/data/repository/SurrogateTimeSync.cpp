/*
 * Registers itself as a time-sync listener on construction, deregisters on destruction and reports
 * zero frame values; the repository must outlive it.
 */
#include "data/repository/SurrogateTimeSync.h"

#include "data/api/IRepository.h"

SurrogateTimeSync::SurrogateTimeSync(ZData::IRepository& repository) : mRepository(repository)
{
    mRepository.AddTimeSyncListener(this);
}

SurrogateTimeSync::~SurrogateTimeSync()
{
    mRepository.RemoveTimeSyncListener(this);
}

int32_t SurrogateTimeSync::GetFrameInfo(int32_t& first, int32_t& second) const
{
    first = 0;
    second = 0;
    return 0;
}
