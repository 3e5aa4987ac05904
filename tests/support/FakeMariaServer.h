#pragma once

// A stand-in for a database server on 127.0.0.1, for what a real one will not do: ask for an
// authentication method that reveals the password, or offer no TLS. It speaks the handshake of
// protocol 10, takes one connection in a thread of its own (the client's connect blocks the
// test) and keeps every packet it receives.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

namespace testing_support {

class FakeMariaServer {
public:
    enum class Answer {
        Accept,           // OK to the login and to every statement, until the client quits
        SwitchMethod,     // asks for the method `switchTo` in answer to the client's login
        OldPasswordSwitch // the one-byte request for the pre-4.1 method
    };
    struct Script {
        QByteArray greetingMethod = "mysql_native_password";
        Answer answer = Answer::Accept;
        QByteArray switchTo;
    };

    explicit FakeMariaServer(Script script);
    ~FakeMariaServer();
    FakeMariaServer(const FakeMariaServer&) = delete;
    FakeMariaServer& operator=(const FakeMariaServer&) = delete;

    int port() const { return port_; }
    // Waits (15 seconds at most) for the client to go, then gives the payload of every packet
    // it sent, in order, and whether one connected at all.
    QList<QByteArray> packets();
    bool connected();
    // Every byte received, headers included.
    QByteArray received();

private:
    void serve(int listener);
    void converse(int client);
    void finish();

    Script script_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QList<QByteArray> packets_;
    QByteArray received_;
    bool connected_ = false;
    std::thread thread_;
};

} // namespace testing_support
