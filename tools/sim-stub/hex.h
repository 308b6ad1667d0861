// Bytes as hexadecimal text and back: how the log shows what crossed the wire
// and how the command line gives the raw bytes of a fault.
#pragma once

#include "failure.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
// Bytes that someone else owns, such as a request still in the framer's buffer.
using ByteView = std::span<const std::uint8_t>;

// Two upper-case digits a byte, nothing between them.
std::string toHex(ByteView bytes);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);

// Digits of either case; spaces between them are ignored so that a long
// sequence can be written in groups. Fails on an odd number of digits or any
// other character.
Result<Bytes> fromHex(std::string_view text);
