#include "core/json/Json.h"

#include "core/strings/Utf8Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// Binary subtype that marks already-written JSON text.
constexpr std::uint8_t kWrittenJsonSubtype = 0x57;

// A character iterator that reports how far the parser has read, so that errors found in the
// parser's callbacks get a position in the text.
class TrackedIterator
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedIterator(const char* position, const char** furthest) : mPosition(position), mFurthest(furthest) {}
    reference operator*() const { return *mPosition; }
    TrackedIterator& operator++()
    {
        ++mPosition;
        *mFurthest = mPosition;
        return *this;
    }
    TrackedIterator operator++(int)
    {
        TrackedIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedIterator& other) const { return mPosition == other.mPosition; }
    bool operator!=(const TrackedIterator& other) const { return mPosition != other.mPosition; }

private:
    const char* mPosition;
    const char** mFurthest;
};

// Builds a JsonValue from the parser's events, one nesting level per stack entry.
class ValueBuilder
{
public:
    void Begin(JsonValue* root)
    {
        mRoot = root;
        mStack.clear();
    }
    void Scalar(JsonValue&& value) { Place(std::move(value)); }
    void Open(JsonValue&& container) { mStack.push_back(Place(std::move(container))); }
    void Close() { mStack.pop_back(); }
    void Key(std::string& key) { mKey = std::move(key); }

private:
    JsonValue* Place(JsonValue&& value)
    {
        if (mStack.empty()) {
            *mRoot = std::move(value);
            return mRoot;
        }
        JsonValue& top = *mStack.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        // A key given twice keeps its last value.
        JsonValue& slot = top[mKey];
        slot = std::move(value);
        return &slot;
    }

    JsonValue* mRoot = nullptr;
    std::vector<JsonValue*> mStack; // open containers; pointers stay valid while they are open
    std::string mKey;
};

// Receives the parser's events. Reads either one free value (no members given) or a record: an
// object whose members are listed.
class Reader
{
public:
    Reader(std::string_view text, JsonValue* root, const JsonRecordMember* members, std::size_t memberCount)
        : mText(text), mFurthest(text.data()), mRoot(root), mMembers(members), mMemberCount(memberCount)
    {
    }

    TrackedIterator Begin() { return TrackedIterator(mText.data(), &mFurthest); }
    TrackedIterator End() { return TrackedIterator(mText.data() + mText.size(), &mFurthest); }
    const JsonReadError& Error() const { return mError; }

    bool null() { return Scalar(JsonValue(nullptr)); }
    bool boolean(bool value) { return Scalar(JsonValue(value)); }
    bool number_integer(JsonValue::number_integer_t value) { return Scalar(JsonValue(value)); }
    bool number_unsigned(JsonValue::number_unsigned_t value) { return Scalar(JsonValue(value)); }
    bool number_float(JsonValue::number_float_t value, const std::string&)
    {
        return Scalar(JsonValue(value));
    }
    bool binary(JsonValue::binary_t&) { return Fail(JsonError::SyntaxError); }
    bool string(std::string& value)
    {
        if (IsRecord() && mDepth == 1 && mMember != nullptr && mMember->text != nullptr) {
            *mMember->text = std::move(value);
            return true;
        }
        return Scalar(JsonValue(std::move(value)));
    }
    bool start_object(std::size_t) { return Open(JsonValue::object()); }
    bool start_array(std::size_t) { return Open(JsonValue::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(std::string& key)
    {
        if (IsRecord() && mDepth == 1) {
            mMember = FindMember(key);
            return mMember != nullptr || Fail(JsonError::UnknownKey);
        }
        mBuilder.Key(key);
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const JsonValue::exception&)
    {
        // The parser counts the end of the text as one more character read.
        if (position > mText.size()) {
            mError = {JsonError::UnexpectedEnd, mText.size()};
        } else {
            mError = {JsonError::SyntaxError, position > 0 ? position - 1 : 0};
        }
        return false;
    }

private:
    bool IsRecord() const { return mMembers != nullptr; }

    const JsonRecordMember* FindMember(const std::string& key) const
    {
        for (std::size_t i = 0; i < mMemberCount; ++i) {
            if (mMembers[i].key == key) {
                return &mMembers[i];
            }
        }
        return nullptr;
    }

    // True when the next value starts a member of the record or the free value itself.
    bool StartsTarget(JsonError& refusal) const
    {
        if (!IsRecord()) {
            return mDepth == 0;
        }
        if (mDepth == 0) {
            refusal = JsonError::ExpectedBrace;
            return false;
        }
        if (mDepth == 1 && mMember != nullptr && mMember->text != nullptr) {
            refusal = JsonError::ExpectedQuote;
            return false;
        }
        return mDepth == 1;
    }

    bool Scalar(JsonValue&& value)
    {
        JsonError refusal = JsonError::None;
        if (StartsTarget(refusal)) {
            mBuilder.Begin(Target());
        } else if (refusal != JsonError::None) {
            return Fail(refusal);
        }
        mBuilder.Scalar(std::move(value));
        return true;
    }

    bool Open(JsonValue&& container)
    {
        if (IsRecord() && mDepth == 0) {
            if (!container.is_object()) {
                return Fail(JsonError::ExpectedBrace);
            }
            ++mDepth;
            return true;
        }
        JsonError refusal = JsonError::None;
        if (StartsTarget(refusal)) {
            mBuilder.Begin(Target());
        } else if (refusal != JsonError::None) {
            return Fail(refusal);
        }
        if (++mDepth > kJsonMaxDepth) {
            return Fail(JsonError::ExceededMaxDepth);
        }
        mBuilder.Open(std::move(container));
        return true;
    }

    bool Close()
    {
        --mDepth;
        if (!(IsRecord() && mDepth == 0)) {
            mBuilder.Close();
        }
        return true;
    }

    JsonValue* Target() const { return IsRecord() ? mMember->value : mRoot; }

    bool Fail(JsonError code)
    {
        const auto consumed = static_cast<std::size_t>(mFurthest - mText.data());
        mError = {code, consumed > 0 ? consumed - 1 : 0};
        return false;
    }

    std::string_view mText;
    const char* mFurthest; // one past the last character the parser has read
    JsonValue* mRoot;
    const JsonRecordMember* mMembers;
    std::size_t mMemberCount;
    const JsonRecordMember* mMember = nullptr; // the record member being read
    int mDepth = 0;
    ValueBuilder mBuilder;
    JsonReadError mError;
};

JsonReadError Parse(std::string_view text, Reader& reader, bool wholeText)
{
    if (text.empty()) {
        return {JsonError::NoReadInput, 0};
    }
    JsonValue::sax_parse(reader.Begin(), reader.End(), &reader, JsonValue::input_format_t::json, wholeText);
    return reader.Error();
}

template <typename Integer> void AppendInteger(Integer value, std::string& out)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes the elements between the brackets, separated by commas; stops at the first that fails.
template <typename Range, typename WriteElement>
bool WriteList(std::string& out, char open, char close, const Range& range, WriteElement&& writeElement)
{
    out += open;
    bool first = true;
    for (const auto& element : range) {
        if (!first) {
            out += ',';
        }
        first = false;
        if (!writeElement(element)) {
            return false;
        }
    }
    out += close;
    return true;
}

bool Write(const JsonValue& value, std::string& out, int depth)
{
    switch (value.type()) {
    case JsonValue::value_t::object:
        return depth < kJsonMaxDepth &&
               WriteList(out, '{', '}', value.get_ref<const JsonValue::object_t&>(), [&](const auto& member) {
                   WriteJsonString(member.first, out);
                   out += ':';
                   return Write(member.second, out, depth + 1);
               });
    case JsonValue::value_t::array:
        return depth < kJsonMaxDepth && WriteList(out, '[', ']', value, [&](const JsonValue& element) {
                   return Write(element, out, depth + 1);
               });
    case JsonValue::value_t::string:
        WriteJsonString(value.get_ref<const std::string&>(), out);
        return true;
    case JsonValue::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return true;
    case JsonValue::value_t::number_integer:
        AppendInteger(value.get<JsonValue::number_integer_t>(), out);
        return true;
    case JsonValue::value_t::number_unsigned:
        AppendInteger(value.get<JsonValue::number_unsigned_t>(), out);
        return true;
    case JsonValue::value_t::number_float:
        WriteJsonNumber(value.get<double>(), out);
        return true;
    case JsonValue::value_t::binary:
        if (IsWrittenJson(value)) {
            const JsonValue::binary_t& text = value.get_binary();
            // A large text and what follows it fit without copying the text again.
            const std::size_t needed = out.size() + text.size();
            if (needed > out.capacity()) {
                out.reserve(std::max(needed + 256, 2 * out.capacity()));
            }
            out.append(reinterpret_cast<const char*>(text.data()), text.size());
            return true;
        }
        // Never read from a text; written as the array of its bytes.
        return WriteList(out, '[', ']', value.get_binary(), [&](std::uint8_t byte) {
            AppendInteger(static_cast<unsigned>(byte), out);
            return true;
        });
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
    default:
        out += "null";
        return true;
    }
}

} // namespace

const char* JsonErrorName(JsonError error)
{
    switch (error) {
    case JsonError::None:
        return "none";
    case JsonError::NoReadInput:
        return "no_read_input";
    case JsonError::SyntaxError:
        return "syntax_error";
    case JsonError::UnexpectedEnd:
        return "unexpected_end";
    case JsonError::ExpectedBrace:
        return "expected_brace";
    case JsonError::ExpectedQuote:
        return "expected_quote";
    case JsonError::UnknownKey:
        return "unknown_key";
    case JsonError::ExceededMaxDepth:
        return "exceeded_max_depth";
    }
    return "unknown_error";
}

JsonReadError ReadJson(std::string_view text, JsonValue& value)
{
    JsonValue result;
    Reader reader(text, &result, nullptr, 0);
    JsonReadError error = Parse(text, reader, true);
    if (!error.Failed()) {
        value = std::move(result);
    }
    return error;
}

JsonReadError ReadJsonRecord(std::string_view text, std::initializer_list<JsonRecordMember> members)
{
    Reader reader(text, nullptr, members.begin(), members.size());
    return Parse(text, reader, false);
}

std::string FormatJsonError(const JsonReadError& error, std::string_view text)
{
    const std::size_t location = std::min(error.location, text.size());
    std::size_t begin = 0;
    if (location > 0) {
        const std::size_t newline = text.find_last_of("\r\n", location - 1);
        begin = newline == std::string_view::npos ? 0 : newline + 1;
    }
    std::size_t lineEnd = text.find_first_of("\r\n", location);
    if (lineEnd == std::string_view::npos) {
        lineEnd = text.size();
    }
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n') + 1;

    std::string out =
        std::to_string(line) + ":" + std::to_string(location - begin + 1) + ": " + JsonErrorName(error.code);
    if (text.empty()) {
        return out;
    }

    // A window of the line around the position, with a caret under it; the window is cut at
    // character boundaries and ill-formed bytes show as '?', so the excerpt is clean UTF-8.
    constexpr std::size_t kHalfWindow = 40;
    std::size_t from = location > begin + kHalfWindow ? location - kHalfWindow : begin;
    const std::size_t to = std::min(lineEnd, location + kHalfWindow);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (from < location && (bytes[from] & 0xC0) == 0x80) {
        ++from;
    }
    std::string excerpt;
    std::size_t caret = 0;
    for (std::size_t i = from; i < to;) {
        std::size_t length = Utf8SequenceLength(bytes + i, to - i);
        if (length == 0) {
            excerpt += '?';
            length = 1;
        } else if (length == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7F)) {
            excerpt += ' ';
        } else {
            excerpt.append(text.substr(i, length));
        }
        if (i < location) {
            ++caret;
        }
        i += length;
    }
    out += "\n   " + excerpt + "\n   " + std::string(caret, ' ') + "^";
    return out;
}

bool WriteJson(const JsonValue& value, std::string& out)
{
    const std::size_t before = out.size();
    if (!Write(value, out, 0)) {
        out.resize(before);
        return false;
    }
    return true;
}

void WriteJsonString(std::string_view text, std::string& out)
{
    static const char kHex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Room for the whole text and a little of what follows, growing geometrically: a long text is
    // not copied again when the next few bytes of the document are appended.
    const std::size_t needed = out.size() + text.size() + 2;
    if (needed > out.capacity()) {
        out.reserve(std::max(needed + 256, 2 * out.capacity()));
    }
    out += '"';
    std::size_t run = 0; // start of the bytes that are copied unchanged
    std::size_t i = 0;
    auto flush = [&](std::size_t end) { out.append(text.substr(run, end - run)); };
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
            if (length > 0) {
                i += length;
                continue;
            }
            flush(i);
            out += kReplacementCharacter;
            run = ++i;
            continue;
        }
        flush(i);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
            break;
        }
        run = ++i;
    }
    flush(i);
    out += '"';
}

void WriteJsonNumber(double value, std::string& out)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // The shortest text that reads back exactly; whole numbers come out without a fraction.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

JsonValue MakeWrittenJson(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return JsonValue::binary(JsonValue::binary_t::container_type(bytes, bytes + text.size()),
                             kWrittenJsonSubtype);
}

bool IsWrittenJson(const JsonValue& value)
{
    if (!value.is_binary()) {
        return false;
    }
    const JsonValue::binary_t& binary = value.get_binary();
    return binary.has_subtype() && binary.subtype() == kWrittenJsonSubtype;
}
