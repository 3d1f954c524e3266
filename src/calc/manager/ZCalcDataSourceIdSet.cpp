/*
 * Remembers which data source a calculation used for each class of result, so that one that
 * changes from a single value to a data set and back can find its former source again.
 * RememberIdentity sorts the old and the current id into their classes, StoreIdentities merges
 * them into a known set or adds one, and FindIdentity looks up the way back.
 */
#include "calc/manager/ZCalcDataSourceIdSet.h"

#include "calc/manager/ZCalcExpression.h"

#include <array>

namespace {

// The order is that of ResultClassOf, so a class number serves directly as an index; FindIdentity
// relies on this.
std::array<const QUuid*, 3> Members(const ZCalcDataSourceIdSet& set)
{
    return {&set.mImmediateCalculationId, &set.mCalculationMeasurementId, &set.mModelRangeId};
}

std::array<QUuid*, 3> Members(ZCalcDataSourceIdSet& set)
{
    return {&set.mImmediateCalculationId, &set.mCalculationMeasurementId, &set.mModelRangeId};
}

} // namespace

int ResultClassOf(int resultType)
{
    switch (resultType) {
    case 1:
    case 4:
        return 0;
    case 2:
    case 5:
        return 1;
    case 3:
    case 6:
        return 2;
    default:
        return -1;
    }
}

// Types 1 and 4 share class 0, so going from 1 to 4 is no change, while 1 to 2 is. A new type
// without class gives false, but an old one without class counts as different: 0 to 2 gives true.
bool ResultClassChanges(int oldType, int newType)
{
    const int newClass = ResultClassOf(newType);
    return newClass >= 0 && newClass != ResultClassOf(oldType);
}

void ZCalcDataSourceIdentities::RememberIdentity(int oldType, const QUuid& oldId,
                                                 const ZCalcExpression& expression)
{
    const QUuid current = expression.GetDataSourceId();
    bool usable = false;
    const int oldClass = ResultClassOf(oldType);
    if (expression.IsConstant(usable)) {
        // Only one other class is tested and the else branch takes the rest, so the call suits a
        // calculation whose class has just changed.
        if (oldClass == 1)
            StoreIdentities(current, oldId, QUuid());
        else
            StoreIdentities(current, QUuid(), oldId);
    } else if (expression.IsRange()) {
        if (oldClass == 0)
            StoreIdentities(oldId, QUuid(), current);
        else
            StoreIdentities(QUuid(), oldId, current);
    } else if (oldClass == 0)
        StoreIdentities(oldId, current, QUuid());
    else
        StoreIdentities(QUuid(), current, oldId);
}

void ZCalcDataSourceIdentities::StoreIdentities(const QUuid& immediateId, const QUuid& measurementId,
                                                const QUuid& rangeId)
{
    const std::array<const QUuid*, 3> given = {&immediateId, &measurementId, &rangeId};
    for (ZCalcDataSourceIdSet& set : mSets) {
        const std::array<QUuid*, 3> members = Members(set);
        bool matches = false;
        // Null ids must not match each other, or unrelated sets that both lack a member would be
        // merged.
        for (int i = 0; i < 3 && !matches; ++i)
            matches = !given[i]->isNull() && !members[i]->isNull() && *members[i] == *given[i];
        if (!matches)
            continue;
        // Null members of the call leave the stored ones alone: a set {A, B, none} given {none, B,
        // C} becomes {A, B, C}.
        for (int i = 0; i < 3; ++i) {
            if (!given[i]->isNull())
                *members[i] = *given[i];
        }
        return;
    }
    mSets.append({immediateId, measurementId, rangeId});
}

bool ZCalcDataSourceIdentities::FindIdentity(int oldType, int newType, const QUuid& oldId, QUuid& newId) const
{
    const int oldClass = ResultClassOf(oldType);
    const int newClass = ResultClassOf(newType);
    if (oldClass < 0 || newClass < 0 || oldId.isNull())
        return false;
    for (const ZCalcDataSourceIdSet& set : mSets) {
        const std::array<const QUuid*, 3> members = Members(set);
        if (*members[oldClass] != oldId)
            continue;
        // The first set that holds oldId decides; later sets are not tried, and newId stays
        // untouched whenever the answer is false.
        if (members[newClass]->isNull())
            return false;
        newId = *members[newClass];
        return true;
    }
    return false;
}
