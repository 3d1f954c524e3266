#include "handlers/session/UserHandler.h"

#include "core/requests/RequestParams.h"
#include "handlers/session/UserStore.h"

#include <vector>

namespace {

void GetUserList(RequestContext& c)
{
    // Read for their checks only: the store has no paging of its own.
    RequestParams::Int(c.params, "index");
    RequestParams::Int(c.params, "count");
    std::vector<UserInfo> users;
    const int32_t code = UserStore::GetInstance()->GetUsers(c.request.sessionId, users);
    if (code != 0) {
        c.response.result = {{"error", code}};
        return;
    }
    JsonValue list = JsonValue::array();
    for (const UserInfo& user : users) {
        list.push_back({{"name", user.name},
                        {"username", user.username},
                        {"email", user.email},
                        {"profilePhotoPath", user.profilePhotoPath},
                        {"role", UserStore::GetRoleName(user.role)}});
    }
    c.response.result = {{"result", std::move(list)}};
}

const RequestMethodEntry kMethods[] = {
    {"getUserList", &GetUserList},
};

// A method the object does not have is answered null without the unsupported trace.
} // namespace

const RequestMethodTable& UserHandler::Methods()
{
    static const RequestMethodTable table{"UserHandler", kMethods, std::size(kMethods), nullptr, true, false};
    return table;
}

void UserHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
