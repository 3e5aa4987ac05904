#include "FakeMariaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
// Long enough for a client under a loaded machine; a test that forgets its client only waits.
constexpr auto kPatience = std::chrono::seconds(15);

// Capabilities of a 4.1 server with pluggable authentication and no TLS.
constexpr std::uint32_t kLongPassword = 1, kLongFlag = 4, kConnectWithDb = 8, kProtocol41 = 0x200,
                        kTransactions = 0x2000, kSecureConnection = 0x8000,
                        kMultiStatements = 1u << 16, kMultiResults = 1u << 17,
                        kPluginAuth = 1u << 19, kPluginAuthLenencData = 1u << 21;
constexpr std::uint32_t kCapabilities = kLongPassword | kLongFlag | kConnectWithDb | kProtocol41 |
                                        kTransactions | kSecureConnection | kMultiStatements |
                                        kMultiResults | kPluginAuth | kPluginAuthLenencData;
constexpr char kComQuit = 0x01;

void appendLittleEndian(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

QByteArray packet(std::uint8_t sequence, const QByteArray& payload) {
    QByteArray out;
    appendLittleEndian(out, static_cast<std::uint32_t>(payload.size()), 3);
    out += static_cast<char>(sequence);
    return out + payload;
}

QByteArray greeting(const QByteArray& method) {
    QByteArray out;
    out += char(10);
    out += QByteArray("10.11.99-fake") + '\0';
    appendLittleEndian(out, 7, 4); // connection id
    out += QByteArray("abcdefgh") + '\0';
    appendLittleEndian(out, kCapabilities & 0xffff, 2);
    out += char(45);               // utf8mb4
    appendLittleEndian(out, 2, 2); // autocommit
    appendLittleEndian(out, kCapabilities >> 16, 2);
    out += char(21); // length of the scramble, terminator included
    out += QByteArray(10, '\0');
    out += QByteArray("ijklmnopqrst") + '\0';
    return out + method + '\0';
}

const QByteArray kOk("\x00\x00\x00\x02\x00\x00\x00", 7);

QByteArray accessDenied() {
    QByteArray out("\xff", 1);
    appendLittleEndian(out, 1045, 2);
    return out + "#28000Access denied";
}

bool waitReadable(int fd, const std::atomic<bool>& stop, Clock::time_point deadline) {
    while (!stop && Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        const int result = ::poll(&ready, 1, 100);
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool readExactly(int fd, char* buffer, std::size_t size, const std::atomic<bool>& stop,
                 Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitReadable(fd, stop, deadline))
            return false;
        const ssize_t got = ::recv(fd, buffer + done, size - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = ::send(fd, bytes.constData() + sent,
                                     static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (wrote <= 0)
            return;
        sent += wrote;
    }
}

} // namespace

FakeMariaServer::FakeMariaServer(Script script) : script_(std::move(script)) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        throw std::runtime_error("the fake server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, listener] { serve(listener); });
}

FakeMariaServer::~FakeMariaServer() {
    stop_ = true;
    finish();
}

void FakeMariaServer::finish() {
    if (thread_.joinable())
        thread_.join();
}

QList<QByteArray> FakeMariaServer::packets() {
    finish();
    const std::lock_guard lock(mutex_);
    return packets_;
}

bool FakeMariaServer::connected() {
    finish();
    const std::lock_guard lock(mutex_);
    return connected_;
}

QByteArray FakeMariaServer::received() {
    finish();
    const std::lock_guard lock(mutex_);
    return received_;
}

void FakeMariaServer::serve(int listener) {
    if (waitReadable(listener, stop_, Clock::now() + kPatience)) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) {
            {
                const std::lock_guard lock(mutex_);
                connected_ = true;
            }
            converse(client);
            ::close(client);
        }
    }
    ::close(listener);
}

void FakeMariaServer::converse(int client) {
    const auto deadline = Clock::now() + kPatience;
    sendAll(client, packet(0, greeting(script_.greetingMethod)));
    for (bool first = true;; first = false) {
        char header[4];
        if (!readExactly(client, header, sizeof header, stop_, deadline))
            return;
        const auto size = static_cast<std::size_t>(static_cast<unsigned char>(header[0]) |
                                                   static_cast<unsigned char>(header[1]) << 8 |
                                                   static_cast<unsigned char>(header[2]) << 16);
        QByteArray payload(static_cast<qsizetype>(size), '\0');
        if (size > 0 && !readExactly(client, payload.data(), size, stop_, deadline))
            return;
        {
            const std::lock_guard lock(mutex_);
            packets_ << payload;
            received_ += QByteArray(header, sizeof header) + payload;
        }
        const auto next = static_cast<std::uint8_t>(static_cast<unsigned char>(header[3]) + 1);
        if (script_.answer == Answer::Accept) {
            if (!first && !payload.isEmpty() && payload[0] == kComQuit)
                return;
            sendAll(client, packet(next, kOk));
        } else if (first && script_.answer == Answer::SwitchMethod) {
            sendAll(client, packet(next, QByteArray("\xfe", 1) + script_.switchTo + '\0' +
                                             QByteArray("0123456789abcdefghij") + '\0'));
        } else if (first) {
            sendAll(client, packet(next, QByteArray("\xfe", 1)));
        } else {
            sendAll(client, packet(next, accessDenied()));
        }
    }
}

} // namespace testing_support
