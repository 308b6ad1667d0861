/*
 * Parses one line by recursive descent over a string_view: object() reads members, value() chooses
 * a kind by the first character, string() undoes escapes, and position is the single cursor all of
 * them advance. Each nested object adds one to depth, which is checked before that object is read.
 * parseJsonObject reads one object from depth 1 and then allows only spaces or tabs after it.
 */
#include "json_reader.h"

#include "hex.h"

namespace {

// Each step fails at the first thing it cannot take, and the failure goes up
// unchanged: what the reader met first is what is wrong with the line.
class Reader {
public:
    explicit Reader(std::string_view text) : source(text) {}

    Result<JsonMembers> object(std::size_t depth) {
        JsonMembers members;
        // depth starts at 1 for the outer object, so with deepestJsonObject 8 a ninth level fails
        // before its brace is read.
        if (depth > deepestJsonObject) {
            return failAt("objects nested deeper than " + std::to_string(deepestJsonObject));
        }
        if (!take('{')) {
            return fail("an object");
        }
        skipSpace();
        // Spaces after the brace are skipped first, so "{ }" also gives no members.
        if (take('}')) {
            return members;
        }
        for (;;) {
            skipSpace();
            Result<std::string> name = string();
            if (!name) {
                return name.failure();
            }
            skipSpace();
            if (!take(':')) {
                return fail("a member's name and a colon");
            }
            skipSpace();
            Result<JsonValue> value = this->value(depth);
            if (!value) {
                return value.failure();
            }
            // A repeated name keeps its last value.
            members[*name] = std::move(*value);
            skipSpace();
            if (take('}')) {
                return members;
            }
            if (!take(',')) {
                return fail("a comma or the object's end");
            }
        }
    }

    bool atEnd() {
        skipSpace();
        return position == source.size();
    }
    std::size_t at() const { return position; }

private:
    Failure fail(const std::string& expected) const { return failAt("expected " + expected); }

    Failure failAt(const std::string& what) const {
        return Failure{what + " at column " + std::to_string(position + 1)};
    }

    bool take(char c) {
        if (position < source.size() && source[position] == c) {
            ++position;
            return true;
        }
        return false;
    }

    void skipSpace() {
        // Only spaces and tabs are skipped; any other whitespace is an error.
        while (position < source.size() && (source[position] == ' ' || source[position] == '\t')) {
            ++position;
        }
    }

    Result<JsonValue> value(std::size_t depth) {
        if (position < source.size() && source[position] == '"') {
            Result<std::string> text = string();
            if (!text) {
                return text.failure();
            }
            return JsonValue{JsonValue::Kind::Text, std::move(*text), nullptr};
        }
        if (position < source.size() && source[position] == '{') {
            Result<JsonMembers> inner = object(depth + 1);
            if (!inner) {
                return inner.failure();
            }
            return JsonValue{JsonValue::Kind::Object, {}, std::make_shared<const JsonMembers>(std::move(*inner))};
        }
        // Anything else is taken as a number: the longest run of sign, point, exponent and digit
        // characters, kept as written for the caller to convert. Words such as true or null match
        // none of these characters and fail.
        const std::size_t start = position;
        while (position < source.size() &&
               std::string_view("-+.eE0123456789").find(source[position]) != std::string_view::npos) {
            ++position;
        }
        if (position == start) {
            return fail("a text, a number or an object");
        }
        return JsonValue{JsonValue::Kind::Number, std::string(source.substr(start, position - start)), nullptr};
    }

    Result<std::string> string() {
        if (!take('"')) {
            return fail("a text in quotes");
        }
        std::string out;
        while (position < source.size() && source[position] != '"') {
            const char c = source[position++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the line's last character ends the loop, and the missing closing
            // quote then fails.
            if (position == source.size()) {
                break;
            }
            const char escaped = source[position++];
            switch (escaped) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                // The stand-in writes each byte of a text as the code point
                // of the same number; nothing it writes goes above U+00FF.
                unsigned code = 0;
                bool digits = position + 4 <= source.size();
                for (std::size_t i = 0; digits && i < 4; ++i) {
                    const int digit = hexDigitValue(source[position + i]);
                    digits = digit >= 0;
                    code = code << 4 | static_cast<unsigned>(digit);
                }
                if (!digits || code > 0xFF) {
                    return fail("\\u and four hexadecimal digits up to 00FF");
                }
                out += static_cast<char>(code);
                position += 4;
                break;
            }
            default: out += escaped; break;
            }
        }
        if (!take('"')) {
            return fail("the text's closing quote");
        }
        return out;
    }

    std::string_view source;
    std::size_t position = 0;
};

}  // namespace

Result<JsonMembers> parseJsonObject(std::string_view text) {
    Reader reader(text);
    Result<JsonMembers> members = reader.object(1);
    // A failed object keeps its own column; only a whole object is checked for trailing text, and
    // there spaces and tabs are allowed.
    if (members && !reader.atEnd()) {
        return Failure{"more after the object's end, at column " + std::to_string(reader.at() + 1)};
    }
    return members;
}
