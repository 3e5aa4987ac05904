#pragma once

// What the program's settings file asks of every connection's transport, beyond the default: TLS
// whenever the server offers it, without checking who the server is.

#include <QString>

namespace kovra {

struct ConnectionSecurity {
    // No session without TLS.
    bool requireTls = false;
    // PEM file of the CA certificates that must have signed the server's certificate; empty for
    // no check of the chain.
    QString caFile;
    // The server's certificate must name the host connected to, and its chain must lead to the
    // CA file's certificates or, without one, to the system's trusted ones.
    bool verifyHostName = false;

    // Each check of the certificate needs TLS, so asking for one asks for TLS too.
    bool requiresTls() const { return requireTls || !caFile.isEmpty() || verifyHostName; }
    bool verifiesServer() const { return !caFile.isEmpty() || verifyHostName; }
    bool operator==(const ConnectionSecurity&) const = default;
};

// Their entries in the section "Conexión" of the settings file. The two switches take "Sí" or
// "No"; an absent or empty entry is "No", and the CA file is relative to the program's folder.
namespace SecurityEntry {
inline constexpr char16_t Section[] = u"Conexión";
inline constexpr char16_t RequireTls[] = u"TLS obligatorio";
inline constexpr char16_t CaFile[] = u"Certificado de la CA";
inline constexpr char16_t VerifyHostName[] = u"Verificar nombre del servidor";
} // namespace SecurityEntry

} // namespace kovra
