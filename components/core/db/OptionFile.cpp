#include "db/OptionFile.h"

#include <mysql.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace kovra {

namespace {

struct Read {
    QString caFile;
    // ssl-capath, which the library applies itself: a folder of CAs is there to check by too.
    bool caFolder = false;
    bool verify = false;
};

// The library reads an option file only as it connects, and keeps what it read only with
// CLIENT_REMEMBER_OPTIONS. So this connect goes to the broadcast address, which no TCP connection
// reaches and which the file cannot change (the host and port given here outweigh the file's, and
// so a local socket is never tried): it fails at once, having sent nothing. Should it ever get a
// greeting, it allows only an authentication method that does not exist.
Read readThroughLibrary(const QByteArray& file, const QByteArray& group, bool verifyBefore) {
    const std::unique_ptr<MYSQL, decltype(&mysql_close)> handle(mysql_init(nullptr), &mysql_close);
    if (!handle)
        throw ComError(ErrorNumber::Database,
                       QStringLiteral("No hay memoria para leer el archivo"));
    MYSQL* mysql = handle.get();
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const my_bool verify = verifyBefore ? 1 : 0;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, "velmora_none");
    mysql_optionsv(mysql, MYSQL_READ_DEFAULT_FILE, file.constData());
    mysql_optionsv(mysql, MYSQL_READ_DEFAULT_GROUP, group.constData());
    mysql_real_connect(mysql, "255.255.255.255", "", "", nullptr, 1, nullptr,
                       CLIENT_REMEMBER_OPTIONS);
    Read read;
    const char* caFile = nullptr;
    my_bool verified = 0;
    if (mysql_get_optionv(mysql, MYSQL_OPT_SSL_CA, &caFile) == 0 && caFile)
        read.caFile = QFile::decodeName(caFile);
    const char* caFolder = nullptr;
    read.caFolder =
        mysql_get_optionv(mysql, MYSQL_OPT_SSL_CAPATH, &caFolder) == 0 && caFolder && *caFolder;
    if (mysql_get_optionv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verified) == 0)
        read.verify = verified != 0;
    return read;
}

// The library takes "ssl-verify-server-cert" without a value for nothing at all, so a file that
// seems to ask for the check would get none: such a line, in a group that is read, is refused
// instead. Only the file itself is looked at, not what it includes.
int bareVerifyLine(const QByteArray& text, const QString& group) {
    bool read = false;
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            const QByteArray name = line.mid(1, line.indexOf(']') - 1).trimmed();
            read = name == "client" || name == group.toUtf8();
            continue;
        }
        QByteArray key = line;
        key.replace('_', '-');
        if (read && (key == "ssl-verify-server-cert" || key == "loose-ssl-verify-server-cert"))
            return number;
    }
    return 0;
}

} // namespace

ConnectionSecurity OptionFileChecks(const QString& file, const QString& group) {
    QFile readable(file);
    if (!QFileInfo(file).isFile() || !readable.open(QIODevice::ReadOnly))
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("No puede leerse el archivo de opciones «%1»").arg(file));
    if (const int line = bareVerifyLine(readable.read(4 * 1024 * 1024), group))
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("En la línea %1 del archivo de opciones «%2», "
                                      "ssl-verify-server-cert no lleva valor, y la biblioteca "
                                      "cliente no le hace caso: escriba "
                                      "ssl-verify-server-cert=1.")
                           .arg(line)
                           .arg(file));
    const QByteArray name = QFile::encodeName(file);
    const QByteArray section = group.toUtf8();
    const Read unset = readThroughLibrary(name, section, false);
    const Read set = readThroughLibrary(name, section, true);
    ConnectionSecurity checks;
    checks.caFile = unset.caFile;
    const bool givesCa = !checks.caFile.isEmpty() || unset.caFolder;
    checks.verifyHostName = unset.verify || givesCa;
    if (givesCa && !set.verify)
        throw ComError(
            ErrorNumber::BadArgument,
            QStringLiteral("El archivo de opciones «%1» da una CA (ssl-ca o ssl-capath) y apaga la "
                           "comprobación del certificado del servidor "
                           "(ssl-verify-server-cert=0): con una CA, Velmora comprueba "
                           "siempre que el certificado nombra al servidor. Quite esa "
                           "línea.")
                .arg(file));
    return checks;
}

} // namespace kovra
