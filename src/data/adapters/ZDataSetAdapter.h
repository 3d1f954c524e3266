#pragma once

#include "data/api/IDataRead.h"

// What a measurement's CreateDataSetAdapter hands out: the upstream end of a reader's chain over one of
// its data sets, owned by the caller. Least form: a read interface that can be deleted through it.
class ZDataSetAdapter : public ZData::IDataRead
{
public:
    ~ZDataSetAdapter() override = default;
};
