/*
 * Gives each test a workbook session of its own on the running engine. SetUp moves the known
 * folders below the temporary home before the base SetUp runs, then clears the session's working
 * folder by request and looks up the manager. TearDown finishes the base first and puts the
 * standard folders back afterwards. Config goes through that manager, so it needs a SetUp that ran
 * to its end.
 */
#pragma once

#include "SensorBusEngineRequests.h"

#include "experimentfile/WorkbookTestBase.h"

#include <string>

// The running engine with the known folders below a temporary home and a fresh page session whose
// workbook was just cleared: its requests go through the dispatcher.
class WorkbookSessionFixture : public SensorBusRequestsTest
{
protected:
    explicit WorkbookSessionFixture(const char* sessionPrefix) : mSessionPrefix(sessionPrefix) {}

    void SetUp() override
    {
        ASSERT_TRUE(mHome.isValid());
        UseKnownFoldersBelow(mHome.path());
        // The counter outlives the fixture object, so a prefix "p" gives "p1", then "p2", and no
        // test meets the manager of an earlier one.
        static int next = 0;
        mSession = mSessionPrefix + std::to_string(++next);
        SensorBusRequestsTest::SetUp();
        ASSERT_EQ(Workbook("clearWorkingFolder"), true);
        mManager = FindWorkbookManagerForSession(QString::fromStdString(mSession));
        ASSERT_NE(mManager, nullptr);
    }
    void TearDown() override
    {
        SensorBusRequestsTest::TearDown();
        FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZStandardKnownFolders>());
    }

    JsonValue Workbook(const char* method, const JsonValue& params = JsonValue::object())
    {
        return Ask("WorkbookHandler", method, params, mSession.c_str());
    }
    std::string Work(const std::string& name) const { return mHome.path().toStdString() + "/work/" + name; }
    std::string Config(const std::string& name) const { return mManager->GetConfigFolder() + "/" + name; }

    QTemporaryDir mHome;
    std::string mSession;
    WorkbookManager* mManager = nullptr;

private:
    std::string mSessionPrefix;
};
