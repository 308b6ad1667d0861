// Wire bytes as the tests write and expect them: little-endian words, the
// blocks of requests and messages, text fields and hex. Nothing here needs
// Windows, so the Windows tests and the native ones share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// One little-endian 32-bit word.
inline Bytes u32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The little-endian word at `offset`.
inline std::uint32_t read32(const std::uint8_t* bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// One that would run past the end throws, which fails the test that asked
// instead of reading what is not there.
inline std::uint32_t read32(const Bytes& bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        throw std::out_of_range("a word at " + std::to_string(offset) + " of " + std::to_string(bytes.size()) +
                                " bytes");
    }
    return read32(bytes.data(), offset);
}

// A zero-filled field of the given width holding the text.
inline Bytes field(const std::string& text, std::size_t width) {
    Bytes bytes(width, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), width));
    return bytes;
}

// `size` bytes of `fill` led by their size: what a framer cuts, whatever the
// rest holds. Never shorter than the size word itself.
inline Bytes sizedBlock(std::uint32_t size, std::uint8_t fill) {
    Bytes bytes(std::max<std::uint32_t>(size, 4), fill);
    std::memcpy(bytes.data(), u32(size).data(), 4);
    return bytes;
}

// A message as a simulator writes it: size, version 4, id, then `fill`; the
// header is cut short where the size is below 12.
inline Bytes message(std::uint32_t size, std::uint32_t id, std::uint8_t fill = 0) {
    Bytes bytes = u32(size) + u32(4) + u32(id);
    bytes.resize(std::max<std::size_t>(size, 12), fill);
    bytes.resize(size);
    return bytes;
}

// Requests as a client writes them: RequestHeader (size, version 11, type,
// send id), then the body.
inline Bytes header(std::uint32_t size, std::uint32_t type, std::uint32_t sendId) {
    return u32(size) + u32(11) + u32(type) + u32(sendId);
}

inline Bytes openRequest() {
    return header(16 + 256 + 4 + 4 + 16, 0xF0000001, 1) + field("Tarvik", 256) + u32(0) + u32(0x50334400) + u32(1) +
           u32(4) + u32(0) + u32(0);
}

inline Bytes subscribeRequest(std::uint32_t sendId, std::uint32_t eventId, const std::string& name) {
    return header(16 + 4 + 256, 0xF0000017, sendId) + u32(eventId) + field(name, 256);
}

inline Bytes loadRequest(std::uint32_t type, std::uint32_t sendId, const std::string& path) {
    return header(16 + 260, type, sendId) + field(path, 260);
}

// A text request whose text is `text` byte for byte: a terminator, where one
// is wanted, is part of it.
inline Bytes textRequest(std::uint32_t sendId, float seconds, const std::string& text) {
    std::uint32_t secondsBits;
    std::memcpy(&secondsBits, &seconds, sizeof secondsBits);
    const auto n = static_cast<std::uint32_t>(text.size());
    return header(32 + n, 0xF0000040, sendId) + u32(0x101) + u32(secondsBits) + u32(0) + u32(n) +
           Bytes(text.begin(), text.end());
}

// Bytes from hex digits, spaces allowed between them.
inline Bytes hexBytes(const std::string& hex) {
    Bytes bytes;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string hexOf(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}
