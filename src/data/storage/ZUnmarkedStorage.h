#pragma once

#include "data/api/IDataStorage.h"

#include <cstdint>
#include <vector>

// A storage whose values are never excluded: marking is refused and nothing reads as excluded.
template <typename Base> class ZUnmarkedStorage : public Base
{
public:
    using Base::Base;

    uint32_t Exclude(uint32_t, uint32_t, std::vector<ExclusionRecoveryRecord>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    uint32_t Include(uint32_t, uint32_t, std::vector<ExclusionRecoveryRecord>&) override
    {
        return DataErrorCode::InvalidOperation;
    }
    bool HasExcluded() const override { return false; }
    bool HasExcludedIn(uint32_t, uint32_t) const override { return false; }
    bool HasIncludedIn(uint32_t, uint32_t) const override { return false; }
};
