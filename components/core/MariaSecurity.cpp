#include "MariaSecurity.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysql/plugin_auth.h>

#include <QByteArray>
#include <QFile>

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace kovra {

namespace {

// From the client library's plugin header, which cannot be included: Debian's copy includes a
// header that the package does not ship.
constexpr int kAuthenticationPlugin = 2;
constexpr unsigned kAuthenticationInterface = 0x0100;

struct AuthenticationMethod {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};

// The methods that the client library would answer with the password itself (in clear, or
// enciphered under a key that the server supplies, which an impostor supplies as well). A server
// may ask for them at any step, and the library's own refusal names the wrong one, so stand-ins
// under their names refuse and say which.
constexpr std::array<const char*, 3> kRevealingMethods = {"mysql_clear_password", "dialog",
                                                          "sha256_password"};

constexpr const char* kRefusalKey = "velmora.refusedMethod";

// The library reads the key only, but takes it as void*.
void* RefusalKey() {
    return const_cast<char*>(kRefusalKey);
}

void RecordRefusal(MYSQL* mysql, const char* method) {
    void* refused = nullptr;
    if (mysql_get_optionv(mysql, MARIADB_OPT_USERDATA, RefusalKey(), &refused) == 0 && refused)
        *static_cast<const char**>(refused) = method;
}

// Writes nothing to the server: the connect ends at once.
template <std::size_t I> int RefuseMethod(MYSQL_PLUGIN_VIO*, MYSQL* mysql) {
    RecordRefusal(mysql, kRevealingMethods[I]);
    return CR_ERROR;
}

constexpr AuthenticationMethod Method(const char* name, const char* description,
                                      int (*authenticate)(MYSQL_PLUGIN_VIO*, MYSQL*)) {
    return {kAuthenticationPlugin,
            kAuthenticationInterface,
            name,
            "Velmora",
            description,
            {1, 0, 0},
            "GPL",
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            authenticate};
}

template <std::size_t I> constexpr AuthenticationMethod RefusingMethod() {
    return Method(kRevealingMethods[I], "Refuses a method that would send the password",
                  &RefuseMethod<I>);
}

// caching_sha2_password proves the password with a scramble of the server's nonce, but a server
// that does not hold the account in its cache asks for the password itself next, after the proof
// is gone. So the method runs only where that request is harmless: on a session whose server the
// client library has verified, chain and name, before the login leaves (TLS starts with the
// login's first write, so at the greeting there is no session yet to look at).
constexpr const char* kCachingSha2 = "caching_sha2_password";
constexpr std::size_t kNonceSize = 20;
using Sha256 = std::array<unsigned char, crypto_hash_sha256_BYTES>;

bool VerifiesServer(MYSQL* mysql) {
    my_bool verify = 0;
    return mysql_get_optionv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify) == 0 && verify;
}

// XOR(SHA256(password), SHA256(SHA256(SHA256(password)) || nonce))
Sha256 FastScramble(const char* password, std::size_t size, const unsigned char* nonce) {
    Sha256 once, twice, scramble;
    crypto_hash_sha256(once.data(), reinterpret_cast<const unsigned char*>(password), size);
    crypto_hash_sha256(twice.data(), once.data(), once.size());
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, twice.data(), twice.size());
    crypto_hash_sha256_update(&state, nonce, kNonceSize);
    crypto_hash_sha256_final(&state, scramble.data());
    for (std::size_t i = 0; i < scramble.size(); ++i)
        scramble[i] ^= once[i];
    // SHA256(password) alone would answer any nonce.
    sodium_memzero(once.data(), once.size());
    sodium_memzero(&state, sizeof state);
    return scramble;
}

int CachingSha2(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
    if (!VerifiesServer(mysql)) {
        RecordRefusal(mysql, kCachingSha2);
        return CR_ERROR;
    }
    unsigned char* packet = nullptr;
    int length = vio->read_packet(vio, &packet);
    if (length < 0)
        return CR_ERROR;
    if (static_cast<std::size_t>(length) < kNonceSize)
        return CR_SERVER_HANDSHAKE_ERR;
    const char* password = mysql->passwd ? mysql->passwd : "";
    const std::size_t size = std::strlen(password);
    // An account without a password answers with nothing.
    const Sha256 scramble = size ? FastScramble(password, size, packet) : Sha256{};
    if (vio->write_packet(vio, scramble.data(), size ? static_cast<int>(scramble.size()) : 0))
        return CR_ERROR;

    // The library takes an error or a switch of method itself, and strips the marker of the
    // method's own packets.
    length = vio->read_packet(vio, &packet);
    if (length < 0)
        return CR_ERROR;
    constexpr unsigned char kOk = 0x00, kFastAuthOk = 0x03, kFullAuthNeeded = 0x04;
    if (length > 1 && packet[0] == kOk)
        return CR_OK_HANDSHAKE_COMPLETE;
    if (length != 1 || (packet[0] != kFastAuthOk && packet[0] != kFullAuthNeeded))
        return CR_SERVER_HANDSHAKE_ERR;
    if (packet[0] == kFastAuthOk)
        return CR_OK;
    // Never the public-key request: the password goes only inside the verified session.
    if (!mysql_get_ssl_cipher(mysql)) {
        RecordRefusal(mysql, kCachingSha2);
        return CR_ERROR;
    }
    if (vio->write_packet(vio, reinterpret_cast<const unsigned char*>(password),
                          static_cast<int>(size + 1)))
        return CR_ERROR;
    return CR_OK;
}

template <std::size_t... I>
constexpr std::array<AuthenticationMethod, sizeof...(I) + 1> OwnMethods(std::index_sequence<I...>) {
    return {RefusingMethod<I>()...,
            Method(kCachingSha2, "Sends the password only to a verified server", &CachingSha2)};
}

// The client library keeps one registry of methods for the whole process, so ours are registered
// once and stay. A name already taken (a real method loaded earlier) keeps the real
// one; it is then left out of the allowed list and refused by the library, unnamed.
const QByteArray& AllowedMethods(MYSQL* mysql) {
    static std::array methods = OwnMethods(std::make_index_sequence<kRevealingMethods.size()>());
    static const QByteArray allowed = [mysql] {
        QByteArray list = ConnectSecurity::kAllowedMethods;
        for (AuthenticationMethod& method : methods) {
            auto* plugin = reinterpret_cast<st_mysql_client_plugin*>(&method);
            if (mysql_client_register_plugin(mysql, plugin) == plugin)
                list += ',' + QByteArray(method.name);
        }
        return list;
    }();
    return allowed;
}

// The client library's words when the server does not offer TLS and a check of the certificate
// was asked for.
constexpr const char* kLibraryTlsNotOffered = "SSL is required, but the server does not support it";
// And when the certificate's chain is sound but it names another host.
constexpr const char* kLibraryWrongHostName = "Validation of SSL server certificate failed";

QString LibraryDetail(MYSQL* mysql) {
    QString text = QString::fromUtf8(mysql_error(mysql));
    const QString prefix = QStringLiteral("TLS/SSL error: ");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    return text;
}

QString Entry(const char16_t* name) {
    return QString::fromUtf16(name);
}

// A PEM file holds at least one certificate; the client library's own complaint about one that
// does not is misleading ("no such file").
bool HoldsCertificate(const QString& path) {
    QFile file(path);
    constexpr qint64 kLargestCaFile = 4 * 1024 * 1024;
    return file.open(QIODevice::ReadOnly) &&
           file.read(kLargestCaFile).contains("-----BEGIN CERTIFICATE-----");
}

ComError TlsNotOffered(const QString& host) {
    return ComError(ErrorNumber::Database,
                    QStringLiteral("El servidor «%1» no ofrece conexiones cifradas (TLS), y la "
                                   "sección [Conexión] de Velmora.ini las exige; no se ha "
                                   "conectado.")
                        .arg(host),
                    CR_SSL_CONNECTION_ERROR);
}

// Where a handle that outlives its connect attempt points its stand-ins. Only a connect runs them,
// and a connection never authenticates again, so nothing is ever written here in practice.
const char* outlivedRefusal = nullptr;

} // namespace

ConnectSecurity::ConnectSecurity(st_mysql* mysql, const ConnectionSecurity& settings, QString host)
    : mysql_(mysql), settings_(settings), host_(std::move(host)) {
    // A session that checks nothing needs no trusted CAs, yet the client library would read the
    // system's whole bundle for every connection (some 75 ms each here, and a run requests one
    // per database). Pointing OpenSSL's default paths nowhere for the connect skips that.
    if (!settings_.verifiesServer()) {
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            savedEnvironment_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                                     ? std::optional(qgetenv(name))
                                                     : std::nullopt);
            qputenv(name, QByteArrayLiteral("/dev/null/velmora-sin-certificados"));
        }
    }
    // Without this the client library never uses TLS, even when the server offers it.
    const my_bool enforce = 1;
    mysql_optionsv(mysql_, MYSQL_OPT_SSL_ENFORCE, &enforce);
    if (!settings_.caFile.isEmpty()) {
        const QByteArray caFile = QFile::encodeName(settings_.caFile);
        mysql_optionsv(mysql_, MYSQL_OPT_SSL_CA, caFile.constData());
    }
    if (settings_.verifyHostName) {
        // Also makes the library refuse a server without TLS before it sends anything.
        const my_bool verify = 1;
        mysql_optionsv(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    mysql_optionsv(mysql_, MARIADB_OPT_RESTRICTED_AUTH, AllowedMethods(mysql_).constData());
    mysql_optionsv(mysql_, MARIADB_OPT_USERDATA, RefusalKey(), static_cast<void*>(&refusedMethod_));
}

ConnectSecurity::~ConnectSecurity() {
    for (const auto& [name, value] : savedEnvironment_) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    mysql_optionsv(mysql_, MARIADB_OPT_USERDATA, RefusalKey(),
                   static_cast<void*>(&outlivedRefusal));
}

ComError ConnectSecurity::Failure() const {
    const unsigned code = mysql_errno(mysql_);
    if (refusedMethod_ == kCachingSha2)
        return ComError(
            ErrorNumber::Database,
            QStringLiteral("El servidor «%1» pidió autenticarse con el método «%2», que puede "
                           "acabar enviándole la contraseña tal cual. Velmora solo lo admite "
                           "sobre una conexión cifrada con un servidor cuyo certificado ha "
                           "comprobado, y no se ha conectado: ponga «%3=Sí» en la sección "
                           "[Conexión] de Velmora.ini y, si el certificado del servidor no lo "
                           "firma una CA de confianza del sistema, el archivo de su CA en «%4».")
                .arg(host_, QLatin1String(kCachingSha2), Entry(SecurityEntry::VerifyHostName),
                     Entry(SecurityEntry::CaFile)),
            CR_PLUGIN_NOT_ALLOWED);
    if (refusedMethod_)
        return ComError(
            ErrorNumber::Database,
            QStringLiteral("El servidor «%1» pidió autenticarse con el método «%2», que "
                           "le enviaría la contraseña sin cifrar o de un modo que "
                           "permite descifrarla. Velmora no lo admite y no se ha "
                           "conectado: la cuenta debe usar mysql_native_password, ed25519 "
                           "o, con el certificado del servidor comprobado, "
                           "caching_sha2_password.")
                .arg(host_, QString::fromLatin1(refusedMethod_)),
            CR_PLUGIN_NOT_ALLOWED);
    if (code == CR_PLUGIN_NOT_ALLOWED)
        // The library's own text names a method, but not always the one refused.
        return ComError(ErrorNumber::Database,
                        QStringLiteral("El servidor «%1» pidió autenticarse con un método que "
                                       "Velmora no admite, y no se ha conectado. Velmora solo "
                                       "admite mysql_native_password y ed25519, que nunca envían "
                                       "la contraseña, y caching_sha2_password con el "
                                       "certificado del servidor comprobado.")
                            .arg(host_),
                        CR_PLUGIN_NOT_ALLOWED);
    if (code == CR_SSL_CONNECTION_ERROR) {
        const QString detail = LibraryDetail(mysql_);
        if (detail.contains(QLatin1String(kLibraryTlsNotOffered)))
            return TlsNotOffered(host_);
        if (!settings_.caFile.isEmpty() && !HoldsCertificate(settings_.caFile))
            return ComError(ErrorNumber::Database,
                            QStringLiteral("El archivo «%1», que la entrada «%2» de la sección "
                                           "[Conexión] de Velmora.ini da como certificado de la "
                                           "CA, no puede leerse o no contiene ningún certificado "
                                           "en formato PEM; no se ha conectado.")
                                .arg(settings_.caFile, Entry(SecurityEntry::CaFile)),
                            static_cast<int>(code));
        if (settings_.verifiesServer()) {
            const QString reason =
                detail == QLatin1String(kLibraryWrongHostName)
                    ? QStringLiteral("no está expedido a nombre de «%1»").arg(host_)
                    : QStringLiteral("%1 (debe estar firmado por %2)")
                          .arg(detail, settings_.caFile.isEmpty()
                                           ? QStringLiteral("una CA de confianza del sistema")
                                           : QStringLiteral("la CA de «%1»").arg(settings_.caFile));
            return ComError(ErrorNumber::Database,
                            QStringLiteral("El certificado del servidor «%1» no supera la "
                                           "comprobación que pide la sección [Conexión] de "
                                           "Velmora.ini, y no se ha conectado: %2.")
                                .arg(host_, reason),
                            static_cast<int>(code));
        }
        return ComError(ErrorNumber::Database,
                        QStringLiteral("El servidor «%1» ofrece conexiones cifradas (TLS), pero no "
                                       "pudo establecerse una, y no se ha conectado: %2")
                            .arg(host_, detail),
                        static_cast<int>(code));
    }
    return ComError(ErrorNumber::Database, QString::fromUtf8(mysql_error(mysql_)),
                    static_cast<int>(code));
}

void ConnectSecurity::CheckEstablished() const {
    if (settings_.requiresTls() && !mysql_get_ssl_cipher(mysql_))
        throw TlsNotOffered(host_);
}

} // namespace kovra
