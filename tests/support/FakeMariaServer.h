#pragma once

// A stand-in for a database server on 127.0.0.1, for what a real one will not do: ask for an
// authentication method that reveals the password, offer no TLS, or speak caching_sha2_password,
// which the test server lacks. It speaks the handshake of protocol 10, with TLS when given a
// certificate, takes one connection in a thread of its own (the client's connect blocks the
// test) and keeps every packet it receives. It can also report a statement's progress, as a real
// server does only while a long statement runs.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct ssl_ctx_st;

namespace testing_support {

class FakeMariaServer {
public:
    enum class Answer {
        Accept,            // OK to the login and to every statement, until the client quits
        SwitchMethod,      // asks for the method `switchTo` in answer to the client's login
        OldPasswordSwitch, // the one-byte request for the pre-4.1 method
        // caching_sha2_password's endings, then as Accept: the account's proof is in the cache,
        // or it is not and the server asks for the password itself, or the account has no
        // password and an empty proof is the right one. The first answer to the client's login
        // switches to `switchTo` when that is set.
        Sha2FastPath,
        Sha2FullPath,
        Sha2AcceptAtOnce,
        Sha2Deny // refuses the proof
    };
    // A progress report as the server sends it while a statement runs.
    struct Progress {
        unsigned stage = 1; // from 1
        unsigned stages = 1;
        double percent = 0; // of the stage; travels in thousandths
        QByteArray stageName;
    };
    // The account's method is switchTo when set, else the greeting's: a login that names
    // another one is answered, as a real server does, with a switch to it before the answer.
    struct Script {
        QByteArray greetingMethod = "mysql_native_password";
        Answer answer = Answer::Accept;
        QByteArray switchTo;
        // Whether the greeting offers pluggable methods (and names its own), as every server
        // since 5.5 does.
        bool pluggableMethods = true;
    };
    // The reports sent, to a client that asked for them at login, before the OK to each
    // statement that starts with `statement`.
    struct ProgressScript {
        QByteArray statement;
        QList<Progress> reports;
    };
    // What statements that start with `statement` are answered with, in turn, the last answer
    // again once they run out: a result of one row of texts under `columns` (no row when empty),
    // or an error when `error` is set; an error below 0 closes the connection instead.
    struct Reply {
        QList<QByteArray> row;
        int error = 0;
        QByteArray message;
    };
    struct Replies {
        QByteArray statement;
        QList<QByteArray> columns;
        QList<Reply> replies;
    };
    // PEM files of the certificate (chain) and key that TLS is offered with; none for no TLS.
    struct Tls {
        QString certificate;
        QString key;
    };
    // The nonces that the greeting and a switch of method carry.
    static constexpr char kGreetingNonce[] = "abcdefghijklmnopqrst";
    static constexpr char kSwitchNonce[] = "0123456789abcdefghij";

    explicit FakeMariaServer(Script script, const Tls& tls = {}, ProgressScript progress = {},
                             Replies replies = {});
    ~FakeMariaServer();
    FakeMariaServer(const FakeMariaServer&) = delete;
    FakeMariaServer& operator=(const FakeMariaServer&) = delete;

    int port() const { return port_; }
    // Waits (15 seconds at most) for the client to go, then gives the payload of every packet
    // it sent, in order (deciphered), and whether one connected at all.
    QList<QByteArray> packets();
    bool connected();
    // Every byte received as it travelled, headers and TLS records included.
    QByteArray received();
    // Lets the next packet of a statement with progress go: each report, then the OK, waits for
    // one (they may come early), so that no report overtakes one the client has yet to read.
    void proceed();

private:
    class Channel;
    void serve(int listener);
    void converse(Channel& channel);
    void finish();
    bool awaitGoAhead();
    bool answerWithProgress(Channel& channel, std::uint8_t sequence);
    bool answerWithReply(Channel& channel, std::uint8_t sequence);

    Script script_;
    ProgressScript progress_;
    Replies replies_;
    qsizetype repliesGiven_ = 0;
    // When the script gives a certificate.
    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> tls_{nullptr, nullptr};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QList<QByteArray> packets_;
    QByteArray received_;
    bool connected_ = false;
    std::condition_variable goAhead_;
    int goAheads_ = 0;
    std::thread thread_;
};

} // namespace testing_support
