#pragma once

// How one connection attempt protects the password and the session: the client library's TLS and
// authentication options, set before connecting, and what a failed or weaker-than-asked connect
// means, in words the administrator can act on.

#include "base/Error.h"
#include "db/ConnectionSecurity.h"

#include <QByteArray>
#include <QString>

struct st_mysql;

namespace kovra {

// Once per process, before it has any other thread and before its first connection, with the
// settings that all its connections are opened with. The client library keeps one registry of
// authentication methods per process, where a name is taken once, and OpenSSL finds the system's
// trusted CAs through the environment.
// - Settings that check no certificate need no trusted CAs: the system's bundle is pointed
//   nowhere, since the library would otherwise read it whole at every connection (some 75 ms).
// - Settings that do not check the host name take caching_sha2_password's name for a stand-in
//   that refuses it and says which entries to set; otherwise the library's own method runs.
// A process that never calls this reads the system's bundle at every connection, and refuses
// caching_sha2_password without a check of the name with the library's words.
void PrepareConnections(const ConnectionSecurity& settings);

class ConnectSecurity {
public:
    // The authentication methods always allowed: neither sends the password, so an impostor at
    // the server's address learns nothing it could log in with elsewhere. caching_sha2_password,
    // which sends it, is allowed only on a session whose server certificate the client library
    // verifies, chain and host name, before the login leaves.
    static constexpr const char* kAllowedMethods = "mysql_native_password,client_ed25519";

    // Sets TLS whenever the server offers it, the settings' checks of the certificate, and the
    // allowed methods, on a handle that mysql_init made and that is not connected yet. host and
    // port are the ones connected to, for the messages; with optionFile, the client option file
    // that gives them instead, which the messages then name. The handle must outlive this object.
    ConnectSecurity(st_mysql* mysql, const ConnectionSecurity& settings, QString host,
                    unsigned port, QString optionFile = QString());
    ~ConnectSecurity();
    ConnectSecurity(const ConnectSecurity&) = delete;
    ConnectSecurity& operator=(const ConnectSecurity&) = delete;

    // The error for a connect that failed on the handle: ErrorNumber::Database with the
    // client's code and a Spanish message that names the server and says what to check; the
    // client's or the server's own text is kept only where it tells more.
    ComError Failure() const;
    // After a connect that succeeded: raises ErrorNumber::Database when the settings demand TLS
    // and the session is plain. The connect itself stops before writing anything then; this
    // only makes sure.
    void CheckEstablished() const;

private:
    ComError OptionFileFailure(unsigned code) const;

    st_mysql* mysql_;
    ConnectionSecurity settings_;
    QString host_;
    unsigned port_;
    QString optionFile_;
    // The methods this session allows once TLS is known to be there.
    QByteArray allowedMethods_;
    // The session starts with the check that the greeting offers TLS.
    bool checksGreeting_ = false;
    // Set during the connect by the method that refused to run.
    const char* refusedMethod_ = nullptr;
};

} // namespace kovra
