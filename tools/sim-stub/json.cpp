/*
 * Builds JSON text: a JsonObject accumulates its members as already-encoded text without braces,
 * each typed setter encodes its value, and str() adds the braces.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string jsonString(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Six characters and the terminating zero.
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::member(std::string_view name, std::string_view encodedValue) {
    if (!members.empty()) {
        members += ',';
    }
    members += jsonString(name);
    members += ':';
    members += encodedValue;
    return *this;
}

JsonObject& JsonObject::text(std::string_view name, std::string_view value) {
    return member(name, jsonString(value));
}

JsonObject& JsonObject::number(std::string_view name, std::uint64_t value) {
    return member(name, std::to_string(value));
}

JsonObject& JsonObject::real(std::string_view name, float value) {
    // JSON has no infinities and no NaN; they are shown as text.
    if (!std::isfinite(value)) {
        return member(name, jsonString(std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf"));
    }
    char digits[32];
    // to_chars without a format writes the shortest text that reads back to the same float; 32
    // characters is more than any float needs.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return member(name, std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

JsonObject& JsonObject::hex32(std::string_view name, std::uint32_t value) {
    char digits[11];
    std::snprintf(digits, sizeof digits, "0x%08X", static_cast<unsigned>(value));
    return member(name, jsonString(digits));
}

JsonObject& JsonObject::object(std::string_view name, const JsonObject& value) {
    return member(name, value.str());
}

JsonObject& JsonObject::append(const JsonObject& other) {
    // No comma when either side is empty, so appending to or from an empty object still gives
    // valid JSON.
    if (!members.empty() && !other.members.empty()) {
        members += ',';
    }
    members += other.members;
    return *this;
}
