/*
 * Fixtures for tests that look into a bundle's state: a concrete bundle that opens up inherited
 * members, and a repository fixture that fills measurements and builds bundles over them. A test
 * makes data sets, turns each into a token through its measurement's id, and hands the list over
 * to get a bundle with one added input per set. The XML helpers work on a document the caller
 * supplies, so the returned element belongs to a tree the test holds.
 */
#pragma once

#include "core/xml/OutsideXml.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDataBundle.h"
#include "data/bundles/ZRecoverableDataListener.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sets/ZDataSet.h"

#include <QDomDocument>
#include <QUuid>

#include <memory>
#include <vector>

namespace BundleState {

class Owner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return QStringLiteral("Test"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

// The base bundle with the few members the tests set or read.
class TestBundle : public ZDataBundle
{
public:
    using ZDataBundle::ZDataBundle;
    ~TestBundle() override
    {
        // Each pass relies on RemoveListener taking the last entry out of mListeners, otherwise
        // the loop would not end. It runs here, before the base destructor starts.
        while (!mListeners.empty()) {
            RemoveListener(mListeners.back());
        }
    }
    int32_t GetBundleType() const override { return 0; }
    int32_t AllInputTrackingMode() const { return mAllInputTrackingMode; }
    void SetAllInputTrackingModeValue(int32_t mode) { mAllInputTrackingMode = mode; }
    void SetModes(int32_t alignment, int32_t generic, int32_t burst)
    {
        // The modes are written straight to the members, so a test can set up a combination
        // without running any other bundle code.
        mAlignmentMode = alignment;
        mGenericTokenMode = generic;
        mBurstMode = burst;
    }
    size_t ListenerCount() const { return mListeners.size(); }
    // Until the bundle's own input notifications land: what they do on a deletion. (Both go once they do.)
    void OnInputDataSetDeleted(ZDataInput& input, ZData::ZDataSetDeletedEventArgs& args) override
    {
        // The listener is made first, while the input still has its old connection; the next call
        // changes that. The source is kept here and only the data set id becomes null.
        CreateRecoveryListener(ZRecoverableDataListener::DataSet, input, args);
        SetInputDataSource(&input, input.GetDataSource(), QUuid(), true, false, false, 0);
    }
    void OnInputDataSourceDeleted(ZDataInput& input, ZData::ZDataSourceDeletedEventArgs& args) override
    {
        CreateRecoveryListener(ZRecoverableDataListener::DataSource, input, args);
        // With the source itself deleted, the input gets a null source as well as a null data set
        // id.
        SetInputDataSource(&input, nullptr, QUuid(), true, false, false, 0);
    }
};

// A repository with measurements of one run each, and bundles over them.
class BundleStateTest : public RepositoryTest
{
protected:
    // A measurement in the repository with one run of (index, value) points.
    ZDataSet* AddSeries(const std::vector<double>& values)
    {
        auto* source = new ZSenseAndControlMeasurement(QUuid::createUuid(), 1, 1, 1);
        mRepository->AddDataSource(source->GetDataSourceInterface());
        const QUuid id = QUuid::createUuid();
        source->CreateDataSetWithStorages(1, 1, id, QStringLiteral("Run"), 1, false,
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                          ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
        ZDataSet* dataSet = source->GetDataSet(id);
        for (size_t i = 0; i < values.size(); ++i) {
            // The index is the position in the list: {5, 6} is stored as (0, 5) and (1, 6). EXPECT
            // is used because ASSERT cannot return from a function with a result.
            EXPECT_EQ(dataSet->AppendValue(ZStoredValue(double(i)), ZStoredValue(values[i])), 0u);
        }
        return dataSet;
    }
    static ZDataToken TokenOf(ZDataSet* dataSet)
    {
        return ZDataToken(dataSet->GetDataMeasurement()->GetEUID(), dataSet->GetDataSetID(), 1013,
                          UnitCode::None);
    }
    std::unique_ptr<TestBundle> MakeBundle(const std::vector<ZDataSet*>& dataSets)
    {
        auto bundle = std::make_unique<TestBundle>(&mOwner);
        for (ZDataSet* dataSet : dataSets) {
            bundle->AddInput(TokenOf(dataSet));
        }
        return bundle;
    }
    // A bundle element as an experiment file holds it.
    static QDomElement Parse(const QString& text, QDomDocument& document)
    {
        EXPECT_TRUE(ReadOutsideXml(text.toUtf8(), document)) << text.toStdString();
        return document.documentElement();
    }
    static QDomElement SaveOf(ZDataBundle& bundle, QDomDocument& document)
    {
        QDomElement element = document.createElement(QStringLiteral("Bundle"));
        document.appendChild(element);
        EXPECT_TRUE(bundle.Save(element));
        return element;
    }

    // Bundles keep to this owner by address, so it lives in the fixture and outlasts those held by
    // a test body.
    Owner mOwner;
};

} // namespace BundleState
