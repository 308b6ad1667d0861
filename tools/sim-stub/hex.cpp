/*
 * Converts between bytes and text of hexadecimal digits, the high digit of each byte first.
 */
#include "hex.h"

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string toHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        // High four bits first: byte 0x3C gives "3" then "C".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

Result<Bytes> fromHex(std::string_view text) {
    Bytes bytes;
    // high holds the first digit of a byte until its second arrives, and is -1 meanwhile; spaces
    // are skipped at any point, so "A B" still gives the single byte 0xAB.
    int high = -1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == ' ') {
            continue;
        }
        const int value = hexDigitValue(text[at]);
        if (value < 0) {
            // Columns count from 1 and include the spaces.
            return Failure{"no hexadecimal digit at column " + std::to_string(at + 1)};
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        return Failure{"an odd number of hexadecimal digits"};
    }
    return bytes;
}
