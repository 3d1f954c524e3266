#include "core/strings/ZLocalizedStrings.h"

#include "core/locale/ILocaleProvider.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

const char* const kDefaultLanguageFile = "Tavik_enu.json";

// Without the file area: the strings folder under the common resource path, no stored choice.
class BuiltInFiles : public ILocalizedStringsFiles
{
public:
    std::string GetLocaleFilePath() override { return std::string(); }
    std::string GetBundleResourcesPath() override { return GetCommonResourcePath().toStdString(); }
    bool Exists(const std::string& path) override { return QFileInfo::exists(QString::fromStdString(path)); }
    std::string ReadTextFile(const std::string& path) override
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::string();
        }
        return file.readAll().toStdString();
    }
};

struct DictionaryState
{
    QMutex lock;
    ILocalizedStringsFiles* files = nullptr; // not owned
    std::shared_ptr<const ZLocalizedStrings::Members> content;
};

DictionaryState& State()
{
    static DictionaryState state;
    return state;
}

ILocalizedStringsFiles& Files(DictionaryState& state)
{
    static BuiltInFiles builtIn;
    return state.files != nullptr ? *state.files : builtIn;
}

// Collects the members of the top-level object as the parser meets them, so a syntax error keeps
// every member completed before it.
class MemberCollector : public JsonValue::json_sax_t
{
public:
    explicit MemberCollector(ZLocalizedStrings::Members& members) : mMembers(members) {}

    bool null() override { return Put(JsonValue()); }
    bool boolean(bool v) override { return Put(JsonValue(v)); }
    bool number_integer(number_integer_t v) override { return Put(JsonValue(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Put(JsonValue(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Put(JsonValue(v)); }
    bool string(string_t& v) override { return Put(JsonValue(std::move(v))); }
    bool binary(binary_t& v) override { return Put(JsonValue::binary(std::move(v))); }
    bool start_object(std::size_t) override { return Open(JsonValue::object()); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(JsonValue::array()); }
    bool end_array() override { return Close(); }
    bool key(string_t& k) override
    {
        mKeys.back() = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const JsonValue::exception& e) override
    {
        mError = e.what();
        return false;
    }

    std::string mError;

private:
    bool Open(JsonValue container)
    {
        if (mOpen.size() >= static_cast<std::size_t>(kJsonMaxDepth)) {
            mError = "nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels";
            return false;
        }
        mOpen.push_back(std::move(container));
        mKeys.emplace_back();
        return true;
    }
    bool Close()
    {
        JsonValue done = std::move(mOpen.back());
        mOpen.pop_back();
        mKeys.pop_back();
        return mOpen.empty() || Put(std::move(done));
    }
    bool Put(JsonValue value)
    {
        if (mOpen.empty()) {
            return true; // a top-level value that is not an object holds no members
        }
        JsonValue& parent = mOpen.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
        } else if (mOpen.size() == 1) {
            mMembers[mKeys.back()] = std::move(value);
        } else {
            parent[mKeys.back()] = std::move(value);
        }
        return true;
    }

    ZLocalizedStrings::Members& mMembers;
    std::vector<JsonValue> mOpen;   // containers under construction, outermost first
    std::vector<std::string> mKeys; // the pending member name of each open container
};

int TruncatedToInt(double v)
{
    const double t = std::trunc(v);
    if (t <= std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    if (t >= std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(t);
}

bool ReadChoiceObject(ILocalizedStringsFiles& files, JsonValue& choice)
{
    const std::string path = files.GetLocaleFilePath();
    if (path.empty()) {
        return false;
    }
    return !ReadJson(files.ReadTextFile(path), choice).Failed() && choice.is_object();
}

std::shared_ptr<const ZLocalizedStrings::Members> Load(ILocalizedStringsFiles& files)
{
    std::string fileName = kDefaultLanguageFile;
    JsonValue choice;
    if (ReadChoiceObject(files, choice)) {
        const auto it = choice.find("fileName");
        if (it != choice.end() && it->is_string()) {
            if (IsPlainFileName(QString::fromStdString(it->get<std::string>()))) {
                fileName = it->get<std::string>();
            } else {
                qWarning() << "Stored locale choice names no plain file:" << it->get<std::string>().c_str();
            }
        }
    }
    const std::string folder = files.GetBundleResourcesPath() + "/Strings/";
    std::string path = folder + fileName;
    if (!files.Exists(path)) {
        path = folder + kDefaultLanguageFile;
    }
    std::printf("Strings file: \"%s\"\n", path.c_str());
    std::fflush(stdout);

    std::string error;
    auto members = std::make_shared<ZLocalizedStrings::Members>(
        ZLocalizedStrings::ParseLanguageFile(files.ReadTextFile(path), error));
    if (!error.empty()) {
        qWarning().noquote() << "Error loading localized string dictionary, error:" << error.c_str();
    }
    return members;
}

} // namespace

ZLocalizedStrings::Members ZLocalizedStrings::ParseLanguageFile(const std::string& text, std::string& error)
{
    Members members;
    MemberCollector collector(members);
    JsonValue::sax_parse(text, &collector);
    error = collector.mError;
    return members;
}

void ZLocalizedStrings::InstallFiles(ILocalizedStringsFiles* files)
{
    QMutexLocker locker(&State().lock);
    State().files = files;
}

ZLocalizedStrings* ZLocalizedStrings::GetInstance()
{
    static ZLocalizedStrings instance;
    instance.Content();
    return &instance;
}

void ZLocalizedStrings::DestroyInstance()
{
    std::shared_ptr<const Members> dropped;
    {
        QMutexLocker locker(&State().lock);
        dropped.swap(State().content);
    }
    // Freed here unless a lookup still holds it; then the lookup frees it when it ends.
}

std::shared_ptr<const ZLocalizedStrings::Members> ZLocalizedStrings::Content() const
{
    DictionaryState& state = State();
    QMutexLocker locker(&state.lock);
    if (!state.content) {
        state.content = Load(Files(state));
    }
    return state.content;
}

std::string ZLocalizedStrings::GetString(int number) const
{
    char key[16];
    const auto end = std::to_chars(key, key + sizeof(key), number).ptr;
    const std::shared_ptr<const Members> content = Content();
    const auto it = content->find(std::string(key, end));
    if (it == content->end() || !it->second.is_string()) {
        return std::string();
    }
    return it->second.get<std::string>();
}

QString ZLocalizedStrings::GetQString(int number) const
{
    return QString::fromStdString(GetString(number));
}

char16_t* ZLocalizedStrings::GetWideString(int number, int capacity, char16_t* buffer) const
{
    if (buffer == nullptr || capacity <= 0) {
        return buffer;
    }
    const QString text = GetQString(number);
    const int count = std::min(text.size(), capacity - 1);
    for (int i = 0; i < count; ++i) {
        buffer[i] = text.at(i).unicode();
    }
    buffer[count] = u'\0';
    return buffer;
}

bool ZLocalizedStrings::Uses24HourClock() const
{
    const std::string flag = GetString(10);
    return !flag.empty() && (flag[0] == 'T' || flag[0] == '1');
}

bool ZLocalizedStrings::IsHebrew() const
{
    return GetString(3) == "heb";
}

void ZLocalizedStrings::GetSystemUiLanguage(int& primaryLanguageId, int& subLanguageId)
{
    const uint16_t id = GetLocaleProvider().GetUserDefaultUiLanguage();
    primaryLanguageId = id & 0x3FF;
    subLanguageId = id >> 10;
}

bool ZLocalizedStrings::ReadLocaleChoice(QString& languageId, int& languageNumber, int& subLanguageNumber)
{
    JsonValue choice;
    {
        DictionaryState& state = State();
        QMutexLocker locker(&state.lock);
        if (!ReadChoiceObject(Files(state), choice)) {
            return false;
        }
    }
    const auto number = choice.find("languageNumber");
    if (number != choice.end() && number->is_number()) {
        languageNumber = TruncatedToInt(number->get<double>());
    }
    const auto sub = choice.find("subLanguageNumber");
    if (sub != choice.end() && sub->is_number()) {
        subLanguageNumber = TruncatedToInt(sub->get<double>());
    }
    const auto id = choice.find("languageId");
    if (id == choice.end() || !id->is_string()) {
        return false;
    }
    languageId = QString::fromStdString(id->get<std::string>());
    return true;
}
