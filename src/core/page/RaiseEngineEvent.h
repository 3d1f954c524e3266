#pragma once

#include <QString>

// Raises a page event: has the page run "(new EventManager()).Raise('<source>','<event>',{<params>});"
// and returns at once. The source id and the event name are escaped here; the parameter text is an
// object-literal body that the caller builds with JsEscape/JsNumber for every value it inserts.
// Lives in core because the areas that raise page events sit below the request handlers.
void RaiseEngineEvent(const QString& sourceId, const QString& eventName, const QString& parameterText);

// The script that RaiseEngineEvent hands to the page.
QString EngineEventScript(const QString& sourceId, const QString& eventName, const QString& parameterText);
