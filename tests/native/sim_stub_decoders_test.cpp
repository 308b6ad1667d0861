// The stand-in's own reading of requests and messages, by offset: every field
// that lies wholly inside the bytes and none beyond them, down to the
// shortest input the framers let through (a request of 16 bytes, a message
// of 4).
#include "../wire_bytes.h"
#include "messages.h"
#include "requests.h"

#include <gtest/gtest.h>

namespace {

std::string described(const Bytes& request) {
    JsonObject line;
    describeRequest(line, request);
    return line.str();
}

std::string describedMessage(const Bytes& message) {
    JsonObject line;
    describeMessage(line, message);
    return line.str();
}

// Keeps the first size bytes. The size must not exceed the input's length.
Bytes cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// Every described line ends with the hex of the whole input, whatever fields came before it.
std::string withHex(const std::string& fields, const Bytes& bytes) {
    return "{" + fields + ",\"hex\":\"" + hexOf(bytes) + "\"}";
}

TEST(SimStubDecoderTest, RequestsShowEveryFieldTheyHoldWhole) {
    const Bytes open = openRequest();
    const Bytes subscribe = subscribeRequest(2, 7, "sim");
    const Bytes load = loadRequest(0xF000003D, 4, "C:\\a.fxml");
    const Bytes text = textRequest(3, 3.0f, std::string("Hi\0", 3));
    // The header claims 16 bytes, but 256 bytes of 'N' follow with no zero. The name is still
    // shown, which means the decoder goes by the bytes present rather than by the declared size.
    const Bytes withoutName = header(16, 0xF0000001, 1) + Bytes(256, 'N');
    const struct {
        Bytes request;
        // Each field appears only once every byte of it is present. The name needs 16 + 256 = 272
        // bytes, so 271 shows none, and reserved and protocolTag need 280, so 295 adds nothing
        // more. The client version needs all 296. Size always shows the declared size, even when
        // the input is cut.
        std::string fields;
    } cases[] = {
        {header(16, 0xF0000001, 1), R"("request":"open","size":16,"version":11,"type":"0xF0000001","sendId":1)"},
        {cut(open, 16 + 255), R"("request":"open","size":296,"version":11,"type":"0xF0000001","sendId":1)"},
        {cut(open, 16 + 256),
         R"("request":"open","size":296,"version":11,"type":"0xF0000001","sendId":1,"name":"Tarvik")"},
        {cut(open, 280), R"("request":"open","size":296,"version":11,"type":"0xF0000001","sendId":1,"name":"Tarvik",)"
                         R"("reserved":"0x00000000","protocolTag":"0x50334400")"},
        {cut(open, 295), R"("request":"open","size":296,"version":11,"type":"0xF0000001","sendId":1,"name":"Tarvik",)"
                         R"("reserved":"0x00000000","protocolTag":"0x50334400")"},
        {open, R"("request":"open","size":296,"version":11,"type":"0xF0000001","sendId":1,"name":"Tarvik",)"
               R"("reserved":"0x00000000","protocolTag":"0x50334400","clientVersion":"1.4.0.0")"},
        // A name without its zero ends with the field.
        {withoutName, R"("request":"open","size":16,"version":11,"type":"0xF0000001","sendId":1,"name":")" +
                          std::string(256, 'N') + "\""},
        {cut(subscribe, 19), R"("request":"subscribe","size":276,"version":11,"type":"0xF0000017","sendId":2)"},
        {cut(subscribe, 20),
         R"("request":"subscribe","size":276,"version":11,"type":"0xF0000017","sendId":2,"eventId":7)"},
        {subscribe, R"("request":"subscribe","size":276,"version":11,"type":"0xF0000017","sendId":2,"eventId":7,)"
                    R"("eventName":"sim")"},
        {cut(load, 275), R"("request":"flight load","size":276,"version":11,"type":"0xF000003D","sendId":4)"},
        {load, R"("request":"flight load","size":276,"version":11,"type":"0xF000003D","sendId":4,"path":"C:\\a.fxml")"},
        {loadRequest(0xF000003F, 5, ""),
         R"("request":"flight plan load","size":276,"version":11,"type":"0xF000003F","sendId":5,"path":"")"},
        {cut(text, 31), R"("request":"text","size":35,"version":11,"type":"0xF0000040","sendId":3)"},
        {cut(text, 32),
         R"("request":"text","size":35,"version":11,"type":"0xF0000040","sendId":3,"textType":"0x00000101",)"
         R"("seconds":3,"eventId":0,"length":3,"text":"")"},
        {text, R"("request":"text","size":35,"version":11,"type":"0xF0000040","sendId":3,"textType":"0x00000101",)"
               R"("seconds":3,"eventId":0,"length":3,"text":"Hi\u0000")"},
        {header(20, 0xF0000099, 6) + u32(0xDEADBEEF),
         R"("request":"0xF0000099","size":20,"version":11,"type":"0xF0000099","sendId":6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(described(c.request), withHex(c.fields, c.request));
    }
}

TEST(SimStubDecoderTest, ASubscriptionTooShortForItsEventIdSaysSo) {
    const Bytes subscribe = subscribeRequest(2, 7, "sim");
    // 19 bytes stop one short of the 4-byte event id at offset 16. 20 bytes hold it whole, so the
    // id is returned.
    const Result<std::uint32_t> shortOne = subscribedEventId(cut(subscribe, 19));
    ASSERT_FALSE(shortOne);
    EXPECT_EQ(shortOne.failure().message, "a subscription of 19 bytes carries no event id");
    const Result<std::uint32_t> whole = subscribedEventId(cut(subscribe, 20));
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, 7u);
}

TEST(SimStubDecoderTest, MessagesShowEveryFieldTheyHoldWhole) {
    Bytes reply = message(308, 2);
    // Keeps the 12-byte message header, then adds the 256-byte simulator name up to offset 268 and
    // zeroes to the declared 308 bytes.
    reply = cut(reply, 12) + field("Prepar3D", 256) + Bytes(308 - 268, 0);
    for (std::uint32_t word = 0; word < 8; ++word) {
        std::memcpy(&reply[268 + 4 * word], u32(word + 1).data(), 4);
    }
    // The host context is the word at offset 300, so it appears only in the whole 308-byte reply.
    std::memcpy(&reply[300], u32(0xC0DE0001).data(), 4);
    const Bytes eventFields = cut(message(24, 4), 12) + u32(0xFFFFFFFF) + u32(9) + u32(1);
    const Bytes exception = cut(message(24, 1), 12) + u32(31) + u32(5) + u32(2);
    const struct {
        Bytes message;
        const char* name;
        std::string fields;
    } cases[] = {
        {u32(4), "size only", R"("size":4)"},
        {cut(message(12, 3), 11), "size only", R"("size":12)"},
        {message(12, 3), "quit", R"("size":12,"version":4,"id":3)"},
        {cut(eventFields, 23), "event", R"("size":24,"version":4,"id":4)"},
        {eventFields, "event", R"("size":24,"version":4,"id":4,"group":"0xFFFFFFFF","eventId":9,"data":1)"},
        {cut(exception, 23), "exception", R"("size":24,"version":4,"id":1)"},
        {exception, "exception", R"("size":24,"version":4,"id":1,"exception":31,"sendId":5,"index":2)"},
        {cut(reply, 267), "open reply", R"("size":308,"version":4,"id":2)"},
        {cut(reply, 268), "open reply", R"("size":308,"version":4,"id":2,"simulator":"Prepar3D")"},
        {cut(reply, 303), "open reply",
         R"("size":308,"version":4,"id":2,"simulator":"Prepar3D","simulatorVersion":"1.2.3.4",)"
         R"("simConnectVersion":"5.6.7.8")"},
        {reply, "open reply",
         R"("size":308,"version":4,"id":2,"simulator":"Prepar3D","simulatorVersion":"1.2.3.4",)"
         R"("simConnectVersion":"5.6.7.8","hostContext":"0xC0DE0001")"},
        {message(16, 0x12345678), "0x12345678", R"("size":16,"version":4,"id":305419896)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(messageName(c.message), c.name);
        EXPECT_EQ(describedMessage(c.message), withHex(c.fields, c.message));
    }
}

TEST(SimStubDecoderTest, TheStandInsOwnMessagesAreByteForByte) {
    // With a host context of 0, the reply is its 12-byte header followed by zeroes. A nonzero
    // context appears only at offset 300.
    EXPECT_EQ(openReply(0), hexBytes("34010000 0B000000 02000000") + Bytes(308 - 12, 0));
    EXPECT_EQ(openReply(0xC0DE0001),
              hexBytes("34010000 0B000000 02000000") + Bytes(300 - 12, 0) + u32(0xC0DE0001) + Bytes(308 - 304, 0));
    EXPECT_EQ(eventMessage(7, 1), hexBytes("18000000 0B000000 04000000 FFFFFFFF 07000000 01000000"));
    EXPECT_EQ(quitMessage(), hexBytes("0C000000 0B000000 03000000"));
}

}  // namespace
