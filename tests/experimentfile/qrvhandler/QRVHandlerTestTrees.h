#pragma once

#include "core/json/Json.h"
#include "experimentfile/compartment/Compartment.h"
#include "support/RawCompartmentWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Compartment trees written by hand for the page readers' tests, and the JSON they are compared with.
namespace qrv_test_trees {

using Records = std::function<void(RawCompartmentWriter&)>;

inline std::unique_ptr<Compartment> OpenTree(const QByteArray& bytes)
{
    auto compartment = std::make_unique<Compartment>();
    EXPECT_EQ(compartment->OpenFromMemory(bytes.constData(), static_cast<quint32>(bytes.size())), 0);
    return compartment;
}

inline JsonValue ParseJson(const char* text)
{
    JsonValue value;
    EXPECT_FALSE(ReadJson(text, value).Failed()) << text;
    return value;
}

// Hands use a Class reading a tree of the records; the tree lives until use returns.
template <class Class, class Use> void WithTree(const Records& records, Use use)
{
    RawCompartmentWriter writer;
    records(writer);
    auto tree = OpenTree(writer.Finish());
    Class object(tree.get());
    object.SetOwnsCompartment(false);
    use(object);
}

// The one object a reader appended to an empty array; null when it appended none or more.
template <class Append> JsonValue OnlyAppended(Append append)
{
    JsonValue items = JsonValue::array();
    append(items);
    EXPECT_EQ(items.size(), 1u);
    return items.size() == 1 ? items[0] : JsonValue();
}

} // namespace qrv_test_trees
