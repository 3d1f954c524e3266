#pragma once

#include "core/ids/SharedEnums.h"
#include "core/numerics/FloatChecks.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IFullReplayDataReadAccess.h"
#include "data/sets/ZDataSet.h"

#include <QDebug>
#include <QString>

#include <cstdint>
#include <iterator>
#include <vector>

// Reads of an independent measurement's sources and own data sets through the full (replay-blind)
// view, and the log line of a failed update.
namespace IndependentReads {

inline int Compare(double a, double b, double tolerance)
{
    return CompareWithTolerance(a, b, tolerance);
}

// "%1" of the text becomes the code's name with the code in brackets.
inline void LogUpdateError(const char* text, uint32_t code)
{
    const QString name = code < std::size(DataErrorCodeNames) ? QString(DataErrorCodeNames[code]) : QString();
    qWarning().noquote() << QString::fromLatin1(text).arg(QStringLiteral("%1(%2)").arg(name).arg(code));
}

inline uint32_t ReadIndependentBlock(const ZDataSet& dataSet, uint32_t first, uint32_t& n,
                                     std::vector<ZStoredValue>& out)
{
    return const_cast<ZDataSet&>(dataSet).GetFullReplayAccess()->GetIndependentValues(first, n, out);
}

inline uint32_t ReadIndependentValue(const ZDataSet& dataSet, uint32_t index, ZStoredValue& out)
{
    return const_cast<ZDataSet&>(dataSet).GetFullReplayAccess()->GetIndependentValue(index, out);
}

inline uint32_t ReadLastIndependentValue(const ZDataSet& dataSet, ZStoredValue& out)
{
    const uint32_t count = dataSet.GetFullCount();
    if (count == 0) {
        return DataErrorCode::InvalidIndex;
    }
    return ReadIndependentValue(dataSet, count - 1, out);
}

// Deletes every value and keeps the data set's storages.
inline void DeleteAllData(ZDataSet& dataSet)
{
    if (dataSet.GetFullCount() != 0) {
        dataSet.ClearData();
    }
}

} // namespace IndependentReads
