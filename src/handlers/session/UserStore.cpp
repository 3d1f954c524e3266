#include "handlers/session/UserStore.h"

UserStore* UserStore::GetInstance()
{
    static UserStore store; // made on first use, thread-safe; holds nothing
    return &store;
}

int32_t UserStore::GetUsers(const std::string&, std::vector<UserInfo>&) const
{
    return 0;
}

const char* UserStore::GetRoleName(int32_t role)
{
    switch (role) {
    case 1:
        return "teacher";
    case 2:
        return "admin";
    default:
        return "student";
    }
}
