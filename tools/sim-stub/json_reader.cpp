#include "json_reader.h"

#include <cstdlib>

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonMembers> object() {
        JsonMembers members;
        if (!take('{')) {
            return fail("an object");
        }
        skipSpace();
        if (take('}')) {
            return members;
        }
        for (;;) {
            skipSpace();
            std::optional<std::string> name = string();
            skipSpace();
            if (!name || !take(':')) {
                return fail("a member's name and a colon");
            }
            skipSpace();
            std::optional<JsonValue> value = this->value();
            if (!value) {
                return std::nullopt;
            }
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
        return at_ == text_.size();
    }
    std::size_t at() const { return at_; }
    const std::string& error() const { return error_; }

private:
    std::nullopt_t fail(const char* expected) {
        if (error_.empty()) {
            error_ = std::string("expected ") + expected + " at column " + std::to_string(at_ + 1);
        }
        return std::nullopt;
    }

    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
            ++at_;
        }
    }

    std::optional<JsonValue> value() {
        if (at_ < text_.size() && text_[at_] == '"') {
            std::optional<std::string> text = string();
            if (!text) {
                return std::nullopt;
            }
            return JsonValue{JsonValue::Kind::Text, std::move(*text)};
        }
        if (at_ < text_.size() && text_[at_] == '{') {
            if (!object()) {
                return std::nullopt;
            }
            return JsonValue{JsonValue::Kind::Object, {}};
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view("-+.eE0123456789").find(text_[at_]) != std::string_view::npos) {
            ++at_;
        }
        if (at_ == start) {
            return fail("a text, a number or an object");
        }
        return JsonValue{JsonValue::Kind::Number, std::string(text_.substr(start, at_ - start))};
    }

    std::optional<std::string> string() {
        if (!take('"')) {
            return fail("a text in quotes");
        }
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ == text_.size()) {
                break;
            }
            const char escaped = text_[at_++];
            switch (escaped) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                // The stand-in writes each byte of a text as the code point
                // of the same number; nothing it writes goes above U+00FF.
                const std::string digits(text_.substr(at_, 4));
                char* end = nullptr;
                const unsigned long code = std::strtoul(digits.c_str(), &end, 16);
                if (digits.size() != 4 || end != digits.c_str() + 4 || code > 0xFF) {
                    return fail("\\u and four hexadecimal digits up to 00FF");
                }
                out += static_cast<char>(code);
                at_ += 4;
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

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

std::optional<JsonMembers> parseJsonObject(std::string_view text, std::string& error) {
    Reader reader(text);
    std::optional<JsonMembers> members = reader.object();
    if (!members) {
        error = reader.error();
        return std::nullopt;
    }
    if (!reader.atEnd()) {
        error = "more after the object's end, at column " + std::to_string(reader.at() + 1);
        return std::nullopt;
    }
    return members;
}
