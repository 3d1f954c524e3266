#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One user as the user list reports it; role 1 is a teacher, 2 an administrator, any other a student.
struct UserInfo
{
    std::string name;
    std::string username;
    std::string email;
    std::string profilePhotoPath;
    int32_t role = 0;
};

// Where the program's user accounts would be kept. It keeps none: every list is empty, so the user
// request has a well-defined answer, and role numbers have fixed names.
class UserStore
{
public:
    static UserStore* GetInstance();

    // The users of the session; leaves the list empty and answers 0 (success).
    int32_t GetUsers(const std::string& sessionId, std::vector<UserInfo>& users) const;
    // "teacher" for 1, "admin" for 2, "student" for any other number.
    static const char* GetRoleName(int32_t role);

private:
    UserStore() = default;
};
