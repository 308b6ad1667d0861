// The log's JSON both ways: what the writer makes of every byte and value,
// the reader getting every byte back, and the reader's refusals with the
// column where it stopped.
#include "json.h"
#include "json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Wraps the value as the text member "t", so each case's written form can be compared as a whole
// line.
std::string textLine(std::string_view value) {
    return JsonObject().text("t", value).str();
}

TEST(SimStubJsonTest, TextIsWrittenByteForByteAsLatin1) {
    const struct {
        std::string value;
        const char* written;
    } cases[] = {
        {"", R"({"t":""})"},
        {"A z~", R"({"t":"A z~"})"},
        {std::string(1, '\0'), R"({"t":"\u0000"})"},
        {"\x1F", R"({"t":"\u001F"})"},
        {"\n\t", R"({"t":"\u000A\u0009"})"},
        {"\"", R"({"t":"\""})"},
        {"\\", R"({"t":"\\"})"},
        {"/", R"({"t":"/"})"},
        {"\x7F", R"({"t":"\u007F"})"},
        {"\x80", R"({"t":"\u0080"})"},
        {"C\xF4te", R"({"t":"C\u00F4te"})"},
        {"\xFF", R"({"t":"\u00FF"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textLine(c.value), c.written);
    }
}

TEST(SimStubJsonTest, EveryByteValueComesBackFromTheReader) {
    std::string all;
    // Reads back each byte alone, then all 256 in one text, so that a mistake in one byte cannot
    // hide behind another.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        all += one;
        const Result<JsonMembers> read = parseJsonObject(textLine(one));
        ASSERT_TRUE(read) << byte << ": " << read.failure().message;
        EXPECT_EQ(read->at("t").kind, JsonValue::Kind::Text);
        EXPECT_EQ(read->at("t").text, one) << byte;
    }
    const Result<JsonMembers> read = parseJsonObject(textLine(all));
    ASSERT_TRUE(read) << read.failure().message;
    EXPECT_EQ(read->at("t").text, all);
    // Names are texts too.
    const Result<JsonMembers> named = parseJsonObject(JsonObject().number(all, 1).str());
    ASSERT_TRUE(named) << named.failure().message;
    EXPECT_EQ(named->count(all), 1u);
}

TEST(SimStubJsonTest, NumbersAndNestedObjectsAreWrittenAsTheLogShowsThem) {
    const struct {
        JsonObject object;
        const char* written;
    } cases[] = {
        {JsonObject(), "{}"},
        {JsonObject().number("n", 0).number("max", std::numeric_limits<std::uint64_t>::max()),
         R"({"n":0,"max":18446744073709551615})"},
        {JsonObject().hex32("h", 0).hex32("k", 0xF0000001), R"({"h":"0x00000000","k":"0xF0000001"})"},
        {JsonObject().real("s", 3.0f).real("half", 0.5f).real("neg", -1.25f), R"({"s":3,"half":0.5,"neg":-1.25})"},
        {JsonObject()
             .real("a", std::numeric_limits<float>::infinity())
             .real("b", -std::numeric_limits<float>::infinity())
             .real("c", std::nanf("")),
         R"({"a":"inf","b":"-inf","c":"nan"})"},
        {JsonObject().object("listening", JsonObject().text("pipe", "\\\\.\\pipe\\x").number("ipv4", 50123)),
         R"({"listening":{"pipe":"\\\\.\\pipe\\x","ipv4":50123}})"},
        {JsonObject().number("ms", 5).append(JsonObject()).append(JsonObject().text("a", "b")), R"({"ms":5,"a":"b"})"},
        {JsonObject().append(JsonObject().number("x", 1)), R"({"x":1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.object.str(), c.written);
    }
}

TEST(SimStubJsonTest, ReaderTakesWhatTheStandInWrites) {
    const Result<JsonMembers> read = parseJsonObject(
        R"({"ms":12, "connection":1,"listening":{"pipe":"x","deeper":{"a":1}},"seconds":-1.5e3,"t":"\n\t\r\b\f\/\u00e9"}  )");
    ASSERT_TRUE(read) << read.failure().message;
    EXPECT_EQ(read->size(), 5u);
    EXPECT_EQ(read->at("ms").kind, JsonValue::Kind::Number);
    EXPECT_EQ(read->at("ms").text, "12");
    EXPECT_EQ(read->at("listening").kind, JsonValue::Kind::Object);
    ASSERT_TRUE(read->at("listening").members);
    EXPECT_EQ(read->at("listening").members->at("pipe").text, "x");
    EXPECT_EQ(read->at("listening").members->at("deeper").members->at("a").text, "1");
    EXPECT_EQ(read->at("seconds").text, "-1.5e3");
    EXPECT_EQ(read->at("t").text, "\n\t\r\b\f/\xE9");
}

TEST(SimStubJsonTest, ReaderSaysWhatIsWrongAndWhere) {
    std::string deepest = R"({"a":1)";
    std::string tooDeep;
    // Builds deepestJsonObject levels, which must be accepted, and one level more, which must be
    // refused. Each level adds a 5-character {"a": prefix.
    for (std::size_t depth = 1; depth < deepestJsonObject; ++depth) {
        deepest = R"({"a":)" + deepest + "}";
    }
    tooDeep = R"({"a":)" + deepest + "}";
    deepest += "}";
    tooDeep += "}";
    ASSERT_TRUE(parseJsonObject(deepest));

    const struct {
        std::string line;
        const char* says;
    } cases[] = {
        {"", "expected an object at column 1"},
        {"not a line", "expected an object at column 1"},
        {"[1]", "expected an object at column 1"},
        {"{", "expected a text in quotes at column 2"},
        {R"({"a"})", "expected a member's name and a colon at column 5"},
        {R"({"a":})", "expected a text, a number or an object at column 6"},
        {R"({"a":true})", "expected a text, a number or an object at column 6"},
        {R"({"a":1,})", "expected a text in quotes at column 8"},
        {R"({"a":1 "b":2})", "expected a comma or the object's end at column 8"},
        {R"({"a":1)", "expected a comma or the object's end at column 7"},
        {R"({"a":1} x)", "more after the object's end, at column 9"},
        {R"({"a":1}{})", "more after the object's end, at column 8"},
        {R"({"a":"b)", "expected the text's closing quote at column 8"},
        {R"({"a":"b\)", "expected the text's closing quote at column 9"},
        {R"({"a":"\u0100"})", "expected \\u and four hexadecimal digits up to 00FF at column 9"},
        {R"({"a":"\u00G1"})", "expected \\u and four hexadecimal digits up to 00FF at column 9"},
        {R"({"a":"\u0x41"})", "expected \\u and four hexadecimal digits up to 00FF at column 9"},
        {R"({"a":"\u +41"})", "expected \\u and four hexadecimal digits up to 00FF at column 9"},
        {R"({"a":"\u00F)", "expected \\u and four hexadecimal digits up to 00FF at column 9"},
        {tooDeep, "objects nested deeper than 8 at column 41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result<JsonMembers> read = parseJsonObject(c.line);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.failure().message, c.says);
    }
}

}  // namespace
