#pragma once

// Ports on 127.0.0.1 that are not a database server: where nothing listens, where something
// accepts and never says a word, and where something hangs up at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace testing_support {

// A socket bound to a free port on 127.0.0.1, listening when asked to.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (listening && ::listen(fd_, 4) != 0) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a port on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int Fd() const { return fd_; }
    unsigned Port() const { return port_; }

private:
    int fd_;
    unsigned port_ = 0;
};

// A port where nothing listens (once this returns).
inline unsigned ClosedPort() {
    return LoopbackSocket(false).Port();
}

// Accepts connections into its backlog and never says a word.
class SilentListener {
public:
    unsigned Port() const { return socket_.Port(); }

private:
    LoopbackSocket socket_{true};
};

// Accepts every connection and hangs up at once, as another service's port might; on a thread of
// its own, since a client's connect blocks the test's.
class HangingUpListener {
public:
    HangingUpListener()
        : thread_([this] {
              for (int client; (client = ::accept(socket_.Fd(), nullptr, nullptr)) >= 0;)
                  ::close(client);
          }) {}
    ~HangingUpListener() {
        // Ends the accept that the thread waits in.
        ::shutdown(socket_.Fd(), SHUT_RDWR);
        thread_.join();
    }
    HangingUpListener(const HangingUpListener&) = delete;
    HangingUpListener& operator=(const HangingUpListener&) = delete;
    unsigned Port() const { return socket_.Port(); }

private:
    LoopbackSocket socket_{true};
    std::thread thread_;
};

} // namespace testing_support
