// Bytes as hexadecimal text and back: how the log shows what crossed the wire
// and how the command line gives the raw bytes of a fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Two upper-case digits a byte, nothing between them.
std::string toHex(const std::uint8_t* bytes, std::size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

// Digits of either case; spaces between them are ignored so that a long
// sequence can be written in groups. Nothing for an odd number of digits or
// any other character.
std::optional<Bytes> fromHex(const std::string& text);
