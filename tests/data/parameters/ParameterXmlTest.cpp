#include "ParameterTestTools.h"

#include <QDataStream>
#include <QDomDocument>

namespace {

using ZData::ParameterResult;

QString SaveText(ZDataParameterManager& manager)
{
    QDomDocument doc;
    QDomElement root = doc.createElement("RunParameters");
    doc.appendChild(root);
    EXPECT_TRUE(manager.Save(root));
    return doc.toString();
}

void OpenText(ZDataParameterManager& manager, const QString& text)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(text));
    manager.Open(doc.documentElement());
}

class ParameterXmlTest : public ParameterManagerTest
{
protected:
    // Saves, then opens the text in a fresh manager.
    void Reopen()
    {
        const QString text = SaveText(*mManager);
        ZDataParameterManager::DestroyInstance();
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
        OpenText(*mManager, text);
    }
};

TEST_F(ParameterXmlTest, EveryKindOfValueSurvivesARoundTrip)
{
    const QUuid mass = QUuid::createUuid(), colour = QUuid::createUuid(), height = QUuid::createUuid();
    mManager->AddRunParameter(mass, "mass", 1);
    mManager->AddRunParameter(colour, "colour", 1);
    mManager->AddTrialParameter(height, "height", 1);
    const QUuid trial = AddTrial(4, "Day 1");
    const QUuid run = AddRun(2, trial, "Cooling");
    const QDateTime before1970 = QDateTime::fromSecsSinceEpoch(-86400 * 400);
    const QDateTime after2106 = QDateTime::fromSecsSinceEpoch(Q_INT64_C(5000000000));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1765700000);
    mManager->SetRunParameterValue(run, FixedIds::kStartTimeParameterID, before1970, true, false);
    mManager->SetRunParameterValue(run, FixedIds::kStopTimeParameterID, after2106, true, false);
    mManager->SetRunParameterValue(run, FixedIds::kRecordingStartParameterID, now, true, false);
    QVariantMap rates;
    rates.insert(QUuid::createUuid().toString(), 0.1);
    rates.insert(QUuid::createUuid().toString(), 1.0 / 3.0);
    mManager->SetRunParameterValue(run, FixedIds::kRatesParameterID, rates, true, false);
    mManager->SetRunParameterValue(run, FixedIds::kModeParameterID, -3, true, false);
    mManager->SetRunParameterValue(run, FixedIds::kRunCommentParameterID, "cold <room> & \"wet\"", true,
                                   false);
    mManager->SetRunParameterValueByNumber(2, mass, 0.1 + 0.2);
    mManager->SetRunParameterValueByNumber(2, colour, QString::fromUtf8("gr\xc3\xbcn"));
    mManager->SetTrialParameterValueByNumber(4, height, 12);
    mManager->SetParameterPreset(mass, trial, 42);

    Reopen();
    EXPECT_EQ(mManager->GetRunId(2), run);
    EXPECT_EQ(mManager->GetTrialId(4), trial);
    EXPECT_EQ(RunValue(2, FixedIds::kRunNameParameterID), QVariant("Cooling"));
    EXPECT_EQ(RunValue(2, FixedIds::kStartTimeParameterID).toDateTime(), before1970);
    EXPECT_EQ(RunValue(2, FixedIds::kStopTimeParameterID).toDateTime(), after2106);
    EXPECT_EQ(RunValue(2, FixedIds::kRecordingStartParameterID).toDateTime(), now);
    EXPECT_EQ(RunValue(2, FixedIds::kRatesParameterID), QVariant(rates));
    EXPECT_EQ(RunValue(2, FixedIds::kModeParameterID), QVariant(-3));
    EXPECT_EQ(RunValue(2, FixedIds::kRunCommentParameterID), QVariant("cold <room> & \"wet\""));
    EXPECT_EQ(RunValue(2, mass).toDouble(), 0.1 + 0.2);
    EXPECT_EQ(RunValue(2, colour), QVariant(QString::fromUtf8("gr\xc3\xbcn")));
    QVariant value;
    mManager->GetTrialParameterValueByNumber(value, 4, height);
    EXPECT_EQ(value, QVariant(12));
    mManager->GetTrialParameterValueByNumber(value, 4, FixedIds::kTrialNameParameterID);
    EXPECT_EQ(value, QVariant("Day 1"));
    // Presets come back as texts.
    mManager->GetParameterPreset(mass, trial, value);
    EXPECT_EQ(value, QVariant(QString("42")));
    EXPECT_EQ(mManager->GetRunsOfTrial(4), (QVector<int32_t>{2}));

    QList<QUuid> ids;
    mManager->GetParameterIds(ZData::ParameterGroupKind::Both, ids);
    EXPECT_EQ(ids.mid(10), (QList<QUuid>{mass, colour, height}));
    QString name;
    mManager->GetParameterName(colour, name);
    EXPECT_EQ(name, "colour");
}

TEST_F(ParameterXmlTest, EmptyValuesAndRatesAreWrittenPlainly)
{
    const QUuid run = AddRun(1);
    mManager->SetRunParameterValue(run, FixedIds::kRatesParameterID, QVariantMap(), true, false);
    const QString text = SaveText(*mManager);
    EXPECT_TRUE(text.contains("RunName=\"\"")) << text.toStdString();
    Reopen();
    const QVariant rates = RunValue(1, FixedIds::kRatesParameterID);
    EXPECT_TRUE(rates.isValid());
    EXPECT_TRUE(rates.toMap().isEmpty());
}

TEST_F(ParameterXmlTest, StoredValuesThatAreNotPlainAreRefused)
{
    const QUuid mass = QUuid::createUuid();
    mManager->AddRunParameter(mass, "mass", 1);
    AddRun(1);
    mManager->SetRunParameterValueByNumber(1, mass, 2.5);
    QString text = SaveText(*mManager);

    // A list that claims four thousand million entries in a few bytes, and bytes that are no value.
    QByteArray hostile;
    QDataStream out(&hostile, QIODevice::WriteOnly);
    out << quint32(QMetaType::QVariantList) << qint8(0) << quint32(0xFFFFFFF0u);
    const QString encoded = QString::fromLatin1(hostile.toBase64());
    QByteArray stored;
    QDataStream storedStream(&stored, QIODevice::WriteOnly);
    storedStream << QVariant(2.5);
    const QString original = QString::fromLatin1(stored.toBase64());
    ASSERT_TRUE(text.contains(original));
    for (const QString& replacement : {encoded, QStringLiteral("AAAA"), QStringLiteral("!!notbase64!!")}) {
        QString broken = text;
        broken.replace(original, replacement);
        ZDataParameterManager::DestroyInstance();
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
        OpenText(*mManager, broken);
        EXPECT_TRUE(mManager->HasRunNumber(1));
        EXPECT_EQ(RunValue(1, FixedIds::kRunNumberParameterID), QVariant(1u));
    }
}

TEST_F(ParameterXmlTest, OlderLayoutsAndOddContents)
{
    const QUuid trial = AddTrial(1);
    const QUuid runA = QUuid::createUuid();
    const QString text = QString(R"(<RunParameters>
  <RunParameterGroup>
    <RunParameterDefinition RunParameterID="%1" RunParameterAttributes="0" RunParameterName="Renamed"/>
    <RunParameterDefinition RunParameterID="{11111111-2222-3333-4444-555555555555}" RunParameterAttributes="1"
        RunParameterName="spring"/>
    <RunParameterSet RunParameterID="%2">
      <ParameterValue ID="%1" RunNumber="5"/>
      <ParameterValue ID="%3" RunComment="old comment"/>
    </RunParameterSet>
    <RunParameterSet RunParameterID="%2">
      <ParameterValue ID="%1" RunNumber="6"/>
      <ParameterValue ID="{99999999-2222-3333-4444-555555555555}" Value=""/>
    </RunParameterSet>
  </RunParameterGroup>
</RunParameters>)")
                             .arg(FixedIds::kRunNumberParameterID.toString(), runA.toString(),
                                  FixedIds::kRunCommentParameterID.toString());
    OpenText(*mManager, text);

    // The later set wins; an undefined id leaves an empty entry that the next save drops.
    EXPECT_TRUE(mManager->HasRunNumber(6));
    EXPECT_FALSE(mManager->HasRunNumber(5));
    EXPECT_TRUE(SaveText(*mManager).indexOf("99999999") < 0);
    // Without trials every run joins the first trial and loses its comment.
    EXPECT_EQ(RunValue(6, FixedIds::kTrialIDParameterID).toUuid(), trial);
    EXPECT_FALSE(RunValue(6, FixedIds::kRunCommentParameterID).isValid());
    EXPECT_EQ(mManager->GetRunsOfTrial(1), (QVector<int32_t>{6}));
    // Without a parameter list the numbers are numeric again and user parameters are listed.
    uint32_t attributes = 0;
    mManager->GetParameterAttributes(FixedIds::kRunNumberParameterID, attributes);
    EXPECT_EQ(attributes, 0x500u);
    QString name;
    mManager->GetParameterName(FixedIds::kRunNumberParameterID, name);
    EXPECT_EQ(name, "!Number!");
    QList<QUuid> ids;
    mManager->GetParameterIds(ZData::ParameterGroupKind::Run, ids);
    EXPECT_EQ(ids.last(), QUuid("{11111111-2222-3333-4444-555555555555}"));
    mManager->GetParameterName(ids.last(), name);
    EXPECT_EQ(name, "spring");
}

TEST_F(ParameterXmlTest, ABrokenOrMissingElementOpensEmpty)
{
    AddRun(3);
    for (const char* text :
         {"<RunParameters/>", "<Other><RunParameterGroup RunParameterID=\"x\"/></Other>",
          "<RunParameters><RunParameterGroup><RunParameterDefinition RunParameterID=\"zz\" "
          "RunParameterAttributes=\"-1\"/><RunParameterSet/></RunParameterGroup></RunParameters>"}) {
        OpenText(*mManager, QString::fromLatin1(text));
        EXPECT_TRUE(mManager->HasRunNumber(3)) << text;
    }
    mManager->Open(QDomElement());
    EXPECT_TRUE(mManager->HasRunNumber(3));
}

} // namespace
