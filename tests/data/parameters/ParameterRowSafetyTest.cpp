#include "ParameterTestTools.h"

#include <QDomDocument>

namespace {

using ZData::ParameterResult;

// Reads the removed or restored run's name through the accessor while the event runs.
class RowEventReader : public ZEventHandlerHost
{
public:
    void OnRow(ZData::IDataParameterControl&, ZData::ZDataParameterRowChangedEventArgs& a)
    {
        QVariant name;
        if (a.mAccessor != nullptr && a.mAccessor->GetValue(FixedIds::kRunNameParameterID, name) == 0) {
            mNames << name.toString();
        } else {
            mNames << QStringLiteral("(none)");
        }
        mNumbers << a.mNumber;
    }
    QStringList mNames;
    QList<uint32_t> mNumbers;
};

class ParameterRowSafetyTest : public ParameterManagerTest
{
protected:
    // A run whose id has a row kept for undo ("kept") and a live row made again under the same id ("live").
    QUuid RunWithKeptAndLiveRow()
    {
        const QUuid trial = AddTrial(1);
        const QUuid run = AddRun(3, trial, QStringLiteral("kept"));
        mManager->RemoveRun(run, true);
        mManager->AddRun(run);
        mManager->SetRunParameterValue(run, FixedIds::kTrialIDParameterID, trial.toString(), true, false);
        EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kRunNumberParameterID, 3, true, false), 0);
        mManager->SetRunParameterValue(run, FixedIds::kRunNameParameterID, QStringLiteral("live"), true,
                                       false);
        mManager->RunRemoved.AddHandler(MakeDelegate(&mReader, &RowEventReader::OnRow));
        mManager->RunRestored.AddHandler(MakeDelegate(&mReader, &RowEventReader::OnRow));
        return run;
    }

    QString OpenRunParameters(const QString& groupContent, const QString& listContent = QString())
    {
        QDomDocument doc;
        const QString text = QStringLiteral("<RunParameters><RunParameterGroup>") + groupContent +
                             QStringLiteral("</RunParameterGroup><DataParameterList>") + listContent +
                             QStringLiteral("</DataParameterList></RunParameters>");
        EXPECT_TRUE(doc.setContent(text));
        mManager->Open(doc.documentElement());
        QDomDocument out;
        QDomElement root = out.createElement(QStringLiteral("RunParameters"));
        out.appendChild(root);
        mManager->Save(root);
        return out.toString();
    }

    RowEventReader mReader;
};

TEST_F(ParameterRowSafetyTest, RemovingARunWithKeptAndLiveRowsReportsTheLiveRow)
{
    // For good: the live row leaves and is reported; the kept row still comes back.
    const QUuid run = RunWithKeptAndLiveRow();
    mManager->RemoveRun(run, false);
    EXPECT_FALSE(mManager->HasRun(run));
    mManager->RestoreRun(run);
    EXPECT_EQ(mReader.mNames, (QStringList{QStringLiteral("live"), QStringLiteral("kept")}));
    EXPECT_EQ(mReader.mNumbers, (QList<uint32_t>{3, 3}));
    EXPECT_EQ(RunValue(3, FixedIds::kRunNameParameterID).toString(), QStringLiteral("kept"));
}

TEST_F(ParameterRowSafetyTest, KeepingARunWithKeptAndLiveRowsKeepsTheLiveRow)
{
    const QUuid run = RunWithKeptAndLiveRow();
    mManager->RemoveRun(run, true);
    EXPECT_FALSE(mManager->HasRun(run));
    mManager->RestoreRun(run);
    EXPECT_EQ(mReader.mNames, (QStringList{QStringLiteral("live"), QStringLiteral("live")}));
    EXPECT_EQ(RunValue(3, FixedIds::kRunNameParameterID).toString(), QStringLiteral("live"));
    EXPECT_EQ(mManager->GetRunsOfTrial(1), QVector<int32_t>{3});
}

TEST_F(ParameterRowSafetyTest, ASetWithoutAReadableIdIsSkipped)
{
    const QString run = QUuid::createUuid().toString();
    const QString number = FixedIds::kRunNumberParameterID.toString();
    const QString name = FixedIds::kRunNameParameterID.toString();
    const QString saved = OpenRunParameters(
        QStringLiteral("<RunParameterSet RunParameterID=\"not an id\"><ParameterValue ID=\"%2\" "
                       "RunNumber=\"0\"/><ParameterValue ID=\"%3\" RunName=\"ghost\"/></RunParameterSet>"
                       "<RunParameterSet RunParameterID=\"%1\"><ParameterValue ID=\"%2\" RunNumber=\"1\"/>"
                       "<ParameterValue ID=\"%3\" RunName=\"real\"/></RunParameterSet>")
            .arg(run, number, name));
    EXPECT_EQ(mManager->GetRunCount(), 1);
    EXPECT_EQ(RunValue(1, FixedIds::kRunNameParameterID).toString(), QStringLiteral("real"));
    // A run that does not exist is not found, neither by number nor by the null id a failed lookup gives.
    QVariant value;
    EXPECT_EQ(mManager->GetRunParameterValueByNumber(value, 7, FixedIds::kRunNameParameterID),
              ParameterResult::NoRow);
    EXPECT_EQ(mManager->GetRunParameterValue(value, QUuid(), FixedIds::kRunNameParameterID),
              ParameterResult::NoRow);
    EXPECT_FALSE(saved.contains(QStringLiteral("ghost")));
}

TEST_F(ParameterRowSafetyTest, TimesOutsideTheDateTimeRangeReadAsZero)
{
    struct Case
    {
        const char* text;
        qint64 seconds;
    } cases[] = {
        {"9223372036854775807", 0},
        {"-9223372036854775808", 0},
        {"9223372036854776", 0},
        {"-9223372036854776", 0},
        {"9223372036854775", Q_INT64_C(9223372036854775)},
        {"-86400", -86400},
    };
    for (const Case& c : cases) {
        ZDataParameterManager::DestroyInstance();
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
        OpenRunParameters(QStringLiteral("<RunParameterSet RunParameterID=\"%1\"><ParameterValue ID=\"%2\" "
                                         "RunNumber=\"1\"/><ParameterValue ID=\"%3\" RunStartTime=\"%4\"/>"
                                         "</RunParameterSet>")
                              .arg(QUuid::createUuid().toString(), FixedIds::kRunNumberParameterID.toString(),
                                   FixedIds::kStartTimeParameterID.toString(), QLatin1String(c.text)));
        const QDateTime start = RunValue(1, FixedIds::kStartTimeParameterID).toDateTime();
        EXPECT_TRUE(start.isValid()) << c.text;
        EXPECT_EQ(start.toSecsSinceEpoch(), c.seconds) << c.text;
    }
}

TEST_F(ParameterRowSafetyTest, ARunNumberSetToItsOwnValueIsInItsTrialOnce)
{
    const QUuid trial = AddTrial(2);
    const QUuid run = AddRun(5, trial);
    EXPECT_EQ(mManager->SetRunParameterValue(run, FixedIds::kRunNumberParameterID, 5, true, false),
              ParameterResult::Done);
    EXPECT_EQ(mManager->GetRunsOfTrial(2), QVector<int32_t>{5});
    EXPECT_EQ(mManager->GetRunCountOfTrial(2), 1);
    // The first run of the trial still takes the trial's presets.
    const QUuid mass = QUuid::createUuid();
    mManager->AddRunParameter(mass, QStringLiteral("mass"), 1);
    mManager->SetParameterPreset(mass, trial, 12.5);
    mManager->ApplyTrialPresets(5, 0, trial);
    EXPECT_EQ(RunValue(5, mass).toDouble(), 12.5);
}

TEST_F(ParameterRowSafetyTest, AParameterListedTwiceInAFileIsListedOnce)
{
    const QUuid mass = QUuid::createUuid();
    const QString definition =
        QStringLiteral("<RunParameterDefinition RunParameterID=\"%1\" RunParameterAttributes=\"1\" "
                       "RunParameterName=\"mass\"/>")
            .arg(mass.toString());
    const QString item = QStringLiteral("<DataParameterID ID=\"%1\"/>").arg(mass.toString());
    const QString saved = OpenRunParameters(definition, item + item);
    QList<QUuid> ids;
    ASSERT_EQ(mManager->GetParameterIds(ZData::ParameterGroupKind::Run, ids), ParameterResult::Done);
    EXPECT_EQ(ids.count(mass), 1);
    EXPECT_EQ(saved.count(QStringLiteral("<DataParameterID ID=\"%1\"/>").arg(mass.toString())), 1);
}

} // namespace
