#include "handlers/session/LocaleHandler.h"

#include "core/strings/ZLocalizedStrings.h"
#include "handlers/UnlistedMethods.h"
#include "platform/locale/ZSystemLocale.h"

namespace {

// "defLangCode" may come along; it does not change the answer.
void GetDefaultLanguageCodes(RequestContext& c)
{
    ZSystemLocale::LanguagePair language{9, 1};
    ZSystemLocale::GetInstance()->GetUserUILanguage(language);
    c.response.result = {{"primaryLanguageId", language.first}, {"subLanguageId", language.second}};
    ZLocalizedStrings::DestroyInstance();
}

const RequestMethodEntry kMethods[] = {
    {"getDefaultLanguageCodes", &GetDefaultLanguageCodes},
};

// The dictionary is loaded for the request and dropped before the reply, whatever the method; a
// reader on another thread keeps the content it holds until its lookup ends. A method the object
// does not have is answered null without the unsupported trace.
bool Preamble(RequestContext& c)
{
    ZLocalizedStrings::GetInstance();
    if (ListsMethod(LocaleHandler::Methods(), c.request.method)) {
        return true;
    }
    ZLocalizedStrings::DestroyInstance();
    return false;
}

} // namespace

const RequestMethodTable& LocaleHandler::Methods()
{
    static const RequestMethodTable table{"LocaleHandler", kMethods, std::size(kMethods), &Preamble};
    return table;
}

void LocaleHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
