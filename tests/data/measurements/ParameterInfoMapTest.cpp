/*
 * Checks the maps that hold the info objects of a parameter measurement, one per run or one per
 * trial, found by number or by data set id. Populate makes an info where there is a value; the map
 * then answers lookups, names the latest run, turns value notices into events of the measurement,
 * and saves and reads symbols as XML. The map owns the infos inserted into it until a final
 * removal hands one to the caller. Opening saved symbols comes after Populate, because Open makes
 * no infos of its own.
 */
#include "core/events/ZDelegate.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/MeasurementEventArgs.h"
#include "data/measurements/parameters/ZParameterInfoMaps.h"
#include "ParameterMeasurementFixture.h"

#include <QDomDocument>

#include <memory>
#include <vector>

namespace {

// Runs and trials report through the same event. Whether the arguments carry a trial info is
// recorded too, as it tells the two apart.
struct ValueNotices : ZEventHandlerHost
{
    struct Notice
    {
        int32_t group;
        uint32_t number;
        bool trialInfo;
        bool operator==(const Notice& o) const
        {
            return group == o.group && number == o.number && trialInfo == o.trialInfo;
        }
    };
    void On(ZData::IDataMeasurement&, ZData::ZDataSetSingletonValueChangedEventArgs& args)
    {
        notices.push_back({args.mDataGroup, args.mNumber, args.mTrialInfo != nullptr});
    }
    std::vector<Notice> notices;
};

class ParameterInfoMapTest : public ParameterMeasurementTest
{
protected:
    // The group number of an info is its run or trial number, so a listing can be compared as
    // plain numbers, in the order the map gives.
    static std::vector<uint32_t> Numbers(const QList<ZData::IDataInfo*>& infos)
    {
        std::vector<uint32_t> numbers;
        for (ZData::IDataInfo* info : infos) {
            numbers.push_back(static_cast<uint32_t>(info->GetDataGroupNumber()));
        }
        return numbers;
    }
    // A template, so that the run map and the trial map can both be passed.
    template <class Map> static std::vector<uint32_t> Live(const Map& map)
    {
        QList<ZData::IDataInfo*> infos;
        map.GetDataInfos(infos);
        return Numbers(infos);
    }
};

TEST_F(ParameterInfoMapTest, PopulateMakesAnInfoPerRunWithAValueOnce)
{
    ZDataParameterMeasurementRunToDataInfoMap map;
    // The false result does not mean that nothing was made: the map holds infos for runs 1 and 3
    // right after the call.
    EXPECT_FALSE(map.Populate(mRunOwner.get(), RunParameter()));
    EXPECT_EQ(Live(map), (std::vector<uint32_t>{1, 3}));
    // Runs that already have an info do not get another, so the count stays at 2.
    map.Populate(mRunOwner.get(), RunParameter());
    EXPECT_EQ(map.GetCount(), 2);

    QList<QUuid> ids;
    map.GetDataSetIDs(ids);
    EXPECT_EQ(ids, (QList<QUuid>{mRunIds[0], mRunIds[2]}));
    EXPECT_EQ(map.GetLatestNumber(), 3u);
    EXPECT_EQ(map.GetLatestDataSetID(), mRunIds[2]);
    EXPECT_NE(map.GetLatestDataRead(1), nullptr);
    // A run map answers only for data group 1. Group 2048 gives null here, and again below for
    // number 3, although run 3 has an info.
    EXPECT_EQ(map.GetLatestDataRead(2048), nullptr);
    EXPECT_NE(map.FindDataInfo(1, 3), nullptr);
    EXPECT_EQ(map.FindDataInfo(1, 2), nullptr);
    EXPECT_EQ(map.FindDataInfo(2048, 3), nullptr);
    ASSERT_NE(map.GetDataInfoByID(mRunIds[2]), nullptr);
    EXPECT_EQ(map.GetDataInfoByID(mRunIds[2])->GetNumber(), 3u);
    EXPECT_NE(map.GetDataReadByID(mRunIds[0]), nullptr);
    EXPECT_EQ(map.GetDataReadByID(QUuid::createUuid()), nullptr);

    // A run whose trial has a value of the parameter gets an info too.
    ZDataParameterMeasurementRunToDataInfoMap byTrial;
    byTrial.Populate(mRunOwner.get(), TrialParameter());
    // Run 2 is listed now, although it was missing for the run parameter.
    EXPECT_EQ(Live(byTrial), (std::vector<uint32_t>{1, 2, 3}));

    ZDataParameterMeasurementTrialNumberToInfoMap trials;
    trials.Populate(mTrialOwner.get(), TrialParameter());
    EXPECT_EQ(Live(trials), std::vector<uint32_t>{1});
    QList<ZData::ITrialInfo*> trialInfos;
    trials.GetTrialInfos(trialInfos);
    ASSERT_EQ(trialInfos.size(), 1);
    EXPECT_EQ(trialInfos[0]->GetDataSetID(), mTrialIds[0]);
    EXPECT_EQ(trials.GetLatestNumber(), 1u);
}

TEST_F(ParameterInfoMapTest, LatestRunIsAListedRunWithAnInfo)
{
    ZDataParameterMeasurementRunToDataInfoMap map;
    // An info for a run the manager does not list, and one for the monitor run, are never the latest.
    map.Insert(9, new ZRunParameterDataInfo(mRunOwner.get(), QUuid::createUuid(), 9));
    map.Insert(ZDataParameterManager::kMonitorRunNumber,
               new ZRunParameterDataInfo(mRunOwner.get(), ZDataParameterManager::kMonitorRunId,
                                         ZDataParameterManager::kMonitorRunNumber));
    // 0 and a null id stand for having no latest run, even though the map holds two infos at this
    // point.
    EXPECT_EQ(map.GetLatestNumber(), 0u);
    EXPECT_TRUE(map.GetLatestDataSetID().isNull());
    map.Populate(mRunOwner.get(), RunParameter());
    // Run 3 is the latest although the map still holds number 9, because 9 is not a run the
    // manager lists.
    EXPECT_EQ(map.GetLatestNumber(), 3u);
}

TEST_F(ParameterInfoMapTest, DeletedInfoComesBackWithItsSymbol)
{
    ZDataParameterMeasurementRunToDataInfoMap map;
    map.Populate(mRunOwner.get(), RunParameter());
    ZRunParameterDataInfo* info = map.GetDataInfoByID(mRunIds[0]);
    ASSERT_NE(info, nullptr);
    const int shape = info->GetSymbol().GetShape();

    // Neither call has anything to work on: the id is unknown, and run 3 was never taken out. The
    // map must stay as it is.
    EXPECT_EQ(map.TakeByDataSetID(QUuid::createUuid(), true), nullptr);
    EXPECT_EQ(map.Recover(3), nullptr);
    EXPECT_EQ(map.GetCount(), 2);

    // With true the info is only set aside, so the test must not free the pointer it gets. Recover
    // puts the same object back, which is how the symbol survives.
    EXPECT_EQ(map.TakeByDataSetID(mRunIds[0], true), info);
    EXPECT_FALSE(map.Contains(1));
    EXPECT_EQ(map.Recover(1), info);
    EXPECT_TRUE(map.Contains(1));
    EXPECT_EQ(info->GetSymbol().GetShape(), shape);

    // A final deletion hands the info to the caller.
    std::unique_ptr<ZData::IDataInfo> taken(map.TakeByDataSetID(mRunIds[2], false));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(Live(map), std::vector<uint32_t>{1});
    // After a final removal the map has nothing left to bring back.
    EXPECT_EQ(map.Recover(3), nullptr);

    // An info handed over for a number already held replaces the old one, which the map frees: a
    // kept one would go on listening to the manager's run names for ever.
    const int listeners = mRuns->RunNameChanged.HandlerCount();
    // The new info adds a listener and the freed one drops its own, so the total is unchanged. The
    // info held in taken lives through both counts and does not disturb them.
    EXPECT_TRUE(map.Insert(1, new ZRunParameterDataInfo(mRunOwner.get(), mRunIds[0], 1)));
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(mRuns->RunNameChanged.HandlerCount(), listeners);
}

TEST_F(ParameterInfoMapTest, ValueNoticesReachTheRunsAndTrialsWithInfos)
{
    ZDataParameterMeasurementRunToDataInfoMap runs;
    runs.Populate(mRunOwner.get(), RunParameter());
    ZDataParameterMeasurementTrialNumberToInfoMap trials;
    trials.Populate(mTrialOwner.get(), TrialParameter());
    ValueNotices notices;
    // Both measurements write to one list, so the notices appear in the order of the calls below.
    mRunOwner->GetDataMeasurement()->DataSetSingletonValueChanged.AddHandler(
        MakeDelegate(&notices, &ValueNotices::On));
    mTrialOwner->GetDataMeasurement()->DataSetSingletonValueChanged.AddHandler(
        MakeDelegate(&notices, &ValueNotices::On));

    runs.NotifyValueChanged(1, 3);
    runs.NotifyValueChanged(1, 2); // no info
    // Group 2048 names a trial, and the run map passes the notice on to the runs of that trial
    // that have an info: trial 1 gives runs 1 and 3, but not run 2.
    runs.NotifyValueChanged(2048, 1);
    // A group that is neither runs nor trials is ignored.
    runs.NotifyValueChanged(7, 1);
    trials.NotifyValueChanged(2048, 1);
    trials.NotifyValueChanged(2048, 2); // no info
    // The trial map does not react to run notices, not even for a number it holds.
    trials.NotifyValueChanged(1, 1);
    using N = ValueNotices::Notice;
    EXPECT_EQ(notices.notices,
              (std::vector<N>{{1, 3, false}, {1, 1, false}, {1, 3, false}, {2048, 1, true}}));
}

TEST_F(ParameterInfoMapTest, SymbolsSurviveSaveAndOpen)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    ZDataSymbol first;
    {
        // This map is gone after the save, so the symbol checked later has to come from the XML.
        ZDataParameterMeasurementRunToDataInfoMap map;
        map.Populate(mRunOwner.get(), RunParameter());
        first = map.GetDataInfoByID(mRunIds[0])->GetSymbol();
        // The shape is moved by 3 so that a restored symbol can be told from the one the info
        // started with.
        first.SetShape(first.GetShape() + 3);
        map.GetDataInfoByID(mRunIds[0])->SetSymbol(first);
        map.Save(element);
    }
    const QDomElement saved = element.firstChildElement(QStringLiteral("DataSetAttributes"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(QUuid(saved.attribute(QStringLiteral("DataSetID"))), mRunIds[0]);
    EXPECT_FALSE(saved.firstChildElement(QStringLiteral("DataSymbol")).isNull());
    // The entry after run 1 is run 3, because run 2 has no info to save.
    EXPECT_EQ(QUuid(saved.nextSiblingElement(QStringLiteral("DataSetAttributes"))
                        .attribute(QStringLiteral("DataSetID"))),
              mRunIds[2]);

    // Entries naming unknown runs or runs without an info are skipped; none is made.
    QDomElement stray = document.createElement(QStringLiteral("DataSetAttributes"));
    // This is run 2, which the manager knows but Populate passes over, as it has no value.
    stray.setAttribute(QStringLiteral("DataSetID"), mRunIds[1].toString());
    stray.appendChild(document.createElement(QStringLiteral("DataSymbol")));
    element.appendChild(stray);
    QDomElement malformed = document.createElement(QStringLiteral("DataSetAttributes"));
    // QUuid turns text it cannot parse into a null id, which belongs to no run.
    malformed.setAttribute(QStringLiteral("DataSetID"), QStringLiteral("not an id"));
    element.appendChild(malformed);

    ZDataParameterMeasurementRunToDataInfoMap reopened;
    // Populate has to come first, since Open only gives symbols to infos that are already in the
    // map.
    reopened.Populate(mRunOwner.get(), RunParameter());
    reopened.Open(element);
    EXPECT_EQ(Live(reopened), (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(reopened.GetDataInfoByID(mRunIds[0])->GetSymbol() != first);

    // A trial map reads only its own entries.
    ZDataParameterMeasurementTrialNumberToInfoMap trials;
    trials.Populate(mTrialOwner.get(), TrialParameter());
    // Held as a copy, because a reference would change along with the info and hide a symbol
    // wrongly overwritten by Open.
    const ZDataSymbol before = trials.GetDataInfoByID(mTrialIds[0])->GetSymbol();
    trials.Open(element);
    EXPECT_EQ(trials.GetCount(), 1);
    EXPECT_FALSE(trials.GetDataInfoByID(mTrialIds[0])->GetSymbol() != before);
}

} // namespace
