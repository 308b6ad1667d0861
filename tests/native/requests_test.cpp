#include "requests.h"
#include "results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Builds expected wire bytes piece by piece.
struct Wire {
    Bytes bytes;
    Wire& u32(std::uint32_t value) {
        const Bytes b = le32(value);
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Wire& raw(std::initializer_list<std::uint8_t> values) {
        bytes.insert(bytes.end(), values);
        return *this;
    }
    // A text field: the text, then zeros to its full width.
    Wire& text(const std::string& value, std::size_t width) {
        bytes.insert(bytes.end(), value.begin(), value.end());
        bytes.insert(bytes.end(), width - value.size(), 0);
        return *this;
    }
};

Bytes build(std::uint32_t size, RequestType type, std::uint32_t sendId,
            const std::function<std::int32_t(std::uint8_t*)>& body, std::int32_t expected = ResultSuccess) {
    Bytes block(size, 0);
    writeSendId(block.data(), sendId);
    writeRequestHeader(block.data(), type, size);
    EXPECT_EQ(body(block.data()), expected);
    return block;
}

TEST(Requests, OpenRequestForTarvik) {
    const Bytes block = build(sizeof(OpenRequest), RequestType::Open, 1,
                              [](std::uint8_t* b) { return writeOpenRequest(b, "Tarvik"); });
    const Bytes expected = Wire{}
                               .raw({0x28, 0x01, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00})
                               .raw({0x01, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00})
                               .text("Tarvik", 272 - 16)
                               .raw({0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x50})
                               .raw({0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00})
                               .raw({0, 0, 0, 0, 0, 0, 0, 0})
                               .bytes;
    EXPECT_EQ(block, expected);
    EXPECT_EQ(block.size(), 296u);
}

TEST(Requests, SubscribeToSystemEvent) {
    const Bytes block = build(sizeof(SubscribeToSystemEventRequest), RequestType::SubscribeToSystemEvent, 2,
                              [](std::uint8_t* b) { return writeSubscribeToSystemEvent(b, 0, "sim"); });
    EXPECT_EQ(block, Wire{}.u32(16 + 4 + 256).u32(11).u32(0xF0000017).u32(2).u32(0).text("sim", 256).bytes);
}

TEST(Requests, LoadRequestsDifferOnlyInType) {
    const std::string path = "C:\\Flights\\a.fxml";
    for (const auto type : {RequestType::FlightLoad, RequestType::FlightPlanLoad}) {
        const Bytes block = build(sizeof(FlightLoadRequest), type, 3,
                                  [&](std::uint8_t* b) { return writeFlightLoad(b, path.c_str()); });
        EXPECT_EQ(block, Wire{}.u32(16 + 260).u32(11).u32(static_cast<std::uint32_t>(type)).u32(3).text(path, 260).bytes);
    }
}

TEST(Requests, TextCarriesItsBytesUnchanged) {
    const char text[] = "Loading flight x ...";
    const Bytes block = build(32 + sizeof text, RequestType::Text, 4, [&](std::uint8_t* b) {
        writeText(b, 0x101, 3.0f, 0, sizeof text, text);
        return ResultSuccess;
    });
    Bytes expected = Wire{}.u32(32 + sizeof text).u32(11).u32(0xF0000040).u32(4).u32(0x101)
                         .u32(0x40400000).u32(0).u32(sizeof text).bytes;  // 3.0f
    expected.insert(expected.end(), text, text + sizeof text);
    EXPECT_EQ(block, expected);

    const Bytes empty = build(32, RequestType::Text, 5, [](std::uint8_t* b) {
        writeText(b, 0x101, 5.0f, 0, 0, nullptr);
        return ResultSuccess;
    });
    EXPECT_EQ(empty, Wire{}.u32(32).u32(11).u32(0xF0000040).u32(5).u32(0x101).u32(0x40A00000).u32(0).u32(0).bytes);
}

TEST(Requests, TextSizeThatDoesNotFit32BitsIsRefused) {
    EXPECT_EQ(textRequestSize(0), 32u);
    EXPECT_EQ(textRequestSize(0xFFFFFFFFu - 32), 0xFFFFFFFFu);
    EXPECT_FALSE(textRequestSize(0xFFFFFFFFu - 31));
    EXPECT_FALSE(textRequestSize(0xFFFFFFFFu));
}

TEST(Requests, TextFieldsTakeOneByteLessThanTheirWidth) {
    struct Case {
        const char* what;
        std::size_t width;
        std::function<std::int32_t(std::uint8_t*, const char*)> write;
        std::size_t offset;
    };
    const std::vector<Case> cases{
        {"event name", 256, [](std::uint8_t* b, const char* t) { return writeSubscribeToSystemEvent(b, 0, t); }, 20},
        {"path", 260, [](std::uint8_t* b, const char* t) { return writeFlightLoad(b, t); }, 16},
        {"client name", 256, [](std::uint8_t* b, const char* t) { return writeOpenRequest(b, t); }, 16},
    };
    for (const auto& c : cases) {
        Bytes block(300, 0);
        const std::string fits(c.width - 1, 'a');
        EXPECT_EQ(c.write(block.data(), fits.c_str()), ResultSuccess) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data() + c.offset)), fits) << c.what;
        const std::string tooLong(c.width, 'b');
        EXPECT_EQ(c.write(block.data(), tooLong.c_str()), ResultTextTooLong) << c.what;
    }
}

TEST(Requests, NullTextsLeaveTheirFieldsEmpty) {
    Bytes block(276, 0);
    EXPECT_EQ(writeSubscribeToSystemEvent(block.data(), 7, nullptr), ResultSuccess);
    EXPECT_EQ(writeFlightLoad(block.data(), nullptr), ResultSuccess);
    EXPECT_EQ(block, Wire{}.u32(0).u32(0).u32(0).u32(0).u32(7).text("", 256).bytes);
}

}  // namespace
