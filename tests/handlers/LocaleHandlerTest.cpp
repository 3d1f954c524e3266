/*
 * The language a request reports and the dictionary it drops both live in process-wide state, so
 * the tests here replace the locale provider and the common resource path and put them back in
 * TearDown. One group of tests calls the locale handler directly; the other sends requests through
 * a dispatcher while a second thread keeps reading strings. The dictionary is loaded on first use
 * and kept until its instance is destroyed, which makes a changed strings file visible only after
 * a drop.
 */
#include "HandlerCall.h"

#include "core/locale/FixedLocaleProvider.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/ZLocalizedStrings.h"
#include "handlers/session/LocaleHandler.h"
#include "handlers/session/UserHandler.h"

#include "shell/DispatchFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace localehandlertest {

// A strings folder of our own whose word for string 20617 the test can change, and an interface
// language the test chooses.
class LocaleTest
{
protected:
    // May be called repeatedly in one test. Only the first call keeps the provider it displaced;
    // later calls get back the test's own earlier provider, which is simply destroyed.
    void UseLanguage(std::uint16_t languageId)
    {
        auto provider = std::make_unique<FixedLocaleProvider>();
        provider->mUiLanguage = languageId;
        std::unique_ptr<ILocaleProvider> previous = SetLocaleProvider(std::move(provider));
        if (!mSwapped) {
            mPreviousProvider = std::move(previous);
            mSwapped = true;
        }
    }
    // The word is pasted into the JSON text unescaped, so it must hold no quote or backslash. The
    // file is closed when the function returns, so a following read sees the whole text.
    void WriteWord(const char* word)
    {
        QDir(mResources.path()).mkpath(QStringLiteral("Strings"));
        QFile strings(mResources.filePath(QStringLiteral("Strings/Tavik_enu.json")));
        ASSERT_TRUE(strings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        strings.write(QByteArray(R"({"20617": ")") + word + "\"}");
    }
    void UseOwnStrings(const char* word)
    {
        WriteWord(word);
        mPreviousResources = GetCommonResourcePath();
        SetCommonResourcePath(mResources.path());
        // A dictionary already loaded from the previous folder would otherwise go on answering;
        // after the drop, the next Word() reads the file just written.
        ZLocalizedStrings::DestroyInstance();
    }
    void Restore()
    {
        if (mSwapped) {
            SetLocaleProvider(std::move(mPreviousProvider));
        }
        // The path stays null until UseOwnStrings has run, so a test that kept the default folder
        // changes nothing here.
        if (!mPreviousResources.isNull()) {
            SetCommonResourcePath(mPreviousResources);
        }
        // Dropped last, so that the strings of the temporary folder are not served to the next
        // test.
        ZLocalizedStrings::DestroyInstance();
    }
    static std::string Word() { return ZLocalizedStrings::GetInstance()->GetString(20617); }

    QTemporaryDir mResources;
    QString mPreviousResources;
    std::unique_ptr<ILocaleProvider> mPreviousProvider;
    bool mSwapped = false;
};

class LocaleHandlerTest : public ::testing::Test, protected LocaleTest
{
protected:
    void TearDown() override { Restore(); }
    HandlerCall call{&LocaleHandler::HandleRequest, "LocaleHandler"};
};

TEST_F(LocaleHandlerTest, LanguageCodesOfTheInterfaceLanguage)
{
    // The low ten bits are the primary language and the bits above them the sublanguage: 0x0C0A
    // gives 10 and 3, 0x0804 gives 4 and 2. With a primary part of zero, as in 0x1000 and 0x0000,
    // the answer is 9 and 1.
    const struct
    {
        std::uint16_t languageId;
        int primary, sub;
    } cases[] = {
        {0x0407, 7, 1}, {0x0409, 9, 1}, {0x0804, 4, 2}, {0x0C0A, 10, 3}, {0x1000, 9, 1}, {0x0000, 9, 1},
    };
    for (const auto& c : cases) {
        UseLanguage(c.languageId);
        const JsonValue expected = {{"primaryLanguageId", c.primary}, {"subLanguageId", c.sub}};
        EXPECT_EQ(call.Result("getDefaultLanguageCodes"), expected) << c.languageId;
        EXPECT_EQ(call.Result("getDefaultLanguageCodes", {{"defLangCode", "enu"}}), expected);
        EXPECT_EQ(call.Result("getDefaultLanguageCodes", {{"defLangCode", 5}}), expected) << "no error";
    }
}

TEST_F(LocaleHandlerTest, EveryRequestDropsTheDictionarySoItIsReadAgain)
{
    UseOwnStrings("Kamera");
    EXPECT_EQ(Word(), "Kamera");
    const struct
    {
        const char* method;
        JsonValue params;
        // A discarded value marks a case whose answer is not compared, because it depends on the
        // machine's language.
        JsonValue result;
    } cases[] = {
        {"getDefaultLanguageCodes", JsonValue::object(), JsonValue::value_t::discarded},
        {"unknownMethod", JsonValue::object(), nullptr},
        {"GetDefaultLanguageCodes", {{"defLangCode", "dex"}}, nullptr},
    };
    const char* words[] = {"Camera", "Cámara", "Caméra"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        WriteWord(words[i]);
        // The file already holds the new word, yet the old one must still come back: in the first
        // round "Kamera" while the file says "Camera". Without this check the one after the
        // request would prove nothing.
        EXPECT_NE(Word(), words[i]) << "loaded once until dropped";
        testing::internal::CaptureStdout();
        const JsonValue result = call.Result(c.method, c.params);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Unsupported"), std::string::npos) << out;
        if (!c.result.is_discarded()) {
            EXPECT_EQ(result, c.result) << c.method;
        }
        EXPECT_EQ(Word(), words[i]) << c.method;
    }
    EXPECT_EQ(call.Result("getDefaultLanguageCodes", JsonValue::array()), nullptr)
        << "refused, still answered";
    EXPECT_EQ(call.Count(), std::size(cases) + 1);
}

class LocaleDispatchTest : public DispatchTest, protected LocaleTest
{
protected:
    // The dispatcher's teardown comes first; the provider and the strings folder are put back only
    // after it.
    void TearDown() override
    {
        DispatchTest::TearDown();
        Restore();
    }
};

// The dictionary is dropped by pooled locale requests while other threads read strings from it.
TEST_F(LocaleDispatchTest, RequestsTogetherWhileAnotherThreadReadsStrings)
{
    UseOwnStrings("Kamera");
    UseLanguage(0x0407);
    ASSERT_TRUE(mDispatcher->SetRequestFunction("LocaleHandler", &LocaleHandler::HandleRequest));
    ASSERT_TRUE(mDispatcher->SetRequestFunction("UserHandler", &UserHandler::HandleRequest));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // The file keeps one word throughout the test, so whatever the moment of a drop, a
            // different result counts as an error.
            wrong += Word() != "Kamera";
        }
    });
    constexpr int kRequests = 12;
    testing::internal::CaptureStdout();
    for (int i = 0; i < kRequests; ++i) {
        const std::string object = i % 3 == 2 ? "UserHandler" : "LocaleHandler";
        const std::string method =
            i % 3 == 2 ? "getUserList" : (i % 3 == 1 ? "other" : "getDefaultLanguageCodes");
        const JsonValue envelope = {{"requestId", std::to_string(i)},
                                    {"object", object},
                                    {"method", method},
                                    {"params", {{"index", 0}, {"count", 5}}}};
        ASSERT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted);
    }
    // The outcome is stored rather than asserted at once, because an assertion that returned here
    // would destroy a thread that is still joinable and end the process.
    const bool answered =
        WaitForReplies(kRequests) && WaitFor([&] { return mDispatcher->InFlightCount() == 0; });
    stop.store(true);
    reader.join();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered);
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_EQ(mOutput.texts.size(), static_cast<std::size_t>(kRequests)) << "one reply each";
    // Pooled requests may finish in a different order than they were sent, so each reply is
    // matched by its id. The remainder by three repeats the choice made when sending: 0 asks for
    // the codes, 1 for an unknown method with a null answer, 2 for the users.
    for (std::size_t i = 0; i < mOutput.texts.size(); ++i) {
        const JsonValue reply = mOutput.Parsed(i);
        const int id = std::stoi(reply["responseId"].get<std::string>());
        const JsonValue expected = id % 3 == 0
                                       ? JsonValue::parse(R"({"primaryLanguageId":7,"subLanguageId":1})")
                                   : id % 3 == 1 ? JsonValue()
                                                 : JsonValue::parse(R"({"result":[]})");
        EXPECT_EQ(reply["result"], expected) << id;
    }
}

} // namespace localehandlertest
