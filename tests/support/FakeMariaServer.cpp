#include "FakeMariaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
// Long enough for a client under a loaded machine; a test that forgets its client only waits.
constexpr auto kPatience = std::chrono::seconds(15);

// Capabilities of a 4.1 server with pluggable authentication; TLS when it has a certificate.
constexpr std::uint32_t kLongPassword = 1, kLongFlag = 4, kConnectWithDb = 8, kProtocol41 = 0x200,
                        kSsl = 0x800, kTransactions = 0x2000, kSecureConnection = 0x8000,
                        kMultiStatements = 1u << 16, kMultiResults = 1u << 17,
                        kPluginAuth = 1u << 19, kPluginAuthLenencData = 1u << 21;
constexpr std::uint32_t kCapabilities = kLongPassword | kLongFlag | kConnectWithDb | kProtocol41 |
                                        kTransactions | kSecureConnection | kMultiStatements |
                                        kMultiResults | kPluginAuth | kPluginAuthLenencData;
// MariaDB's own capabilities, after the first 32 bits: progress reports.
constexpr std::uint32_t kMariaProgress = 1;
// Where a login carries them.
constexpr qsizetype kMariaCapabilitiesAt = 28;
constexpr char kComQuit = 0x01;
constexpr char kComQuery = 0x03;
// The client's request for TLS: its capabilities and nothing after them.
constexpr qsizetype kSslRequestSize = 32;

void appendLittleEndian(QByteArray& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t littleEndian(const QByteArray& bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count && i < bytes.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

QByteArray packet(std::uint8_t sequence, const QByteArray& payload) {
    QByteArray out;
    appendLittleEndian(out, static_cast<std::uint32_t>(payload.size()), 3);
    out += static_cast<char>(sequence);
    return out + payload;
}

// A client asks for progress reports only from a MariaDB server: one that says so in its version,
// leaves out the first capability (a MySQL server's mark) and names its own ones in the last four
// reserved bytes.
QByteArray greeting(const QByteArray& method, bool tls, bool pluggable, bool progress) {
    std::uint32_t capabilities =
        (kCapabilities & ~(pluggable ? 0 : kPluginAuth)) | (tls ? kSsl : 0);
    if (progress)
        capabilities &= ~kLongPassword;
    const QByteArray nonce(FakeMariaServer::kGreetingNonce);
    QByteArray out;
    out += char(10);
    out += QByteArray(progress ? "10.11.99-MariaDB-fake" : "10.11.99-fake") + '\0';
    appendLittleEndian(out, 7, 4); // connection id
    out += nonce.left(8) + '\0';
    appendLittleEndian(out, capabilities & 0xffff, 2);
    out += char(45);               // utf8mb4
    appendLittleEndian(out, 2, 2); // autocommit
    appendLittleEndian(out, capabilities >> 16, 2);
    out += char(pluggable ? 21 : 0); // length of the scramble, terminator included
    out += QByteArray(6, '\0');
    appendLittleEndian(out, progress ? kMariaProgress : 0, 4);
    out += nonce.mid(8) + '\0';
    return pluggable ? out + method + '\0' : out;
}

// The method that a login (protocol 4.1, pluggable methods) names: after 32 bytes of
// capabilities, sizes and filler come the user, the length-prefixed data, the database when the
// client's capabilities say so, and then the method.
QByteArray loginMethod(const QByteArray& login) {
    if (login.size() < 32)
        return {};
    const std::uint32_t capabilities =
        static_cast<unsigned char>(login[0]) | static_cast<unsigned char>(login[1]) << 8 |
        static_cast<unsigned char>(login[2]) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(login[3])) << 24;
    qsizetype at = login.indexOf('\0', 32);
    if (at < 0 || at + 1 >= login.size())
        return {};
    at += 2 + static_cast<unsigned char>(login[at + 1]);
    if (capabilities & kConnectWithDb) {
        at = login.indexOf('\0', at);
        if (at < 0)
            return {};
        ++at;
    }
    const qsizetype end = login.indexOf('\0', at);
    return end < 0 ? QByteArray() : login.mid(at, end - at);
}

QByteArray switchTo(const QByteArray& method) {
    return QByteArray("\xfe", 1) + method + '\0' + FakeMariaServer::kSwitchNonce + '\0';
}

const QByteArray kOk("\x00\x00\x00\x02\x00\x00\x00", 7);
// caching_sha2_password's own packets, after the marker of a method's data.
const QByteArray kFastAuthOk("\x01\x03", 2);
const QByteArray kFullAuthNeeded("\x01\x04", 2);

// The end of a result's columns or rows, for a client that was not offered to do without.
const QByteArray kEof("\xfe\x00\x00\x02\x00", 5);

void appendLengthEncoded(QByteArray& out, std::uint32_t value) {
    if (value < 251) {
        out += static_cast<char>(value);
    } else {
        out += '\xfc';
        appendLittleEndian(out, value, 2);
    }
}

void appendLengthEncodedText(QByteArray& out, const QByteArray& text) {
    appendLengthEncoded(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// A text column of protocol 4.1, utf8mb4.
QByteArray columnDefinition(const QByteArray& name) {
    QByteArray out;
    for (const QByteArray& part :
         {QByteArray("def"), QByteArray("information_schema"), QByteArray("PROCESSLIST"),
          QByteArray("PROCESSLIST"), name, name})
        appendLengthEncodedText(out, part);
    out += '\x0c';
    appendLittleEndian(out, 45, 2);  // utf8mb4
    appendLittleEndian(out, 256, 4); // length
    out += '\xfd';                   // VAR_STRING
    appendLittleEndian(out, 0, 2);   // flags
    out += '\x00';                   // decimals
    appendLittleEndian(out, 0, 2);
    return out;
}

QByteArray errorPacket(int code, const QByteArray& message) {
    QByteArray out("\xff", 1);
    appendLittleEndian(out, static_cast<std::uint32_t>(code), 2);
    return out + "#42S22" + message;
}

// An error packet with the code 0xFFFF: one string, stage, stages, thousandths of a percent in
// three bytes, then the stage's name after its length.
QByteArray progressReport(const FakeMariaServer::Progress& progress) {
    QByteArray out("\xff\xff\xff\x01", 4);
    out += static_cast<char>(progress.stage);
    out += static_cast<char>(progress.stages);
    appendLittleEndian(out, static_cast<std::uint32_t>(std::lround(progress.percent * 1000)), 3);
    out += static_cast<char>(progress.stageName.size());
    return out + progress.stageName;
}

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

void sendAll(int fd, const char* bytes, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t wrote = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return;
        sent += static_cast<std::size_t>(wrote);
    }
}

void freeContext(ssl_ctx_st* context) {
    SSL_CTX_free(context);
}

} // namespace

// One client's socket, plain or, once started, TLS through memory buffers, so that every byte
// that arrives is kept as it travelled.
class FakeMariaServer::Channel {
public:
    Channel(int fd, FakeMariaServer& server)
        : fd_(fd), server_(server), deadline_(Clock::now() + kPatience) {}
    ~Channel() {
        if (ssl_)
            SSL_free(ssl_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool startTls(SSL_CTX* context) {
        ssl_ = SSL_new(context);
        if (!ssl_)
            return false;
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl_, in, out); // owned by ssl_ from here, even when null
        if (!in || !out)
            return false;
        SSL_set_accept_state(ssl_);
        for (;;) {
            const int result = SSL_do_handshake(ssl_);
            flushTls();
            if (result == 1)
                return true;
            if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !receive())
                return false;
        }
    }

    bool read(char* buffer, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            if (!ssl_) {
                if (!waitReadable(fd_, server_.stop_, deadline_))
                    return false;
                const ssize_t got = ::recv(fd_, buffer + done, size - done, 0);
                if (got <= 0)
                    return false;
                keep(buffer + done, static_cast<std::size_t>(got));
                done += static_cast<std::size_t>(got);
                continue;
            }
            const int got = SSL_read(ssl_, buffer + done, static_cast<int>(size - done));
            if (got > 0) {
                done += static_cast<std::size_t>(got);
                continue;
            }
            flushTls();
            if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ || !receive())
                return false;
        }
        return true;
    }

    void write(const QByteArray& bytes) {
        if (!ssl_) {
            sendAll(fd_, bytes.constData(), static_cast<std::size_t>(bytes.size()));
            return;
        }
        // Into a memory buffer, which takes everything at once.
        SSL_write(ssl_, bytes.constData(), static_cast<int>(bytes.size()));
        flushTls();
    }

private:
    void keep(const char* bytes, std::size_t size) {
        const std::lock_guard lock(server_.mutex_);
        server_.received_.append(bytes, static_cast<qsizetype>(size));
    }

    // What the TLS layer has to say, to the socket.
    void flushTls() {
        char buffer[16384];
        for (int got; (got = BIO_read(SSL_get_wbio(ssl_), buffer, sizeof buffer)) > 0;)
            sendAll(fd_, buffer, static_cast<std::size_t>(got));
    }

    // What the socket has, to the TLS layer.
    bool receive() {
        if (!waitReadable(fd_, server_.stop_, deadline_))
            return false;
        char buffer[16384];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        keep(buffer, static_cast<std::size_t>(got));
        return BIO_write(SSL_get_rbio(ssl_), buffer, static_cast<int>(got)) == got;
    }

    int fd_;
    FakeMariaServer& server_;
    Clock::time_point deadline_;
    SSL* ssl_ = nullptr;
};

FakeMariaServer::FakeMariaServer(Script script, const Tls& tls, ProgressScript progress,
                                 Replies replies)
    : script_(std::move(script)), progress_(std::move(progress)), replies_(std::move(replies)) {
    if (!tls.certificate.isEmpty()) {
        tls_ = {SSL_CTX_new(TLS_server_method()), &freeContext};
        const QByteArray certificate = QFile::encodeName(tls.certificate);
        const QByteArray key = QFile::encodeName(tls.key);
        if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_.get(), certificate.constData()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_.get(), key.constData(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the fake server cannot load its certificate and key");
    }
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

void FakeMariaServer::proceed() {
    {
        const std::lock_guard lock(mutex_);
        ++goAheads_;
    }
    goAhead_.notify_one();
}

bool FakeMariaServer::awaitGoAhead() {
    std::unique_lock lock(mutex_);
    // In short waits, so that the destructor's stop is seen.
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (goAheads_ == 0 && !stop_ && Clock::now() < deadline)
        goAhead_.wait_for(lock, std::chrono::milliseconds(100));
    if (goAheads_ == 0)
        return false;
    --goAheads_;
    return true;
}

bool FakeMariaServer::answerWithProgress(Channel& channel, std::uint8_t sequence) {
    for (const Progress& report : progress_.reports) {
        if (!awaitGoAhead())
            return false;
        channel.write(packet(sequence++, progressReport(report)));
    }
    if (!awaitGoAhead())
        return false;
    channel.write(packet(sequence, kOk));
    return true;
}

bool FakeMariaServer::answerWithReply(Channel& channel, std::uint8_t sequence) {
    const Reply& reply = replies_.replies[std::min(repliesGiven_++, replies_.replies.size() - 1)];
    if (reply.error < 0)
        return false;
    if (reply.error > 0) {
        channel.write(packet(sequence, errorPacket(reply.error, reply.message)));
        return true;
    }
    QByteArray count;
    appendLengthEncoded(count, static_cast<std::uint32_t>(replies_.columns.size()));
    channel.write(packet(sequence++, count));
    for (const QByteArray& column : replies_.columns)
        channel.write(packet(sequence++, columnDefinition(column)));
    channel.write(packet(sequence++, kEof));
    if (!reply.row.isEmpty()) {
        QByteArray row;
        for (const QByteArray& value : reply.row)
            appendLengthEncodedText(row, value);
        channel.write(packet(sequence++, row));
    }
    channel.write(packet(sequence, kEof));
    return true;
}

void FakeMariaServer::serve(int listener) {
    if (waitReadable(listener, stop_, Clock::now() + kPatience)) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) {
            {
                const std::lock_guard lock(mutex_);
                connected_ = true;
            }
            {
                Channel channel(client, *this);
                converse(channel);
            }
            ::close(client);
        }
    }
    ::close(listener);
}

void FakeMariaServer::converse(Channel& channel) {
    enum class Stage { Login, MethodAnswer, Password, Session };
    const bool sha2 = script_.answer != Answer::Accept && script_.answer != Answer::SwitchMethod &&
                      script_.answer != Answer::OldPasswordSwitch;
    Stage stage = Stage::Login;
    // After a switch back to the greeting's method, its answer takes the login's place.
    bool switchedBack = false;
    bool clientTakesProgress = false;
    channel.write(packet(0, greeting(script_.greetingMethod, tls_ != nullptr,
                                     script_.pluggableMethods, !progress_.statement.isEmpty())));
    for (;;) {
        char header[4];
        if (!channel.read(header, sizeof header))
            return;
        const auto size = static_cast<std::size_t>(static_cast<unsigned char>(header[0]) |
                                                   static_cast<unsigned char>(header[1]) << 8 |
                                                   static_cast<unsigned char>(header[2]) << 16);
        QByteArray payload(static_cast<qsizetype>(size), '\0');
        if (size > 0 && !channel.read(payload.data(), size))
            return;
        {
            const std::lock_guard lock(mutex_);
            packets_ << payload;
        }
        const auto next = static_cast<std::uint8_t>(static_cast<unsigned char>(header[3]) + 1);
        if (stage == Stage::Login && tls_ && payload.size() == kSslRequestSize) {
            if (!channel.startTls(tls_.get()))
                return;
            continue; // the login follows, inside TLS
        }
        if (stage == Stage::Login && !switchedBack && script_.switchTo.isEmpty() &&
            script_.pluggableMethods && loginMethod(payload) != script_.greetingMethod) {
            channel.write(packet(next, switchTo(script_.greetingMethod)));
            switchedBack = true;
            continue;
        }
        const bool login = stage == Stage::Login;
        if (login)
            clientTakesProgress =
                (littleEndian(payload.mid(kMariaCapabilitiesAt), 4) & kMariaProgress) != 0;
        if (script_.answer == Answer::Accept || stage == Stage::Session) {
            if (!login && !payload.isEmpty() && payload[0] == kComQuit)
                return;
            if (!login && clientTakesProgress &&
                payload.startsWith(kComQuery + progress_.statement)) {
                if (!answerWithProgress(channel, next))
                    return;
                continue;
            }
            if (!login && !replies_.statement.isEmpty() && !replies_.replies.isEmpty() &&
                payload.startsWith(kComQuery + replies_.statement)) {
                if (!answerWithReply(channel, next))
                    return;
                continue;
            }
            channel.write(packet(next, kOk));
            stage = Stage::Session;
        } else if (!sha2) {
            const QByteArray method = script_.answer == Answer::SwitchMethod
                                          ? switchTo(script_.switchTo)
                                          : QByteArray("\xfe", 1);
            channel.write(packet(next, login ? method : accessDenied()));
            stage = Stage::MethodAnswer;
        } else if (login && !script_.switchTo.isEmpty()) {
            channel.write(packet(next, switchTo(script_.switchTo)));
            stage = Stage::MethodAnswer;
        } else if (stage == Stage::Password || script_.answer == Answer::Sha2AcceptAtOnce) {
            channel.write(packet(next, kOk));
            stage = Stage::Session;
        } else if (script_.answer == Answer::Sha2FastPath) {
            channel.write(packet(next, kFastAuthOk));
            channel.write(packet(static_cast<std::uint8_t>(next + 1), kOk));
            stage = Stage::Session;
        } else if (script_.answer == Answer::Sha2FullPath) {
            channel.write(packet(next, kFullAuthNeeded));
            stage = Stage::Password;
        } else {
            channel.write(packet(next, accessDenied()));
        }
    }
}

} // namespace testing_support
