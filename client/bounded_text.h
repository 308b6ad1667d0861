// Texts into fixed fields: whatever happens, the field ends up terminated.
#pragma once

#include "results.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Copies a terminated text into a field of `size` bytes. A text that does not
// fit leaves its first size - 1 bytes and a terminator, and
// Outcome::TextTooLong; a size of 0 writes nothing and gives
// Outcome::InvalidArgument.
Outcome boundedCopy(char* field, std::size_t size, const char* text);

// printf-style formatting into a field of `size` bytes, with the same
// results as boundedCopy; a formatting error counts as a text that does not
// fit. Sizes above 0x7FFFFFFF give Outcome::InvalidArgument.
Outcome boundedFormat(char* field, std::size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
