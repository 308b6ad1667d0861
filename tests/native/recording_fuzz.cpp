// Feeds the replay's log reader arbitrary text: a log a user hands in may be
// cut short, edited, of another program, or not text at all. Whatever it
// holds, the reader either gives a recording whose requests and messages are
// whole and whose delays a replay can wait for, or fails, naming a line the
// text has; it never crashes, hangs or allocates beyond what the text holds.
// Every input is also written into a log line and read back, which must give
// back every byte.
#include "json.h"
#include "json_reader.h"
#include "recording.h"
#include "wire.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool whole(const Bytes& bytes, std::size_t smallest) {
    return bytes.size() >= smallest && readU32(bytes.data()) == bytes.size();
}

// "line N: ..." with N from 1 to the number of lines the text has.
bool namesALineOf(const std::string& message, std::string_view log) {
    constexpr std::string_view prefix = "line ";
    if (message.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::size_t colon = message.find(": ", prefix.size());
    const std::string digits = message.substr(prefix.size(), colon - prefix.size());
    if (colon == std::string::npos || digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::size_t number = std::stoull(digits);
    const std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) +
                              (!log.empty() && log.back() != '\n' ? 1 : 0);
    return number >= 1 && number <= lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view log(reinterpret_cast<const char*>(data), size);

    const Result<Recording> read = Recording::parse(log);
    if (read) {
        for (unsigned client = 1; client <= 3; ++client) {
            const RecordedConnection& connection = read->forClient(client);
            for (const Burst& burst : connection.opening) {
                check(!burst.messages.empty() && burst.delayMilliseconds <= longestDelayMilliseconds);
                for (const Bytes& message : burst.messages) {
                    check(whole(message, 4));
                }
            }
            for (const RecordedExchange& exchange : connection.exchanges) {
                check(whole(exchange.request, 16));
                for (const Burst& burst : exchange.answers) {
                    check(!burst.messages.empty() && burst.delayMilliseconds <= longestDelayMilliseconds);
                    for (const Bytes& message : burst.messages) {
                        check(whole(message, 4));
                    }
                }
            }
        }
    } else {
        const std::string& message = read.failure().message;
        check(message == "it holds no connection" || namesALineOf(message, log));
    }

    const Result<JsonMembers> back = parseJsonObject(JsonObject().text("t", log).str());
    check(back && back->size() == 1 && back->at("t").text == log);
    return 0;
}
