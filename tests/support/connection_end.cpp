/*
 * Gives a test the server side of one connection, as a named pipe or a loopback TCP listener,
 * behind the one ConnectionEnd interface. listenFor picks the kind from the transport, and each
 * kind forwards its calls to a PipeEnd or a SocketEnd. address() and service() tell a client what
 * to dial. Each end serves one connection after another through accept.
 */
#include "connection_end.h"

#include "loopback.h"
#include "pipe_end.h"
#include "socket_end.h"

namespace {

class PipeConnectionEnd final : public ConnectionEnd {
public:
    PipeConnectionEnd(const std::string& name, const EndShape& shape)
        : pipeName(name), end(name, {shape.pipeBufferSize, 1, false}) {}

    // A pipe has no address family, so this is 0. Its address is ".", which stands for this
    // machine in a pipe path.
    int family() const override { return 0; }
    const std::string& address() const override { return thisMachine; }
    const std::string& service() const override { return pipeName; }

    bool accept(DWORD timeoutMilliseconds) override { return end.accept(timeoutMilliseconds); }
    bool write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) override {
        return end.write(bytes, length, timeoutMilliseconds);
    }
    bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) override {
        return end.readExactly(into, length, timeoutMilliseconds);
    }
    void close() override { end.close(); }
    void abort() override { end.abort(); }
    void interrupt() override { end.interrupt(); }

private:
    inline static const std::string thisMachine = ".";
    // Kept here because service() hands out a reference that must outlive the constructor's
    // argument.
    std::string pipeName;
    PipeEnd end;
};

class LoopbackConnectionEnd final : public ConnectionEnd {
public:
    LoopbackConnectionEnd(int family, const EndShape& shape)
        : addressFamily(family), addressText(loopbackText(family)), port(family), sendAtOnce(shape.sendAtOnce) {
        port.listen(4);
    }

    int family() const override { return addressFamily; }
    const std::string& address() const override { return addressText; }
    const std::string& service() const override { return port.service(); }

    bool accept(DWORD timeoutMilliseconds) override {
        if (!end.accept(port, timeoutMilliseconds)) {
            return false;
        }
        // This is applied only once an accept has succeeded, so a failed accept leaves the socket
        // untouched and returns false.
        if (sendAtOnce) {
            end.sendAtOnce();
        }
        return true;
    }
    bool write(const std::uint8_t* bytes, std::size_t length, DWORD timeoutMilliseconds) override {
        return end.write(bytes, length, timeoutMilliseconds);
    }
    bool readExactly(std::uint8_t* into, std::size_t length, DWORD timeoutMilliseconds) override {
        return end.readExactly(into, length, timeoutMilliseconds);
    }
    void close() override { end.close(); }
    void abort() override { end.abort(); }
    void interrupt() override { end.interrupt(); }

private:
    int addressFamily;
    std::string addressText;
    // Declared before the sockets: Windows Sockets outlives them.
    WinsockUse winsock;
    LoopbackPort port;
    SocketEnd end;
    bool sendAtOnce;
};

}  // namespace

std::unique_ptr<ConnectionEnd> listenFor(Transport transport, const EndShape& shape) {
    if (transport == Transport::Pipe) {
        // Every transport other than Pipe becomes a loopback end of the family that addressFamily
        // maps it to.
        return std::make_unique<PipeConnectionEnd>(freshPipeName(), shape);
    }
    return std::make_unique<LoopbackConnectionEnd>(addressFamily(transport), shape);
}
