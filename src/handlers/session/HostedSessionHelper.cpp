#include "handlers/session/HostedSessionHelper.h"

#include "core/events/ZDelegate.h"
#include "core/ids/Base64.h"
#include "core/page/RaiseEngineEvent.h"
#include "core/xml/XmlAttributes.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>

#include <cstdlib>

HostedSessionHelper* HostedSessionHelper::GetInstance()
{
    static HostedSessionHelper instance;
    return &instance;
}

void HostedSessionHelper::StartHosting(const std::string& sessionId, const std::string& hostUserId)
{
    if (mHosting) {
        return;
    }
    mSessionId = sessionId;
    mHostUserId = hostUserId;
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorAnnounced.AddHandler(MakeDelegate(this, &HostedSessionHelper::OnSensorAnnounced));
    }
    mHosting = true;
}

void HostedSessionHelper::StopHosting()
{
    if (!mHosting) {
        return;
    }
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorAnnounced.RemoveHandler(MakeDelegate(this, &HostedSessionHelper::OnSensorAnnounced));
    }
    mHosting = false;
}

void HostedSessionHelper::OnSensorAnnounced(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    const bool written = args.mSensor->Save(element);
    document.appendChild(element);
    ViewModelHandler* viewModels = ViewModelHandler::GetInstance();
    if (!written || viewModels == nullptr) {
        return;
    }
    // The page's parser is a strict one.
    const QByteArray xml = StorableXmlText(document.toString(1)).toUtf8();
    const auto size = static_cast<uint32_t>(xml.size());
    char* encoded = Base64AllocEncodeBuffer(size);
    if (encoded == nullptr) {
        return;
    }
    Base64Encode(reinterpret_cast<const uint8_t*>(xml.constData()), size, encoded);
    // Base64 needs no escaping inside the script's string literal.
    const QString parameters =
        QStringLiteral("%1:\"%2\"").arg(QStringLiteral("sensorXml64"), QLatin1String(encoded));
    std::free(encoded);
    const QString message =
        QStringLiteral("methodName:\"%1\", params:{%2}").arg(QStringLiteral("sensorAdded"), parameters);
    RaiseEngineEvent(viewModels->GetExperimentControlViewModelID().toString(),
                     QStringLiteral("HostSensorAdded"), message);
}
