#pragma once

// A stand-in for a database server on 127.0.0.1, for what a real one will not do: ask for an
// authentication method that reveals the password, offer no TLS, or speak caching_sha2_password,
// which the test server lacks. It speaks the handshake of protocol 10, with TLS when given a
// certificate, takes one connection in a thread of its own (the client's connect blocks the
// test) and keeps every packet it receives.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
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
    // PEM files of the certificate (chain) and key that TLS is offered with; none for no TLS.
    struct Tls {
        QString certificate;
        QString key;
    };
    // The nonces that the greeting and a switch of method carry.
    static constexpr char kGreetingNonce[] = "abcdefghijklmnopqrst";
    static constexpr char kSwitchNonce[] = "0123456789abcdefghij";

    explicit FakeMariaServer(Script script, const Tls& tls = {});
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

private:
    class Channel;
    void serve(int listener);
    void converse(Channel& channel);
    void finish();

    Script script_;
    // When the script gives a certificate.
    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> tls_{nullptr, nullptr};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QList<QByteArray> packets_;
    QByteArray received_;
    bool connected_ = false;
    std::thread thread_;
};

} // namespace testing_support
