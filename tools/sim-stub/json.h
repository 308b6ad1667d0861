// One JSON object on one line: the form of everything the stand-in reports,
// so that a script reads it with any JSON parser, line by line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class JsonObject {
public:
    // Text is taken byte by byte, each byte as the code point of the same
    // number (Latin-1), so every byte of a field survives into the line and the
    // line stays valid UTF-8.
    JsonObject& text(std::string_view name, std::string_view value);
    JsonObject& number(std::string_view name, std::uint64_t value);
    JsonObject& real(std::string_view name, float value);
    // A 32-bit value as "0x" and eight upper-case hexadecimal digits.
    JsonObject& hex32(std::string_view name, std::uint32_t value);
    JsonObject& object(std::string_view name, const JsonObject& value);
    // The other object's members after this one's.
    JsonObject& append(const JsonObject& other);

    std::string str() const { return "{" + members + "}"; }

private:
    JsonObject& member(std::string_view name, std::string_view encodedValue);
    std::string members;
};

std::string jsonString(std::string_view value);
