#pragma once

// How one connection attempt protects the password and the session: the client library's TLS and
// authentication options, set before connecting, and what a failed or weaker-than-asked connect
// means, in words the administrator can act on.

#include "ConnectionSecurity.h"
#include "Error.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct st_mysql;

namespace kovra {

class ConnectSecurity {
public:
    // The authentication methods always allowed: neither sends the password, so an impostor at
    // the server's address learns nothing it could log in with elsewhere. caching_sha2_password,
    // which may have to send it, runs too, but only on a session whose server certificate the
    // client library verifies (chain and host name); otherwise it is refused before it writes.
    static constexpr const char* kAllowedMethods = "mysql_native_password,client_ed25519";

    // Sets TLS whenever the server offers it, the settings' checks of the certificate, and the
    // allowed methods, on a handle that mysql_init made and that is not connected yet. host is
    // the one connected to, for the messages. The handle must outlive this object.
    ConnectSecurity(st_mysql* mysql, const ConnectionSecurity& settings, QString host);
    ~ConnectSecurity();
    ConnectSecurity(const ConnectSecurity&) = delete;
    ConnectSecurity& operator=(const ConnectSecurity&) = delete;

    // The error for a connect that failed on the handle: ErrorNumber::Database with a Spanish
    // message for a refused method or TLS failure, the client's own text and code otherwise.
    ComError Failure() const;
    // After a connect that succeeded: raises ErrorNumber::Database when the settings demand TLS
    // and the session is plain, which the client library allows unless the certificate is
    // checked.
    void CheckEstablished() const;

private:
    st_mysql* mysql_;
    ConnectionSecurity settings_;
    QString host_;
    // Set during the connect by the method that refused to run, when the server asked for one
    // that would reveal the password here.
    const char* refusedMethod_ = nullptr;
    // The trust-store variables as they were before this connect set them aside.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> savedEnvironment_;
};

} // namespace kovra
