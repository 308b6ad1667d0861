// Little-endian 32-bit fields, the only integers on the SimConnect wire.
#pragma once

#include <cstdint>
#include <vector>

// Byte 0 is the least significant, so the bytes 01 02 00 00 read as 0x201, that is 513.
inline std::uint32_t readU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The inverse of readU32: 513 is written as 01 02 00 00, into four bytes that the caller provides.
inline void writeU32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}
