#pragma once

#include <QUuid>
#include <QVector>

class ZCalcExpression;

// The data sources one calculation had for each kind of result, so that a calculation that returns to
// a kind of result gets its old data source back. A null id means none.
struct ZCalcDataSourceIdSet
{
    QUuid mImmediateCalculationId;
    QUuid mCalculationMeasurementId;
    QUuid mModelRangeId;
};

// The class of a result type: 0 single value (1, 4), 1 data set (2, 5), 2 model range (3, 6); -1 none.
int ResultClassOf(int resultType);
// Whether a calculation of oldType that now has newType changed its class; a type without class
// changes nothing.
bool ResultClassChanges(int oldType, int newType);

// The remembered identities of a scope's calculations.
class ZCalcDataSourceIdentities
{
public:
    // Files the expression's identity under its current class and oldId under the class of oldType.
    void RememberIdentity(int oldType, const QUuid& oldId, const ZCalcExpression& expression);
    // The first set that shares a non-null id, member by member, takes every non-null id; else a new set.
    void StoreIdentities(const QUuid& immediateId, const QUuid& measurementId, const QUuid& rangeId);
    // The id remembered for newType beside oldId of oldType; false when none is remembered.
    bool FindIdentity(int oldType, int newType, const QUuid& oldId, QUuid& newId) const;
    const QVector<ZCalcDataSourceIdSet>& GetSets() const { return mSets; }
    void Clear() { mSets.clear(); }

private:
    QVector<ZCalcDataSourceIdSet> mSets;
};
