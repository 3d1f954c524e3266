#pragma once

#include "core/json/Json.h"

#include <functional>
#include <string>

// The settings file ".LUinfo.json" in the support folder: one JSON object of page properties,
// read whole and written back whole. Changes are made one at a time, so two writers never lose
// each other's keys, and a file that is not a JSON object is reported and never overwritten.
class ZSettingsInfoFile
{
public:
    enum class State
    {
        Read,
        Missing,
        Malformed
    };
    enum class Outcome
    {
        Written,
        Unchanged,
        Malformed,
        WriteFailed
    };

    static std::string Path();
    static State Read(JsonValue& object);
    // Starts from the file's object (empty when there is none) and writes it back when the change
    // returns true.
    static Outcome Update(const std::function<bool(JsonValue&)>& change);
};
