#pragma once

#include <QString>

// The page's script sink: takes a complete script from any thread, has the page run it on the GUI
// thread and returns at once without a result.
class IJavascriptSink
{
public:
    virtual void EvaluateJavascript(const QString& script) = 0;
    virtual ~IJavascriptSink() = default;
};

// The sink of the page shown now; null before the page exists and after it is gone.
IJavascriptSink* GetJavascriptSink();
// The page registers itself when it is made and withdraws when it dies (only if it is still the one).
void SetJavascriptSink(IJavascriptSink* sink);
void ClearJavascriptSink(IJavascriptSink* sink);
// Hands the script to the current sink while the page cannot go away; false when there is no page.
bool EvaluateInPage(const QString& script);
