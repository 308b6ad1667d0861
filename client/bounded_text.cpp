#include "bounded_text.h"

#include <cstdio>
#include <cstring>

Outcome boundedCopy(char* field, std::size_t size, const char* text) {
    if (size == 0) {
        return Outcome::InvalidArgument;
    }
    const std::size_t length = strnlen(text, size);
    if (length < size) {
        std::memcpy(field, text, length + 1);
        return Outcome::Success;
    }
    std::memcpy(field, text, size - 1);
    field[size - 1] = '\0';
    return Outcome::TextTooLong;
}

Outcome boundedFormat(char* field, std::size_t size, const char* format, ...) {
    if (size == 0 || size > 0x7FFFFFFF) {
        return Outcome::InvalidArgument;
    }
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(field, size, format, arguments);
    va_end(arguments);
    // Runtimes differ in what they leave behind on truncation or error; the
    // terminator at the end is ours either way.
    if (length < 0 || static_cast<std::size_t>(length) >= size) {
        field[size - 1] = '\0';
        return Outcome::TextTooLong;
    }
    return Outcome::Success;
}
