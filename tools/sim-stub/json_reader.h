// Reads back one line the stand-in wrote: a JSON object whose members are
// texts, numbers or objects. A replay needs no more of JSON than that.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct JsonValue {
    enum class Kind { Text, Number, Object };
    Kind kind = Kind::Text;
    // Text: its bytes, escapes undone (\u00XX as the byte XX); Number: as
    // written; Object: empty, as nothing reads inside one.
    std::string text;
};

using JsonMembers = std::map<std::string, JsonValue, std::less<>>;

// The object's members; nothing, with what is wrong and where, when the text
// is anything but one object.
std::optional<JsonMembers> parseJsonObject(std::string_view text, std::string& error);
