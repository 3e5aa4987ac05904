#include "db/MariaSecurity.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysql/plugin_auth.h>
#include <mysqld_error.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>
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
// enciphered under a key that the server supplies, which an impostor supplies as well). With TLS
// asked for, the library's sha256_password and caching_sha2_password take even a plain session
// for a secure one and send the password in clear. A server may ask for them at any step, and the
// library's own refusal names the wrong one, so stand-ins under their names refuse and say which.
constexpr std::array<const char*, 3> kRevealingMethods = {"mysql_clear_password", "dialog",
                                                          "sha256_password"};
// Refused the same way, but only in a process whose settings never check the host name: where
// they do, the library's own method runs.
constexpr const char* kCachingSha2 = "caching_sha2_password";
// Ours alone: the first method of a session that must have TLS, for a check of the greeting.
constexpr const char* kTlsCheck = "velmora_tls_check";

constexpr const char* kRefusalKey = "velmora.refusedMethod";
constexpr const char* kAllowedKey = "velmora.allowedMethods";

// The library reads the keys only, but takes them as void*.
void* Key(const char* key) {
    return const_cast<char*>(key);
}

template <class T> T* UserData(MYSQL* mysql, const char* key) {
    void* data = nullptr;
    return mysql_get_optionv(mysql, MARIADB_OPT_USERDATA, Key(key), &data) == 0
               ? static_cast<T*>(data)
               : nullptr;
}

void RecordRefusal(MYSQL* mysql, const char* method) {
    if (auto* refused = UserData<const char*>(mysql, kRefusalKey))
        *refused = method;
}

// Writes nothing to the server: the connect ends at once.
template <std::size_t I> int RefuseMethod(MYSQL_PLUGIN_VIO*, MYSQL* mysql) {
    RecordRefusal(mysql, kRevealingMethods[I]);
    return CR_ERROR;
}

int RefuseCachingSha2Method(MYSQL_PLUGIN_VIO*, MYSQL* mysql) {
    RecordRefusal(mysql, kCachingSha2);
    return CR_ERROR;
}

// The client library sends the login, with the proof of the password, in clear to a server whose
// greeting offers no TLS unless it checks the certificate, and it looks at nothing before the
// first method writes. So a session that needs TLS without that check starts with this method,
// which only the greeting has reached: it writes nothing when TLS is not offered. Otherwise its
// empty login starts TLS, and the server, which knows no such method, switches to the account's
// one, which the session's whole list allows from then on. Until then that list holds this method
// alone, so a greeting without pluggable methods, which would skip it, gets nothing either.
int CheckTlsOffered(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
    if (!(mysql->server_capabilities & CLIENT_SSL)) {
        RecordRefusal(mysql, kTlsCheck);
        return CR_ERROR;
    }
    const auto* allowed = UserData<const QByteArray>(mysql, kAllowedKey);
    if (!allowed || allowed->isEmpty())
        return CR_ERROR;
    if (mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, allowed->constData()) != 0)
        return CR_ERROR;
    return vio->write_packet(vio, nullptr, 0) ? CR_ERROR : CR_OK;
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

template <std::size_t... I>
constexpr std::array<AuthenticationMethod, sizeof...(I)>
RefusingMethods(std::index_sequence<I...>) {
    return {Method(kRevealingMethods[I], "Refuses a method that would send the password",
                   &RefuseMethod<I>)...};
}

// Whether the library took the method under its name; a name already taken (a real method loaded
// earlier) keeps the real one, which is then left out of the allowed lists and refused by the
// library, unnamed.
bool Register(MYSQL* mysql, AuthenticationMethod& method) {
    auto* plugin = reinterpret_cast<st_mysql_client_plugin*>(&method);
    return mysql_client_register_plugin(mysql, plugin) == plugin;
}

// The names of our methods in the library's registry, which keeps them for the whole process:
// the refusing ones and the check of the greeting are registered with the first connection, the
// refusal of caching_sha2_password only by PrepareConnections.
class OwnMethods {
public:
    static OwnMethods& Get(MYSQL* mysql) {
        static OwnMethods methods(mysql);
        return methods;
    }

    void TakeCachingSha2(MYSQL* mysql) {
        if (Register(mysql, cachingSha2_))
            refusesCachingSha2_ = true;
    }

    // Every method a session may run: its settings' and our stand-ins.
    QByteArray Allowed(const ConnectionSecurity& settings) const {
        QByteArray list = ConnectSecurity::kAllowedMethods + registered_;
        if (settings.verifyHostName || refusesCachingSha2_)
            list += ',' + QByteArray(kCachingSha2);
        return list;
    }
    bool ChecksTls() const { return checksTls_; }

private:
    explicit OwnMethods(MYSQL* mysql) {
        for (AuthenticationMethod& method : refusing_)
            if (Register(mysql, method))
                registered_ += ',' + QByteArray(method.name);
        checksTls_ = Register(mysql, tlsCheck_);
    }

    std::array<AuthenticationMethod, kRevealingMethods.size()> refusing_ =
        RefusingMethods(std::make_index_sequence<kRevealingMethods.size()>());
    AuthenticationMethod cachingSha2_ = Method(
        kCachingSha2, "Refuses a method that would send the password", &RefuseCachingSha2Method);
    AuthenticationMethod tlsCheck_ =
        Method(kTlsCheck, "Writes nothing to a server that offers no TLS", &CheckTlsOffered);
    QByteArray registered_;
    bool refusesCachingSha2_ = false;
    bool checksTls_ = false;
};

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

// A failed connect in the administrator's words: which server, what happened, what to check.
// The library's text ends with the system's error number for a failed socket, "(111)".
ComError ConnectFailure(unsigned code, const QString& libraryText, const QString& host,
                        unsigned port) {
    const QString where = QStringLiteral("«%1», puerto %2").arg(host).arg(port);
    QString message;
    switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR: {
        static const QRegularExpression systemError(QStringLiteral("\\((\\d+)\\)\\s*$"));
        const int reason = systemError.match(libraryText).captured(1).toInt();
        if (reason == ECONNREFUSED)
            message = QStringLiteral("Nada escucha en %1: el equipo rechazó la conexión. Compruebe "
                                     "que el servidor MariaDB o MySQL está en marcha y que ese "
                                     "es su puerto (velmora-config --puerto).")
                          .arg(where);
        else if (reason == ETIMEDOUT || reason == EINPROGRESS)
            // The library says the same of a port that refused and of one that never answered.
            message = QStringLiteral("Nada respondió en %1: el servidor no está en marcha, escucha "
                                     "en otro puerto o un cortafuegos corta la conexión. Compruebe "
                                     "que está en marcha, su puerto (velmora-config --puerto) y "
                                     "la red.")
                          .arg(where);
        else if (reason == EHOSTUNREACH || reason == ENETUNREACH)
            message = QStringLiteral("No hay camino desde este equipo hasta %1. Compruebe la "
                                     "dirección del servidor (velmora-config --servidor) y la "
                                     "red.")
                          .arg(where);
        else
            message = QStringLiteral("No pudo conectarse con %1 (%2). Compruebe que el servidor "
                                     "está en marcha y la dirección y el puerto que guarda el "
                                     "almacén (velmora-config).")
                          .arg(where, libraryText);
        break;
    }
    case CR_UNKNOWN_HOST:
        message = QStringLiteral("Ningún equipo se llama «%1»: el nombre no se resuelve. Compruebe "
                                 "el servidor que guarda el almacén (velmora-config --servidor) "
                                 "o use su dirección IP.")
                      .arg(host);
        break;
    case CR_SERVER_LOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_HANDSHAKE_ERR:
        message = QStringLiteral("%1, cortó la conexión antes de terminar el saludo: puede que en "
                                 "ese puerto no escuche MariaDB ni MySQL, o que el servidor no "
                                 "admita conexiones de este equipo. Compruebe el puerto "
                                 "(velmora-config --puerto).")
                      .arg(where);
        break;
    case ER_ACCESS_DENIED_ERROR:
        // The server's words say which account, from which address, it refused.
        message = QStringLiteral("El servidor %1, rechazó la cuenta: el usuario o la contraseña "
                                 "no son los suyos, o la cuenta no puede entrar desde este "
                                 "equipo. Compruébelos con velmora-config. (%2)")
                      .arg(where, libraryText);
        break;
    case ER_CON_COUNT_ERROR:
    case ER_TOO_MANY_USER_CONNECTIONS:
    case ER_USER_LIMIT_REACHED:
        message = QStringLiteral("El servidor %1, no admite ahora más conexiones de esta cuenta o "
                                 "en total. Espere a que terminen otras sesiones, o suba el "
                                 "límite (max_connections, max_user_connections). (%2)")
                      .arg(where, libraryText);
        break;
    default:
        message = QStringLiteral("No pudo conectarse con %1: %2").arg(where, libraryText);
    }
    return ComError(ErrorNumber::Database, message, static_cast<int>(code));
}

} // namespace

void PrepareConnections(const ConnectionSecurity& settings) {
    // The registry wants a handle for its errors.
    const std::unique_ptr<MYSQL, decltype(&mysql_close)> handle(mysql_init(nullptr), &mysql_close);
    if (!handle)
        return;
    OwnMethods& methods = OwnMethods::Get(handle.get());
    if (!settings.verifyHostName)
        methods.TakeCachingSha2(handle.get());
    if (!settings.verifiesServer()) {
        // Overwrites what the user's environment says: no session of this process checks a CA.
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
            setenv(name, "/dev/null/velmora-sin-certificados", 1);
    }
}

ConnectSecurity::ConnectSecurity(st_mysql* mysql, const ConnectionSecurity& settings, QString host,
                                 unsigned port, QString optionFile)
    : mysql_(mysql), settings_(settings), host_(std::move(host)), port_(port),
      optionFile_(std::move(optionFile)) {
    const OwnMethods& methods = OwnMethods::Get(mysql_);
    allowedMethods_ = methods.Allowed(settings_);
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
        mysql_optionsv(mysql_, MARIADB_OPT_RESTRICTED_AUTH, allowedMethods_.constData());
    } else if (settings_.requiresTls() && methods.ChecksTls()) {
        checksGreeting_ = true;
        mysql_optionsv(mysql_, MYSQL_DEFAULT_AUTH, kTlsCheck);
        mysql_optionsv(mysql_, MARIADB_OPT_RESTRICTED_AUTH, kTlsCheck);
    } else {
        mysql_optionsv(mysql_, MARIADB_OPT_RESTRICTED_AUTH, allowedMethods_.constData());
    }
    mysql_optionsv(mysql_, MARIADB_OPT_USERDATA, Key(kRefusalKey),
                   static_cast<void*>(&refusedMethod_));
    mysql_optionsv(mysql_, MARIADB_OPT_USERDATA, Key(kAllowedKey),
                   static_cast<void*>(&allowedMethods_));
}

ConnectSecurity::~ConnectSecurity() {
    // Only a connect runs the methods, and a connection never authenticates again; still, a
    // handle that outlives this object must not point into it (the library takes no null).
    static const char* outlivedRefusal = nullptr;
    static const QByteArray outlivedMethods;
    mysql_optionsv(mysql_, MARIADB_OPT_USERDATA, Key(kRefusalKey),
                   static_cast<void*>(&outlivedRefusal));
    mysql_optionsv(mysql_, MARIADB_OPT_USERDATA, Key(kAllowedKey),
                   const_cast<void*>(static_cast<const void*>(&outlivedMethods)));
}

ComError ConnectSecurity::Failure() const {
    const unsigned code = mysql_errno(mysql_);
    if (!optionFile_.isEmpty())
        return OptionFileFailure(code);
    if (refusedMethod_ == kTlsCheck)
        return TlsNotOffered(host_);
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
    // A greeting without pluggable methods skips the check of TLS and meets the list that holds
    // it alone.
    if (code == CR_PLUGIN_NOT_ALLOWED && checksGreeting_ &&
        !(mysql_->server_capabilities & CLIENT_SSL))
        return TlsNotOffered(host_);
    if (code == CR_PLUGIN_NOT_ALLOWED)
        // The library's own text names a method, but not always the one refused.
        return ComError(ErrorNumber::Database,
                        QStringLiteral("El servidor «%1» pidió autenticarse con un método que "
                                       "Velmora no admite, y no se ha conectado. Velmora solo "
                                       "admite mysql_native_password y ed25519, que nunca envían "
                                       "la contraseña, y caching_sha2_password con el "
                                       "certificado del servidor comprobado («%2=Sí» en la "
                                       "sección [Conexión] de Velmora.ini).")
                            .arg(host_, Entry(SecurityEntry::VerifyHostName)),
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
    return ConnectFailure(code, QString::fromUtf8(mysql_error(mysql_)), host_, port_);
}

// The same for a server and an account that a client option file gives: what to check is in the
// file, and the library's text names the host.
ComError ConnectSecurity::OptionFileFailure(unsigned code) const {
    const QString file = QStringLiteral("el archivo de opciones «%1»").arg(optionFile_);
    const QString detail = LibraryDetail(mysql_);
    QString message;
    if (refusedMethod_ == kTlsCheck ||
        (code == CR_SSL_CONNECTION_ERROR && detail.contains(QLatin1String(kLibraryTlsNotOffered))))
        message = QStringLiteral("El servidor que da %1 no ofrece conexiones cifradas (TLS), y "
                                 "ssl-ca o ssl-verify-server-cert las exigen; no se ha conectado.")
                      .arg(file);
    else if (refusedMethod_)
        message = QStringLiteral("El servidor que da %1 pidió autenticarse con el método «%2», que "
                                 "puede enviarle la contraseña; Velmora solo lo admite con el "
                                 "certificado del servidor comprobado (ssl-ca en el archivo), y "
                                 "no se ha conectado.")
                      .arg(file, QString::fromLatin1(refusedMethod_));
    else if (code == ER_ACCESS_DENIED_ERROR)
        message = QStringLiteral("El servidor que da %1 rechazó la cuenta: compruebe user y "
                                 "password en el archivo. (%2)")
                      .arg(file, detail);
    else if (code == CR_SSL_CONNECTION_ERROR && settings_.verifiesServer())
        message = QStringLiteral("El certificado del servidor que da %1 no supera la "
                                 "comprobación: debe firmarlo %2 y nombrar al servidor; no se ha "
                                 "conectado. (%3)")
                      .arg(file,
                           settings_.caFile.isEmpty()
                               ? QStringLiteral("una CA de confianza del sistema")
                               : QStringLiteral("la CA de «%1» (ssl-ca)").arg(settings_.caFile),
                           detail);
    else
        message = QStringLiteral("No pudo conectarse con el servidor que da %1; compruebe host y "
                                 "port en el archivo y que el servidor está en marcha. (%2)")
                      .arg(file, detail);
    return ComError(ErrorNumber::Database, message, static_cast<int>(code));
}

void ConnectSecurity::CheckEstablished() const {
    if (settings_.requiresTls() && !mysql_get_ssl_cipher(mysql_))
        throw optionFile_.isEmpty()
            ? TlsNotOffered(host_)
            : ComError(ErrorNumber::Database,
                       QStringLiteral("La conexión con el servidor que da el archivo de opciones "
                                      "«%1» no está cifrada (TLS), y ssl-ca o "
                                      "ssl-verify-server-cert lo exigen; se ha cerrado.")
                           .arg(optionFile_),
                       CR_SSL_CONNECTION_ERROR);
}

} // namespace kovra
