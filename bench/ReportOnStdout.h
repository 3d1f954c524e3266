#pragma once

// Standard output kept for the benchmark's report alone: the program's own lines (printf to standard
// output) go to standard error instead, so --benchmark_format=json gives valid JSON on standard output.
#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

class ReportOnStdout
{
public:
    // Made first in main, before anything of the program runs; `argc` and `argv` then name this object's
    // arguments, which switch colours off when the report does not go to a terminal.
    ReportOnStdout(int& argc, char**& argv)
    {
        std::fflush(stdout);
        std::cout.flush();
        const int report = dup(STDOUT_FILENO);
        if (report < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            return;
        }
        mBuffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(report, std::ios::out);
        mOriginal = std::cout.rdbuf(mBuffer.get());
        for (int i = 0; i < argc; ++i) {
            mArguments.emplace_back(argv[i]);
        }
        // The library decides on colours from the standard output it no longer writes to.
        bool colourGiven = false;
        for (const std::string& argument : mArguments) {
            colourGiven = colourGiven || argument.rfind("--benchmark_color", 0) == 0;
        }
        if (!colourGiven && isatty(report) == 0) {
            mArguments.emplace_back("--benchmark_color=false");
        }
        for (std::string& argument : mArguments) {
            mPointers.push_back(argument.data());
        }
        mPointers.push_back(nullptr);
        argc = static_cast<int>(mArguments.size());
        argv = mPointers.data();
    }
    ~ReportOnStdout()
    {
        if (mOriginal != nullptr) {
            std::cout.flush();
            std::cout.rdbuf(mOriginal);
        }
    }
    ReportOnStdout(const ReportOnStdout&) = delete;
    ReportOnStdout& operator=(const ReportOnStdout&) = delete;

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> mBuffer;
    std::streambuf* mOriginal = nullptr;
    std::vector<std::string> mArguments;
    std::vector<char*> mPointers;
};
