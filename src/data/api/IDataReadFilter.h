#pragma once

#include <QList>
#include <QVector>

#include <cstdint>

namespace ZData {

class IDataInfo;

// A filter stored with a data set for the readers that apply it; the data set itself never filters.
class IDataReadFilter
{
public:
    virtual ~IDataReadFilter() = default;
    virtual IDataInfo* GetDataInfo() = 0;
    virtual bool HasReadFilter() const = 0;
    virtual int32_t GetReadFilterKind() const = 0;
    virtual void SetReadFilter(int32_t kind, const QList<int>& values) = 0;
    // Copies the values and returns the kind.
    virtual int32_t GetReadFilter(QList<int>& values) const = 0;
    virtual void SetReadFilter(int32_t kind, const QVector<int>& values) = 0;
    virtual int32_t GetReadFilter(QVector<int>& values) const = 0;
    virtual void ClearReadFilter() = 0;
};

} // namespace ZData
