/*
 * Checks a storage that holds no values and computes an answer from an expression each time it is
 * asked. A fake formula stands behind the cache: it records its inputs and returns a chosen
 * status, so the tests can see how the status becomes an error code and whether the output is left
 * empty. The other tests check that stored-value operations are refused, and that a save through a
 * segment keeps the tolerance but drops the expression pointer. The fake must outlive the caches
 * built on it, because they are given its bare address.
 */
#include "data/NeutralCalculationExpression.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSegment.h"
#include "data/storage/ZEvaluationCache.h"
#include "data/storage/ZModelRangeCache.h"

#include "StorageFixture.h"

#include <memory>
#include <vector>

namespace {

// A formula y = 2x that answers the status it is told to and notes every input it saw.
class FakeExpression : public NeutralCalculationExpression
{
public:
    // Writes `out` for Valid and SingleValue only. For the other statuses `out` keeps what it
    // held, so an output found empty afterwards was emptied by the cache, not here. An input of
    // 1.5 gives 3.0.
    int EvaluateAt(ZStoredValue x, ZStoredValue& out) override
    {
        mInputs.push_back(x.GetValue());
        if (mStatus == ZCalculationSupport::EvaluationStatus::Valid ||
            mStatus == ZCalculationSupport::EvaluationStatus::SingleValue) {
            out = 2.0 * x.GetValue();
        }
        return mStatus;
    }
    bool IsDefined() const override { return true; }

    int mStatus = ZCalculationSupport::EvaluationStatus::Valid;
    std::vector<double> mInputs;
};

TEST(EvaluationCache, EvaluatesOnlyAValidResultAndWithoutAnExpressionHasNoDataConnection)
{
    struct Case
    {
        int status;
        uint32_t code;
        bool hasValue;
    };
    const Case cases[] = {
        {ZCalculationSupport::EvaluationStatus::Valid, DataErrorCode::NoError, true},
        {ZCalculationSupport::EvaluationStatus::NoValue, DataErrorCode::InvalidValue, false},
        // The formula wrote a value, but only a valid one counts.
        {ZCalculationSupport::EvaluationStatus::SingleValue, DataErrorCode::InvalidValue, true},
        {ZCalculationSupport::EvaluationStatus::NotAtValue, DataErrorCode::InvalidValue, false},
        {ZCalculationSupport::EvaluationStatus::NotCompiled, DataErrorCode::InvalidValue, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FakeExpression expression;
        expression.mStatus = c.status;
        ZEvaluationCache cache(&expression);
        // Starts at 99.0 so that a result left over from before the call can't pass for an empty
        // one.
        ZStoredValue out(99.0);
        EXPECT_EQ(cache.EvaluateAt(ZStoredValue(1.5), out), c.code);
        EXPECT_EQ(expression.mInputs, std::vector<double>{1.5});
        EXPECT_EQ(out.IsEmpty(), !c.hasValue);
        if (c.hasValue) {
            EXPECT_EQ(out.GetValue(), 3.0);
        }
    }

    // Clone carries over neither the formula nor the tolerance: the copy has the default instead
    // of 0.5 and answers NoDataConnection, just like a cache built without an expression. The
    // empty input list at the end proves that the clone never reached the formula.
    FakeExpression expression;
    ZEvaluationCache cache(&expression);
    cache.SetEpsilon(0.5);
    std::unique_ptr<IDataStorage> clone(cache.Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetEpsilon(), ZEvaluationCache::kDefaultEpsilon);
    ZEvaluationCache bare;
    for (IDataStorage* storage : {clone.get(), static_cast<IDataStorage*>(&bare)}) {
        ZStoredValue out(99.0);
        EXPECT_EQ(storage->EvaluateAt(ZStoredValue(1.0), out), DataErrorCode::NoDataConnection);
        EXPECT_TRUE(out.IsEmpty());
    }
    EXPECT_TRUE(expression.mInputs.empty());
}

TEST(EvaluationCache, HoldsNoValuesAndFindsNoIndexes)
{
    ZEvaluationCache cache;
    EXPECT_EQ(cache.GetStorageType(), StorageKind::Evaluation);
    EXPECT_TRUE(cache.IsComputed());
    EXPECT_EQ(cache.GetCount(), 0u);
    // Setting a count has no effect, because there are no records to count.
    cache.SetValueCount(10);
    EXPECT_EQ(cache.GetCount(), 0u);
    ZStoredValue value(1.0);
    EXPECT_EQ(cache.GetValue(0, value), DataErrorCode::InvalidOperation);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(cache.AppendValue(ZStoredValue(1.0)), DataErrorCode::InvalidOperation);
    EXPECT_EQ(cache.ReplaceValue(0, ZStoredValue(1.0)), DataErrorCode::InvalidOperation);
    std::vector<ExclusionRecoveryRecord> changes;
    EXPECT_EQ(cache.Exclude(0, 1, changes), DataErrorCode::InvalidOperation);
    // Searches answer "no index", never an error code that would read as one.
    bool found = true;
    EXPECT_EQ(cache.FindSortedPosition(ZStoredValue(1.0), found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(cache.FindNearestIndex(ZStoredValue(1.0), true, false), -1);
    EXPECT_EQ(cache.FindValue(ZStoredValue(1.0)), -1);
}

class EvaluationCacheFiles : public StorageTest
{
};

TEST_F(EvaluationCacheFiles, ASegmentReopensItsEvaluationCacheWithTheEpsilonAndWithoutAnExpression)
{
    // Declared before the segment so that it is destroyed after it; the cache inside the segment
    // refers to it by pointer.
    FakeExpression expression;
    auto* evaluation = new ZEvaluationCache(&expression);
    evaluation->SetEpsilon(0.25);
    ZDataSegment segment(evaluation, ZDataRepository::CreateModelRangeCache(0.0, 10.0, 1), nullptr);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("DataSegmentElement"));
    doc.appendChild(element);
    ASSERT_TRUE(segment.Save(element));

    ZDataSegment reopened(nullptr, nullptr, nullptr);
    reopened.Open(element);
    auto* back = dynamic_cast<ZEvaluationCache*>(reopened.GetDependentStorage());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetEpsilon(), 0.25);
    // A pointer can't be written to the document, so whoever reopens the segment has to supply an
    // expression again before evaluating.
    EXPECT_EQ(back->GetExpression(), nullptr);

    // An empty storage like it evaluates the same formula.
    std::unique_ptr<IDataStorage> like(ZDataRepository::CreateStorageLike(evaluation));
    ASSERT_NE(like, nullptr);
    ZStoredValue out;
    EXPECT_EQ(like->EvaluateAt(ZStoredValue(2.0), out), DataErrorCode::NoError);
    EXPECT_EQ(out.GetValue(), 4.0);
    EXPECT_EQ(like->GetEpsilon(), 0.25);

    struct Case
    {
        QString epsilon;
        double expected;
    };
    const Case cases[] = {
        {QString(), ZEvaluationCache::kOpenedEpsilon},
        {QStringLiteral("1e-3"), 1e-3},
        {QStringLiteral("abc"), ZEvaluationCache::kOpenedEpsilon},
        {QStringLiteral("inf"), ZEvaluationCache::kOpenedEpsilon},
    };
    // "inf" parses as a double, so a successful parse is not enough: the value must also be finite
    // to replace the opening default.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epsilon.toStdString());
        QDomElement e = doc.createElement(QStringLiteral("Storage"));
        // A null string means the attribute is absent, which is a different case from text that
        // can't be read.
        if (!c.epsilon.isNull()) {
            e.setAttribute(QStringLiteral("CacheEpsilon"), c.epsilon);
        }
        ZEvaluationCache opened;
        EXPECT_TRUE(opened.Open(e));
        EXPECT_EQ(opened.GetEpsilon(), c.expected);
    }
}

} // namespace
