#pragma once

// A relay on 127.0.0.1 in front of the test server: connections pass through it byte for byte
// (TLS and all), except that from a chosen one on each waits, unanswered, until the gate opens.
// A test holds a connection request in flight with it for as long as it needs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace run_tests {

class ConnectionGate {
public:
    explicit ConnectionGate(int serverPort) : serverPort_(serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the gate cannot listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    ~ConnectionGate() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            open_ = true;
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        for (std::thread& relay : relays_)
            relay.join();
    }
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    int port() const { return port_; }
    int Accepted() const {
        const std::lock_guard lock(mutex_);
        return accepted_;
    }
    // Connections from the number given on (1: the first accepted) wait for Open.
    void HoldFrom(int number) {
        const std::lock_guard lock(mutex_);
        holdFrom_ = number;
    }
    // How many wait now.
    int Held() const {
        const std::lock_guard lock(mutex_);
        return held_;
    }
    void Open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }

    void acceptAll() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            const std::lock_guard lock(mutex_);
            const int number = ++accepted_;
            relays_.emplace_back([this, client, number] { relay(client, number); });
        }
    }

    void relay(int client, int number) {
        {
            std::unique_lock lock(mutex_);
            if (holdFrom_ > 0 && number >= holdFrom_) {
                ++held_;
                changed_.wait(lock, [this] { return open_; });
                --held_;
            }
        }
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(serverPort_);
        if (!stop_ && server >= 0 &&
            ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            pump(client, server);
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    // Until either side closes; the short poll only lets a gate that goes stop its relays.
    void pump(int client, int server) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        while (!stop_) {
            if (::poll(ends, 2, 100) < 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (ends[i].revents == 0)
                    continue;
                const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t wrote = ::write(ends[1 - i].fd, buffer + sent,
                                                  static_cast<std::size_t>(got - sent));
                    if (wrote <= 0)
                        return;
                    sent += wrote;
                }
            }
        }
    }

    const int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    bool open_ = false;
    int holdFrom_ = 0;
    int accepted_ = 0;
    int held_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> relays_;
};

} // namespace run_tests
