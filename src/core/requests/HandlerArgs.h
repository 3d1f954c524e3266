#pragma once

#include <string>

// A finished reply on its way back to the dispatcher: the reply object as UTF-8 JSON text and the
// id of the request it answers.
struct HandlerArgs
{
    std::string replyText;
    std::string responseId;
};
