#include "core/page/RaiseEngineEvent.h"

#include "core/page/IJavascriptSink.h"
#include "core/page/JavascriptText.h"

QString EngineEventScript(const QString& sourceId, const QString& eventName, const QString& parameterText)
{
    return QStringLiteral("(new EventManager()).Raise('%1','%2',{%3});")
        .arg(JsEscape(sourceId), JsEscape(eventName), parameterText);
}

void RaiseEngineEvent(const QString& sourceId, const QString& eventName, const QString& parameterText)
{
    EvaluateInPage(EngineEventScript(sourceId, eventName, parameterText));
}
