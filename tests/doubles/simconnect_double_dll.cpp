// Makes the scripted double a SimConnect.dll for runs of the real programs.
// The test that starts the program scripts it through the environment:
//   DOUBLE_OPEN_RESULT, DOUBLE_SUBSCRIBE_RESULT  results, decimal or 0x hex
//   DOUBLE_MESSAGES  messages in hex, handed over by the first dispatch call,
//                    separated by commas
//   DOUBLE_LOG       file that receives one line a call
#include "scripted_simconnect.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

HRESULT resultFrom(const char* name) {
    const std::string text = environment(name);
    return text.empty() ? ResultSuccess : static_cast<HRESULT>(std::strtoul(text.c_str(), nullptr, 0));
}

std::vector<Bytes> messagesFrom(const std::string& hex) {
    std::vector<Bytes> messages;
    Bytes current;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ',') {
            messages.push_back(current);
            current.clear();
            ++i;
        } else {
            current.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    if (!current.empty()) {
        messages.push_back(current);
    }
    return messages;
}

void appendToLog(const std::string& line) {
    if (FILE* log = std::fopen(environment("DOUBLE_LOG").c_str(), "ab")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

bool configureFromEnvironment() {
    SimConnectScript script;
    script.openResult = resultFrom("DOUBLE_OPEN_RESULT");
    script.subscribeResult = resultFrom("DOUBLE_SUBSCRIBE_RESULT");
    const auto messages = messagesFrom(environment("DOUBLE_MESSAGES"));
    if (!messages.empty()) {
        script.dispatchBatches.push_back(messages);
    }
    if (!environment("DOUBLE_LOG").empty()) {
        script.onCall = appendToLog;
    }
    resetSimConnectDouble(script);
    return true;
}

const bool configured = configureFromEnvironment();

}  // namespace
