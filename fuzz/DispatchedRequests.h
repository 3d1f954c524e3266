#pragma once

#include "core/json/Json.h"
#include "core/threads/ZCallbacks.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "shell/ThreadDispatcher.h"
#include "support/WaitFor.h"

#include <QThread>
#include <QUuid>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

// The process's dispatcher as the program drives it, with this thread as the GUI queue and the replies
// collected here. Send aborts the process unless a posted request got exactly one well-formed reply, so
// a lost or doubled reply is a finding.
class DispatchedRequests
{
public:
    void Start(_ThreadWithMessageQueueQT* (*engineWorker)())
    {
        mGui.AttachToThread(QThread::currentThread());
        ThreadDispatcher::SetEngineWorkerSource(engineWorker);
        ThreadDispatcher::CreateInstance();
        mDispatcher = ThreadDispatcher::GetInstance();
        mDispatcher->SetOutputCallback(ZCallbackOut1<std::string>(
            new ZCallbackWithOutput1<DispatchedRequests, DispatchedRequests, std::string>(
                this, &DispatchedRequests::Take)));
    }
    void Route(const QString& object, RequestFunction function)
    {
        Check(mDispatcher->SetRequestFunction(object, function));
    }

    // The reply's result; null when the envelope is nested too deep to write or the envelope reader
    // refused it (that reader has its own target).
    JsonValue Send(const JsonValue& envelope)
    {
        std::string request;
        if (!WriteJson(envelope, request)) {
            return JsonValue();
        }
        const std::size_t before = mReplies.size();
        if (mDispatcher->DispatchRequest(request) != ThreadDispatcher::kPosted) {
            return JsonValue();
        }
        Check(WaitFor(
            [this] { return mDispatcher->InFlightCount() == 0 && mDispatcher->BusyWorkerCount() == 0; },
            30000));
        Check(mReplies.size() - before == 1);
        JsonValue reply;
        Check(!ReadJson(mReplies.back(), reply).Failed());
        Check(reply.at("responseId") == envelope.at("requestId") && reply.at("jsonrpc") == "2.0");
        mReplies.clear();
        return reply.at("result");
    }
    JsonValue Send(const std::string& object, const std::string& method, const JsonValue* params)
    {
        JsonValue envelope = {{"requestId", "fz"}, {"object", object}, {"method", method}};
        if (params != nullptr) {
            envelope["params"] = *params;
        }
        return Send(envelope);
    }

    static void Check(bool condition)
    {
        if (!condition) {
            std::abort();
        }
    }

private:
    void Take(std::string text) { mReplies.push_back(std::move(text)); }

    _ThreadWithMessageQueueQT mGui;
    std::vector<std::string> mReplies;
    ThreadDispatcher* mDispatcher = nullptr;
};

// Braced ids that replies carried, so later params can name what earlier requests made: a string "@n"
// in the params stands for the n-th one. Bounded.
class RememberedIds
{
public:
    void Remember(const std::string& text)
    {
        if (text.size() == 38 && !QUuid(QString::fromStdString(text)).isNull() && mIds.size() < 64) {
            mIds.push_back(text);
        }
    }
    void RememberAll(const JsonValue& value)
    {
        if (value.is_string()) {
            Remember(value.get_ref<const std::string&>());
        } else if (value.is_structured()) {
            for (const JsonValue& item : value) {
                RememberAll(item);
            }
        }
    }
    void Use(JsonValue& value) const
    {
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (text.size() == 2 && text[0] == '@' && !mIds.empty()) {
                value = mIds[static_cast<unsigned char>(text[1]) % mIds.size()];
            }
        } else if (value.is_structured()) {
            for (JsonValue& item : value) {
                Use(item);
            }
        }
    }
    void KeepFirst(std::size_t count)
    {
        if (mIds.size() > count) {
            mIds.resize(count);
        }
    }
    std::size_t Count() const { return mIds.size(); }

private:
    std::vector<std::string> mIds;
};
