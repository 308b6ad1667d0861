/*
 * Checks that each request writer fills its block byte for byte. build makes a zeroed block,
 * writes the send id and the request header, then runs the body writer last over the same bytes
 * and checks the Outcome it returns. Each expected block is assembled from u32 words and
 * fixed-width field runs, so a shift in any offset shows as a mismatch. The later tests cover how
 * wide text fields may be, null texts, and the 32-bit limit on a text request's size.
 */
#include "requests.h"
#include "../wire_bytes.h"
#include "results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Callers pass the request's whole size, so that the writers never touch bytes past the block. A
// body that cannot fail returns Success itself to satisfy the check.
Bytes build(std::uint32_t size, RequestType type, std::uint32_t sendId,
            const std::function<Outcome(std::uint8_t*)>& body, Outcome expected = Outcome::Success) {
    Bytes block(size, 0);
    writeSendId(block.data(), sendId);
    writeRequestHeader(block.data(), type, size);
    EXPECT_EQ(body(block.data()), expected);
    return block;
}

TEST(Requests, OpenRequestForTarvik) {
    const Bytes block =
        build(sizeof(OpenRequest), RequestType::Open, 1, [](std::uint8_t* b) { return writeOpenRequest(b, "Tarvik"); });
    // The client name field starts after the 16-byte header and runs 256 bytes, to offset 272. The
    // remaining 24 bytes bring the block to the 296 checked below.
    const Bytes expected = Bytes{0x28, 0x01, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00} +
                           Bytes{0x01, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00} + field("Tarvik", 272 - 16) +
                           Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x50} +
                           Bytes{0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00} + Bytes{0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(block, expected);
    EXPECT_EQ(block.size(), 296u);
}

TEST(Requests, SubscribeToSystemEvent) {
    const Bytes block = build(sizeof(SubscribeToSystemEventRequest), RequestType::SubscribeToSystemEvent, 2,
                              [](std::uint8_t* b) { return writeSubscribeToSystemEvent(b, 0, "sim"); });
    // The size is 16 for the header, plus 4 for the event id (0 here), plus 256 for the name
    // field.
    EXPECT_EQ(block, u32(16 + 4 + 256) + u32(11) + u32(0xF0000017) + u32(2) + u32(0) + field("sim", 256));
}

TEST(Requests, LoadRequestsDifferOnlyInType) {
    const std::string path = "C:\\Flights\\a.fxml";
    for (const auto type : {RequestType::FlightLoad, RequestType::FlightPlanLoad}) {
        const Bytes block = build(sizeof(FlightLoadRequest), type, 3,
                                  [&](std::uint8_t* b) { return writeFlightLoad(b, path.c_str()); });
        // Both load types share one struct and layout. Only the third word, the type itself,
        // differs between them.
        EXPECT_EQ(block, u32(16 + 260) + u32(11) + u32(static_cast<std::uint32_t>(type)) + u32(3) + field(path, 260));
    }
}

TEST(Requests, TextCarriesItsBytesUnchanged) {
    const char text[] = "Loading flight x ...";
    // sizeof text counts the closing zero: 20 characters plus 1 gives 21, so the request is 53
    // bytes, and the zero is carried as part of the text.
    const Bytes block = build(32 + sizeof text, RequestType::Text, 4, [&](std::uint8_t* b) {
        writeText(b, 0x101, 3.0f, 0, sizeof text, text);
        return Outcome::Success;
    });
    const Bytes expected = u32(32 + sizeof text) + u32(11) + u32(0xF0000040) + u32(4) + u32(0x101) +
                           u32(0x40400000) /* 3.0f */ + u32(0) + u32(sizeof text) + Bytes(text, text + sizeof text);
    EXPECT_EQ(block, expected);

    const Bytes empty = build(32, RequestType::Text, 5, [](std::uint8_t* b) {
        writeText(b, 0x101, 5.0f, 0, 0, nullptr);
        return Outcome::Success;
    });
    // With no text the request is its 32 fixed bytes alone. The sixth word is 5.0f's bit pattern,
    // as 3.0f's is above.
    EXPECT_EQ(empty, u32(32) + u32(11) + u32(0xF0000040) + u32(5) + u32(0x101) + u32(0x40A00000) + u32(0) + u32(0));
}

TEST(Requests, TextSizeThatDoesNotFit32BitsIsRefused) {
    EXPECT_EQ(textRequestSize(0), 32u);
    // 32 fixed bytes plus a text of 0xFFFFFFFF - 32 bytes just reaches 0xFFFFFFFF. One byte more
    // would need 33 bits, so the size is refused instead of wrapping.
    EXPECT_EQ(textRequestSize(0xFFFFFFFFu - 32), 0xFFFFFFFFu);
    EXPECT_FALSE(textRequestSize(0xFFFFFFFFu - 31));
    EXPECT_FALSE(textRequestSize(0xFFFFFFFFu));
}

TEST(Requests, TextFieldsTakeOneByteLessThanTheirWidth) {
    struct Case {
        const char* what;
        std::size_t width;
        std::function<Outcome(std::uint8_t*, const char*)> write;
        std::size_t offset;
    };
    const std::vector<Case> cases{
        {"event name", 256, [](std::uint8_t* b, const char* t) { return writeSubscribeToSystemEvent(b, 0, t); }, 20},
        {"path", 260, [](std::uint8_t* b, const char* t) { return writeFlightLoad(b, t); }, 16},
        {"client name", 256, [](std::uint8_t* b, const char* t) { return writeOpenRequest(b, t); }, 16},
    };
    for (const auto& c : cases) {
        Bytes block(300, 0);
        // A text of width - 1 characters fits because its zero takes the field's last byte. A text
        // of exactly width characters leaves no room for the zero and is refused.
        const std::string fits(c.width - 1, 'a');
        EXPECT_EQ(c.write(block.data(), fits.c_str()), Outcome::Success) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data() + c.offset)), fits) << c.what;
        const std::string tooLong(c.width, 'b');
        EXPECT_EQ(c.write(block.data(), tooLong.c_str()), Outcome::TextTooLong) << c.what;
    }
}

TEST(Requests, NullTextsLeaveTheirFieldsEmpty) {
    Bytes block(276, 0);
    EXPECT_EQ(writeSubscribeToSystemEvent(block.data(), 7, nullptr), Outcome::Success);
    EXPECT_EQ(writeFlightLoad(block.data(), nullptr), Outcome::Success);
    // The event id 7 still standing at offset 16 shows that a null path leaves the path field's
    // bytes as they were, rather than writing an empty text over them.
    EXPECT_EQ(block, u32(0) + u32(0) + u32(0) + u32(0) + u32(7) + field("", 256));
}

}  // namespace
