// Reads back one line the stand-in wrote: a JSON object whose members are
// texts, numbers or objects. A replay needs no more of JSON than that. Free of
// Windows, so that test programs of either kind can read the stand-in's log
// with it too.
#pragma once

#include "failure.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct JsonValue;
using JsonMembers = std::map<std::string, JsonValue, std::less<>>;

struct JsonValue {
    enum class Kind { Text, Number, Object };
    Kind kind = Kind::Text;
    // Text: its bytes, escapes undone (\u00XX as the byte XX); Number: as
    // written; Object: empty.
    std::string text;
    // Object: its members ("listening" holds where the stand-in listens).
    std::shared_ptr<const JsonMembers> members;
};

// The stand-in nests one object in another at most ("listening"); a line
// nested deeper than this is refused rather than read at the cost of the
// stack.
constexpr std::size_t deepestJsonObject = 8;

// The object's members; a failure that says what is wrong and at which
// column (from 1) when the text is anything but one object.
Result<JsonMembers> parseJsonObject(std::string_view text);
