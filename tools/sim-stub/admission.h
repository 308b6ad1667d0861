// Where the listeners hand over the connections they accept.
#pragma once

#include "stream.h"

#include <memory>

class Admission {
public:
    virtual ~Admission() = default;
    // Takes over a new client's stream (closing it when the client is not
    // served); false when no more clients are to be accepted.
    virtual bool admit(std::unique_ptr<Stream> stream, const char* endpoint) = 0;
};
