// velmora-config: shows and sets the MySQL connection that an installation of the main
// application keeps in its store, through the same store and cipher that Velmora reads at start.

#include "base/Error.h"
#include "security/SodiumUtilerias.h"
#include "settings/Installation.h"
#include "settings/StoreEntries.h"
#include "support/StoreRegistro.h"
#include "text/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

namespace entries = kovra::StoreEntries;

const QString kStoreFile = QString::fromLatin1(kovra::StoreRegistro::kStoreFile);

void out(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
}
void err(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
}

struct UsageError {
    QString message;
};
struct Failure {
    QString message;
};

const char* const kHelp = R"(Uso: velmora-config [opciones] CARPETA

Muestra o cambia la conexión a MySQL que guarda la instalación de Orbalis de CARPETA
(su almacén Orbalis.ini): la misma conexión que Velmora usa al arrancar. El usuario y
la contraseña se guardan cifrados con la clave de esa instalación (Orbalis.key).

Sin opciones, muestra el servidor, el puerto, el usuario y si hay contraseña
(la contraseña nunca se muestra), lo que Velmora hará con cada uno al arrancar y
quién puede leer el almacén. Con opciones, guarda lo indicado y después lo muestra.
Avisa si el almacén o la clave pueden leerlos otros usuarios que los de su grupo,
y dice cómo corregirlo.

Velmora lo inicia quien pueda leer el almacén y la clave. Para compartirlos con los
usuarios de Velmora, reúnalos en un grupo (addgroup velmora; adduser USUARIO velmora)
y dé el almacén y la clave a ese grupo con --grupo=velmora.

Opciones:
  -s, --servidor=HOST   servidor MySQL: nombre o dirección IP
  -p, --puerto=N        puerto TCP del servidor, de 1 a 65535, escrito solo con cifras
  -u, --usuario=NOMBRE  usuario de MySQL
  -w, --password        pide la contraseña de MySQL. En un terminal se escribe sin eco
                        y dos veces; si la entrada estándar no es un terminal, se lee
                        su primera línea. Nunca se da en la línea de órdenes.
  -c, --crear           crea el almacén, y la carpeta si hace falta, cuando CARPETA no
                        tiene ninguno: legible solo por su dueño (modo 0600), que es el
                        dueño de la carpeta
  -g, --grupo=GRUPO     da el almacén y la clave al grupo GRUPO, cuyos miembros pueden
                        leerlos (modo 0640) e iniciar Velmora; nadie más puede leerlos
  -h, --ayuda, --help   muestra esta ayuda
  -V, --version         muestra la versión

Ejemplos:
  velmora-config /opt/orbalis
  velmora-config --crear --servidor=db.empresa.local --puerto=3306 \
                 --usuario=admin --password --grupo=velmora /opt/orbalis
  printf '%s\n' "$CLAVE" | velmora-config --password /opt/orbalis

Velmora busca la carpeta de Orbalis en la entrada «Ruta de Orbalis» de la sección
[Conexión] de Velmora.ini, junto a su ejecutable.
)";

struct Options {
    QString folder;
    std::optional<QString> servidor;
    std::optional<QString> puerto;
    std::optional<QString> usuario;
    std::optional<QString> grupo;
    bool password = false;
    bool crear = false;
    bool help = false;
    bool version = false;
};

Options parse(const QStringList& args) {
    Options options;
    QStringList positional;
    // An option's value either follows "=" or is the next argument.
    auto valueOf = [&](qsizetype& i, const QString& name, const QString& inlineValue) {
        if (!inlineValue.isNull())
            return inlineValue;
        if (i + 1 >= args.size())
            throw UsageError{QStringLiteral("falta el valor de %1").arg(name)};
        return args[++i];
    };
    bool onlyPositional = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (onlyPositional || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        // "--name=value", "-x=value" and "-xvalue": the value never reaches a message.
        QString name = arg;
        QString inlineValue;
        if (arg.startsWith(QLatin1String("--"))) {
            if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
            }
        } else if (arg.size() > 2) {
            name = arg.left(2);
            inlineValue = arg.mid(arg.at(2) == QLatin1Char('=') ? 3 : 2);
        }
        auto noValue = [&] {
            if (!inlineValue.isNull())
                throw UsageError{QStringLiteral("%1 no admite valor").arg(name)};
        };
        if (name == QLatin1String("-s") || name == QLatin1String("--servidor")) {
            options.servidor = valueOf(i, name, inlineValue);
        } else if (name == QLatin1String("-p") || name == QLatin1String("--puerto")) {
            options.puerto = valueOf(i, name, inlineValue);
        } else if (name == QLatin1String("-u") || name == QLatin1String("--usuario")) {
            options.usuario = valueOf(i, name, inlineValue);
        } else if (name == QLatin1String("-g") || name == QLatin1String("--grupo")) {
            options.grupo = valueOf(i, name, inlineValue);
        } else if (name == QLatin1String("-w") || name == QLatin1String("--password")) {
            if (!inlineValue.isNull())
                throw UsageError{QStringLiteral(
                    "la contraseña no se da en la línea de órdenes: --password la pide")};
            options.password = true;
        } else if (name == QLatin1String("-c") || name == QLatin1String("--crear")) {
            noValue();
            options.crear = true;
        } else if (name == QLatin1String("-h") || name == QLatin1String("--ayuda") ||
                   name == QLatin1String("--help")) {
            noValue();
            options.help = true;
        } else if (name == QLatin1String("-V") || name == QLatin1String("--version")) {
            noValue();
            options.version = true;
        } else {
            throw UsageError{QStringLiteral("opción desconocida: %1").arg(name)};
        }
    }
    if (options.help || options.version)
        return options;
    if (positional.isEmpty())
        throw UsageError{QStringLiteral("falta la CARPETA de la instalación de Orbalis")};
    if (positional.size() > 1)
        throw UsageError{QStringLiteral("sobran argumentos: se da una sola CARPETA, y cada opción "
                                        "con su valor")};
    options.folder = positional[0];
    return options;
}

// The port as --puerto stores it: only what every connection accepts, written plainly.
QString validPort(const QString& text) {
    const entries::PortReading reading = entries::ReadPort(text);
    if (reading.port == 0)
        throw UsageError{
            QStringLiteral("el puerto no es válido: %1; debe ser un número entero de 1 a 65535, "
                           "escrito solo con cifras")
                .arg(reading.reason)};
    return QString::number(reading.port);
}

void checkOneLine(const std::optional<QString>& value, const QString& what) {
    if (!value)
        return;
    if (value->trimmed().isEmpty())
        throw UsageError{QStringLiteral("%1 no puede quedar vacío").arg(what)};
    if (value->contains(QLatin1Char('\n')) || value->contains(QLatin1Char('\r')))
        throw UsageError{QStringLiteral("%1 no puede tener saltos de línea").arg(what)};
}

// The terminal's settings while echo is off, so that an interrupt puts them back.
termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

void restoreTerminal(int signal) {
    if (echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One line of standard input, without its line end; nullopt at end of input.
std::optional<QString> readLine() {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (!any)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

std::optional<QString> readHidden(const QString& prompt) {
    err(prompt);
    std::fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        throw Failure{QStringLiteral("no se puede leer la configuración del terminal")};
    termios silent = savedTerminal;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;
    echoOff = 1;
    auto previousInt = std::signal(SIGINT, restoreTerminal);
    auto previousTerm = std::signal(SIGTERM, restoreTerminal);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) != 0) {
        echoOff = 0;
        throw Failure{QStringLiteral("no se puede desactivar el eco del terminal")};
    }
    std::optional<QString> line = readLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    return line;
}

QString askPassword() {
    if (!isatty(STDIN_FILENO)) {
        std::optional<QString> line = readLine();
        if (!line)
            throw Failure{QStringLiteral(
                "se esperaba la contraseña en la primera línea de la entrada estándar")};
        return *line;
    }
    const std::optional<QString> first = readHidden(QStringLiteral("Contraseña de MySQL: "));
    if (!first)
        throw Failure{QStringLiteral("no se escribió ninguna contraseña")};
    const std::optional<QString> second = readHidden(QStringLiteral("Repita la contraseña: "));
    if (!second || *second != *first)
        throw Failure{QStringLiteral("las dos contraseñas no coinciden; no se ha guardado nada")};
    return *first;
}

struct Group {
    gid_t gid;
    QString name;
};

Group groupNamed(const QString& name) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrnam_r(QFile::encodeName(name).constData(), &entry, buffer, sizeof buffer, &found) !=
            0 ||
        !found)
        throw UsageError{QStringLiteral("no existe el grupo «%1»").arg(name)};
    return {found->gr_gid, name};
}

// A new store that belongs to the folder's owner (root making it for them included) and is
// readable by them alone, or by the group too when one is given; never replaces one that
// appeared meanwhile.
void createStore(const QString& folder, const std::optional<Group>& shared) {
    if (!QDir().mkpath(folder))
        throw Failure{QStringLiteral("no se puede crear la carpeta «%1»").arg(folder)};
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(kStoreFile));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure{QStringLiteral("no se puede crear el almacén «%1»: %2")
                          .arg(QFile::decodeName(path), kovra::SystemReason(errno))};
    static const char kSection[] = "[Orbalis]\n";
    struct stat owner {};
    const bool forOwner =
        ::geteuid() == 0 && ::stat(QFile::encodeName(folder).constData(), &owner) == 0;
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        (!forOwner || ::fchown(fd, owner.st_uid, shared ? shared->gid : owner.st_gid) == 0) &&
        (!shared || ::fchown(fd, static_cast<uid_t>(-1), shared->gid) == 0) &&
        (!shared || ::fchmod(fd, 0640) == 0) &&
        ::write(fd, kSection, sizeof kSection - 1) == sizeof kSection - 1;
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(path.constData());
        throw Failure{QStringLiteral("no se puede preparar el almacén «%1»: %2")
                          .arg(QFile::decodeName(path), kovra::SystemReason(error))};
    }
}

// Gives the file to the group, readable by it; its owner keeps what they had, others lose all.
void shareWith(const QString& path, const Group& shared) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return;
    if (::chown(name.constData(), static_cast<uid_t>(-1), shared.gid) != 0 ||
        ::chmod(name.constData(), (st.st_mode & S_IRWXU) | S_IRGRP) != 0)
        throw Failure{QStringLiteral("no puede darse «%1» al grupo «%2»: %3")
                          .arg(path, shared.name, kovra::SystemReason(errno))};
}

// The store and its key hold the credentials: a warning, and the command that mends it, when
// anyone but the owner and the members of the file's group may read them, or anyone but the
// owner may change them.
void warnIfShared(const QString& path, const QString& what) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    if ((st.st_mode & (S_IWGRP | S_IXGRP | S_IRWXO)) == 0)
        return;
    err(QStringLiteral("velmora-config: aviso: otros usuarios pueden %1 %2 «%3» (modo %4). "
                       "Corríjalo con:\n  chmod g-wx,o-rwx %5\n")
            .arg((st.st_mode & S_IROTH) ? QStringLiteral("leer") : QStringLiteral("cambiar"), what,
                 path)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
            .arg(kovra::ShellQuoted(path)));
}

// Who may read the store.
QString readers(const QString& store) {
    struct stat st {};
    if (::stat(QFile::encodeName(store).constData(), &st) != 0)
        return {};
    const QString owner = QStringLiteral("su dueño (%1)").arg(kovra::UserName(st.st_uid));
    if (!(st.st_mode & S_IRGRP))
        return owner;
    return owner + QStringLiteral(" y el grupo «%1»").arg(kovra::GroupName(st.st_gid));
}

// The members of a group that may read the store but not the key could not start Velmora.
void warnIfKeyUnshared(const QString& store, const QString& key, const QString& folder) {
    struct stat st {};
    struct stat keySt {};
    if (::stat(QFile::encodeName(store).constData(), &st) != 0 || !(st.st_mode & S_IRGRP) ||
        ::stat(QFile::encodeName(key).constData(), &keySt) != 0 ||
        (keySt.st_gid == st.st_gid && (keySt.st_mode & S_IRGRP)))
        return;
    const QString group = kovra::GroupName(st.st_gid);
    err(QStringLiteral("velmora-config: aviso: los miembros del grupo «%1» pueden leer el almacén "
                       "pero no la clave de cifrado «%2», y no podrán iniciar Velmora. Corríjalo "
                       "con:\n  velmora-config --grupo=%3 %4\n")
            .arg(group, key, kovra::ShellQuoted(group), kovra::ShellQuoted(folder)));
}

QString portText(const QString& stored) {
    const entries::PortOutcome outcome = entries::StartUpPort(stored);
    switch (outcome.kind) {
    case entries::PortOutcome::Kind::Replaced:
        return stored.isEmpty()
                   ? QStringLiteral("(sin valor: Velmora guardará %1)").arg(outcome.port)
                   : QStringLiteral("%1 (su valor numérico es 0: Velmora guardará %2 en su lugar)")
                         .arg(stored)
                         .arg(outcome.port);
    case entries::PortOutcome::Kind::Used:
        return stored == QString::number(outcome.port)
                   ? stored
                   : QStringLiteral("%1 (Velmora usará el puerto %2)")
                         .arg(stored)
                         .arg(outcome.port);
    case entries::PortOutcome::Kind::Refused:
        break;
    }
    return QStringLiteral("%1 (Velmora no podrá conectarse: %2; corríjalo con --puerto)")
        .arg(stored, outcome.reason);
}

QString keyOf(const QString& store) {
    return QFileInfo(store).absolutePath() + QLatin1Char('/') +
           QLatin1String(kovra::SodiumUtilerias::kKeyFile);
}

// What Velmora will make of each entry at its next start, without ever showing the password.
void show(const QString& folder, const QString& store, kovra::DelRegistro& registro,
          kovra::Utilerias& cipher) {
    auto decipher = [&](const QString& value) -> std::optional<QString> {
        try {
            return cipher.DesEncripta(value);
        } catch (const kovra::ComError&) {
            return std::nullopt;
        }
    };
    const QString server = registro.DatosV7W(entries::kServer);
    const QString port = registro.DatosV7W(entries::kPort);
    const QString user = registro.DatosV7W(entries::kUser);
    const QString password = registro.DatosV7W(entries::kPassword);

    QString serverText = server;
    if (entries::TextIsMissing(server)) {
        const QString servidor = registro.DatosV7W(entries::kServidor);
        serverText =
            kovra::TrimEnds(servidor, kovra::kBlanks).isEmpty()
                ? QStringLiteral("(sin valor: Velmora se conectará a %1)")
                      .arg(entries::ConnectionHost(servidor))
                : QStringLiteral("(sin valor: Velmora copiará «servidor»: %1)").arg(servidor);
    } else if (kovra::TrimEnds(server, kovra::kBlanks).isEmpty()) {
        serverText = QStringLiteral("(en blanco: Velmora se conectará a %1)")
                         .arg(entries::ConnectionHost(server));
    }

    QString userText;
    if (entries::TextIsMissing(user))
        userText = QStringLiteral("(sin valor: Velmora guardará %1)").arg(entries::kDefaultUser);
    else if (const auto clear = decipher(user))
        userText = *clear;
    else
        userText = QStringLiteral("(no puede descifrarse: establézcalo de nuevo con --usuario)");

    QString passwordText;
    if (entries::TextIsMissing(password))
        passwordText = QStringLiteral("no establecida (Velmora guardará una vacía)");
    else if (const auto clear = decipher(password))
        passwordText = clear->isEmpty() ? QStringLiteral("vacía") : QStringLiteral("establecida");
    else
        passwordText = QStringLiteral("no puede descifrarse: establézcala de nuevo con --password");

    const QString key = keyOf(store);
    out(QStringLiteral("Instalación:   %1\n"
                       "Almacén:       %2\n"
                       "Pueden leerlo: %3\n"
                       "%4:   %5\n"
                       "%6:   %7\n"
                       "%8:  %9\n")
            .arg(folder, store, readers(store), entries::kServer, serverText, entries::kPort,
                 portText(port), entries::kUser, userText) +
        QStringLiteral("%1: %2\n").arg(entries::kPassword, passwordText));

    warnIfShared(store, QStringLiteral("el almacén"));
    warnIfShared(key, QStringLiteral("la clave de cifrado"));
    warnIfKeyUnshared(store, key, folder);
}

int run(const Options& options) {
    const QString folder = QFileInfo(options.folder).absoluteFilePath();
    auto installation = std::make_shared<kovra::Installation>();
    kovra::StoreRegistro registro(installation);
    kovra::SodiumUtilerias cipher(installation);

    const std::optional<Group> shared =
        options.grupo ? std::optional(groupNamed(*options.grupo)) : std::nullopt;
    QString path = folder;
    QString store = registro.BuscarRegistroV7W(path);
    if (store.isEmpty() && !options.crear)
        throw Failure{QStringLiteral("«%1» no tiene ninguna instalación de Orbalis (falta su "
                                     "almacén %2); use --crear para crearlo")
                          .arg(folder, kStoreFile)};

    // Everything is asked for before anything is made or written, so a mistyped or missing
    // password leaves the folder as it was.
    const std::optional<QString> password =
        options.password ? std::optional<QString>(askPassword()) : std::nullopt;
    if (store.isEmpty()) {
        createStore(folder, shared);
        store = registro.BuscarRegistroV7W(path);
        if (store.isEmpty())
            throw Failure{
                QStringLiteral("se creó el almacén en «%1» pero no se encuentra").arg(folder)};
        out(QStringLiteral("Creado el almacén %1\n").arg(store));
    }

    if (options.servidor)
        registro.GuardaDatosV7W(entries::kServer, *options.servidor);
    if (options.puerto)
        registro.GuardaDatosV7W(entries::kPort, *options.puerto);
    if (options.usuario)
        registro.GuardaDatosV7W(entries::kUser, cipher.Encripta(*options.usuario));
    if (password)
        registro.GuardaDatosV7W(entries::kPassword, cipher.Encripta(*password));
    if (shared) {
        shareWith(store, *shared);
        shareWith(keyOf(store), *shared);
    }

    show(folder, store, registro, cipher);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    try {
        Options options = parse(args);
        if (options.help) {
            out(QString::fromUtf8(kHelp));
            return 0;
        }
        if (options.version) {
            out(QStringLiteral("velmora-config %1\n").arg(QStringLiteral(VELMORA_VERSION)));
            return 0;
        }
        checkOneLine(options.servidor, QStringLiteral("el servidor"));
        if (options.puerto)
            options.puerto = validPort(*options.puerto);
        checkOneLine(options.usuario, QStringLiteral("el usuario"));
        return run(options);
    } catch (const UsageError& error) {
        err(QStringLiteral("velmora-config: %1\nPruebe «velmora-config --ayuda».\n")
                .arg(error.message));
        return kExitUsage;
    } catch (const Failure& error) {
        err(QStringLiteral("velmora-config: %1\n").arg(error.message));
        return kExitFailure;
    } catch (const kovra::ComError& error) {
        err(QStringLiteral("velmora-config: %1\n").arg(error.Description()));
        return kExitFailure;
    }
}
