// Stand-in for the real page: binds the engine's bridge object, sends requests, shows replies and
// events, and answers the engine's calls (reply delivery, engine events, close question, sleep).
"use strict";

var javascriptBridge = null;
var nextRequest = 1;

function show(listId, text) {
    var item = document.createElement("li");
    item.textContent = text;
    document.getElementById(listId).appendChild(item);
}

function sendRequest(object, method, params) {
    var request = {
        jsonrpc: "2.0",
        requestId: "page_" + (nextRequest++),
        object: object,
        method: method,
        sessionId: "page",
        params: params
    };
    javascriptBridge.sendMessage(JSON.stringify(request));
    return request.requestId;
}

// The engine hands every reply to this function.
var nativeBridge = {
    receive: function (reply) {
        show("replies", JSON.stringify(reply));
    }
};

// The engine raises its events through this class.
function EventManager() {}
EventManager.prototype.Raise = function (source, name, parameters) {
    show("events", name + " " + source + " " + JSON.stringify(parameters));
};

// Asked before the program closes: true keeps it open (the page then decides).
var viewController = {
    GetCurrentPage: function () {
        return {
            OnShutdown: function () {
                if (!document.getElementById("ask-before-closing").checked) {
                    return false;
                }
                document.getElementById("close-question").hidden = false;
                return true;
            }
        };
    }
};

var app = {
    onPause: function () { show("events", "computer going to sleep"); },
    onResume: function () { show("events", "computer awake again"); }
};

document.addEventListener("DOMContentLoaded", function () {
    document.getElementById("request-form").addEventListener("submit", function (event) {
        event.preventDefault();
        var error = document.getElementById("request-error");
        error.textContent = "";
        var params;
        try {
            params = JSON.parse(document.getElementById("params").value || "null");
        } catch (e) {
            error.textContent = "Parameters are not JSON: " + e.message;
            return;
        }
        if (!javascriptBridge) {
            error.textContent = "The bridge is not connected.";
            return;
        }
        sendRequest(document.getElementById("object").value, document.getElementById("method").value, params);
    });
    document.getElementById("close-now").addEventListener("click", function () {
        javascriptBridge.closeApp();
    });
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
        document.getElementById("bridge-state").textContent = "not available (page opened outside Lumora)";
        return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        javascriptBridge = channel.objects.javascriptBridge;
        document.getElementById("bridge-state").textContent = "connected";
        javascriptBridge.getCommandLineArguments(function (text) {
            document.getElementById("arguments").textContent = text;
        });
        javascriptBridge.log("Stand-in page ready");
    });
});
