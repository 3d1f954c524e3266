#include "handlers/HandlerCall.h"
#include "handlers/session/HostedSessionHelper.h"

#include "core/page/RaiseEngineEvent.h"
#include "viewmodels/ViewModelHandler.h"

#include "support/FakeHardware.h"
#include "support/RecordingSink.h"

#include <QDomDocument>
#include <QRegularExpression>

namespace {

// A sensor that describes itself with a name attribute and a child, or writes nothing.
class DescribedSensor : public FakeHardwareSensor
{
public:
    bool Save(QDomElement& element) const override
    {
        if (!mDescribes) {
            return false;
        }
        element.setAttribute(QStringLiteral("Name"), mName);
        element.appendChild(element.ownerDocument().createElement(QStringLiteral("Channel")));
        return true;
    }
    bool mDescribes = true;
};

class HostedSessionHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The view-model request object comes with the page's first view-model request.
        HandlerCall(&ViewModelHandler::HandleRequest, "ViewModelHandler").Result("noSuchMethod");
    }
    void TearDown() override
    {
        HostedSessionHelper::GetInstance()->StopHosting();
        ViewModelHandler::Destroy();
    }
    void Announce(DescribedSensor& sensor)
    {
        Halyx::SensorEventArgs args(&sensor);
        mRoot.SensorAnnounced.Raise(mRoot, args);
    }

    FakeHardwareRoot mRoot;
    RecordingSink mPage;
};

TEST_F(HostedSessionHelperTest, OnlySensorsAnnouncedWhileHostingAreDescribedOnceEach)
{
    HostedSessionHelper* helper = HostedSessionHelper::GetInstance();
    DescribedSensor sensor;
    Announce(sensor);
    EXPECT_TRUE(mPage.Take().isEmpty());

    helper->StartHosting("session-1", "host-1");
    helper->StartHosting("session-2", "host-2");
    EXPECT_TRUE(helper->IsHosting());
    Announce(sensor);
    EXPECT_EQ(mPage.Take().size(), 1);

    sensor.mDescribes = false;
    Announce(sensor);
    EXPECT_TRUE(mPage.Take().isEmpty());

    helper->StopHosting();
    sensor.mDescribes = true;
    Announce(sensor);
    EXPECT_TRUE(mPage.Take().isEmpty());

    ViewModelHandler::Destroy();
    helper->StartHosting("session-3", "host-3");
    Announce(sensor);
    EXPECT_TRUE(mPage.Take().isEmpty()) << "no view-model request object, no event";
}

TEST_F(HostedSessionHelperTest, TheEventCarriesTheSensorsXmlInBase64)
{
    HostedSessionHelper::GetInstance()->StartHosting("s", "h");
    DescribedSensor sensor;
    sensor.mName = QStringLiteral("Temp 'A' </script>");
    Announce(sensor);
    const QStringList scripts = mPage.Take();
    ASSERT_EQ(scripts.size(), 1);
    const QString source = ViewModelHandler::GetInstance()->GetExperimentControlViewModelID().toString();
    const QRegularExpression pattern(QString::fromLatin1(
        R"re(^\(new EventManager\(\)\)\.Raise\('(.*)','HostSensorAdded',\{methodName:"sensorAdded", )re"
        R"re(params:\{sensorXml64:"([A-Za-z0-9+/=]+)"\}\}\);$)re"));
    const QRegularExpressionMatch match = pattern.match(scripts.first());
    ASSERT_TRUE(match.hasMatch()) << scripts.first().toStdString();
    EXPECT_EQ(match.captured(1), source);
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QByteArray::fromBase64(match.captured(2).toLatin1())));
    const QDomElement root = document.documentElement();
    EXPECT_EQ(root.tagName(), "Sensor");
    EXPECT_EQ(root.attribute("Name"), sensor.mName);
    EXPECT_EQ(root.firstChildElement().tagName(), "Channel");
    EXPECT_TRUE(root.nextSibling().isNull());
}

} // namespace
