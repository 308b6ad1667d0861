#pragma once

// A program's own time, read from its trace, whose lines carry the
// milliseconds since the process was created: from its first line to its
// last, it leaves out the start and end of the process, which on a loaded
// machine under Wine can take seconds longer than anything the program does.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

// Seconds from the trace's first line to its last; nothing without two.
inline std::optional<double> tracedSpan(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::optional<unsigned long> first, last;
    for (std::string line; std::getline(in, line);) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(line.c_str(), &end, 10);
        if (end != line.c_str() && std::string(end).rfind(" ms  ", 0) == 0) {
            first = first ? first : ms;
            last = ms;
        }
    }
    if (!first || *last == *first) {
        return std::nullopt;
    }
    return (*last - *first) / 1000.0;
}
