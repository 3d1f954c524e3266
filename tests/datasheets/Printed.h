#pragma once

#include <gtest/gtest.h>

#include <string>

// What a call printed to standard output.
template <typename Call> std::string Printed(Call call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}
