// One client's conversation with the stand-in, on a thread of its own: it
// frames and logs the requests, answers them as the options say, and plays
// the options' faults. Nothing in it waits on another client.
#pragma once

#include "answers.h"
#include "client.h"

class Session {
public:
    explicit Session(Client client) : client(std::move(client)) {}
    // Returns when the connection has ended, for whatever reason; the log's
    // last line about the connection says which.
    void run();

private:
    enum class Next { Continue, End };

    Next handle(ByteView request);
    Next send(const std::vector<Outgoing>& items);
    Next flood();
    Next closed(const char* reason, DWORD error = 0);
    Next ended(const IoResult& result, const char* failure);

    Client client;
    std::uint64_t received = 0;
};
