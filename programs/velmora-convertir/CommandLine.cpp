/*
 * Turns the arguments into an Options in one pass from left to right, then checks the combinations
 * that involve more than one option. An argument's name is first looked up in the lists of Flags
 * and OptionsWithValue, which settles whether it takes a value, and is then applied by a chain of
 * comparisons. An option therefore has to stand both in one of the lists and in the chain. Errors
 * leave by throwing UsageError, so the caller gets a whole Options or none.
 */
#include "velmora-convertir/CommandLine.h"

#include "app/modComun.h"
#include "text/NumericText.h"

namespace velmora {

// A raw string, so the backslash, the quotes and the line breaks appear as typed. The range of
// --sesiones is plain text here, while the parser takes its limit from kMaxSesionesSimultaneas:
// change the two together.
const char* const kHelpText = R"(Uso: velmora-convertir (--a-innodb | --a-myisam) [opciones]
     velmora-convertir --deshacer=INFORME.csv [opciones]

Cambia el motor de almacenamiento de las tablas de un servidor MySQL o MariaDB, como la
ventana de Velmora: lista las mismas tablas (todas las del motor de origen en todas las
bases, salvo information_schema y mysql, y ninguna secuencia), comprueba lo que hará el
servidor con cada una y las convierte con ALTER TABLE … ENGINE=…, escribiendo el mismo
informe. Los mensajes van a la salida de errores; los datos, a la salida estándar.

La conexión es la de Velmora: el Velmora.ini junto al programa, el almacén de Orbalis
que nombra y sus entradas de TLS. La contraseña nunca se da en la línea de órdenes.

      --defaults-file=ARCHIVO  toma el servidor y la cuenta de un archivo de opciones de
                          cliente (grupo [client] y luego [velmora-convertir]: host, port,
                          user, password, ssl-ca, ssl-verify-server-cert), que lee la
                          biblioteca cliente, en lugar de Velmora.ini y el almacén. Con
                          ssl-ca se comprueban la cadena y el nombre del certificado del
                          servidor (ssl-verify-server-cert se escribe =1); MYSQL_PWD no se
                          usa.

Dirección (una de las dos es obligatoria):
      --a-innodb          de MyISAM a InnoDB
      --a-myisam          de InnoDB a MyISAM

Selección (los nombres se comparan tal como los da el servidor; * equivale a cualquier
sucesión de caracteres, ? a uno solo, y \ toma el carácter siguiente tal cual):
      --base=PATRÓN       las tablas de las bases que coinciden (se puede repetir)
      --tabla=BASE.TABLA  las tablas que coinciden (se puede repetir)
      --excluir=BASE.TABLA  quita las que coinciden (se puede repetir)
  Sin --base ni --tabla se toman todas las tablas de la lista.

Comprobación:
      --comprobar         muestra el veredicto de cada tabla y no envía ningún ALTER
      --formato=FORMATO   tabla (en un terminal, por omisión), csv (las columnas del
                          informe; por omisión fuera de un terminal) o json

Conversión:
      --si                no pregunta; sin terminal, la conversión exige esta opción
      --sesiones=N        tablas a la vez, de 1 a 16 (por omisión, «Sesiones simultáneas»
                          de Velmora.ini)
      --en-linea          convierte sin bloquear las escrituras de la copia (como «En
                          línea=Sí» de Velmora.ini); las tablas que no pueden, con ALTER
      --informe=ARCHIVO   escribe el informe en ARCHIVO (que no debe existir) en lugar de
                          $XDG_DATA_HOME/velmora/informes/informe-AAAAMMDD-HHMMSS.csv

Deshacer:
      --deshacer=INFORME.csv  vuelve a su motor_origen cada tabla que el informe (uno de
                          Velmora; otro se rechaza nombrando la línea) da por cambiada, si
                          sigue existiendo y con el motor_destino del informe; las demás se
                          listan como omitidas. Dice qué perdió la conversión para siempre
                          (una clave recortada a un prefijo). Admite --base, --tabla,
                          --excluir, --comprobar, --si, --sesiones e --informe como una
                          conversión.

      --ayuda, --help     muestra esta ayuda
      --version           muestra la versión

El primer Ctrl+C (SIGINT o SIGTERM) deja terminar las tablas en curso, no empieza otra y
acaba con el resumen y el informe; el segundo cancela las sentencias en curso con KILL
QUERY desde otra sesión (el servidor deshace cada una) y acaba.

Estado de salida:
  0  todas las tablas marcadas se cambiaron (con --comprobar: ninguna será rechazada)
  1  alguna se rechazó o quedó sin procesar (con --comprobar: alguna será rechazada);
     al deshacer, también si se omitió alguna
  2  error de uso, un informe que no es de Velmora o un archivo de opciones ilegible
  3  sin conexión, o el servidor rechazó el inicio de sesión
  4  detenido por una señal
)";

namespace {

struct Argument {
    QString name;
    std::optional<QString> value;
};

// The comparison is exact: "CSV" or an empty value gives nullopt, which the caller turns into a
// usage error.
std::optional<Options::Format> formatNamed(const QString& name) {
    if (name == QLatin1String("tabla"))
        return Options::Format::Table;
    if (name == QLatin1String("csv"))
        return Options::Format::Csv;
    if (name == QLatin1String("json"))
        return Options::Format::Json;
    return std::nullopt;
}

} // namespace

// A name in this list takes the next argument as its value when it has no equals sign, so moving a
// name between the two lists changes how the argument after it is read.
const QStringList& OptionsWithValue() {
    static const QStringList names{QStringLiteral("--base"),     QStringLiteral("--tabla"),
                                   QStringLiteral("--excluir"),  QStringLiteral("--formato"),
                                   QStringLiteral("--sesiones"), QStringLiteral("--informe"),
                                   QStringLiteral("--deshacer"), QStringLiteral("--defaults-file")};
    return names;
}

const QStringList& Flags() {
    static const QStringList names{QStringLiteral("--a-innodb"),  QStringLiteral("--a-myisam"),
                                   QStringLiteral("--comprobar"), QStringLiteral("--si"),
                                   QStringLiteral("--ayuda"),     QStringLiteral("--help"),
                                   QStringLiteral("--version"),   QStringLiteral("--en-linea")};
    return names;
}

// Checks that involve two options wait until the loop is over, so their order does not matter:
// --formato=csv --comprobar and --comprobar --formato=csv give the same result.
Options ParseCommandLine(const QStringList& arguments) {
    Options options;
    const QStringList& withValue = OptionsWithValue();
    const QStringList& flags = Flags();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The cut is at the first equals sign, so a value may contain others: --informe=a=b.csv
        // gives the name --informe and the value a=b.csv. An equals sign at the very end gives an
        // empty value, which is not the same as none.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        std::optional<QString> value;
        if (equals >= 0)
            value = argument.mid(equals + 1);
        if (flags.contains(name)) {
            // An empty value counts too: --si= is refused, as --si=1 is.
            if (value)
                throw UsageError{QStringLiteral("la opción %1 no lleva valor").arg(name)};
        } else if (withValue.contains(name)) {
            if (!value) {
                // The next argument is taken whole, even if it starts with a dash: --base --si
                // adds the pattern "--si" and leaves yes unset. Advancing i here keeps the loop
                // from reading that argument again as an option.
                if (++i >= arguments.size())
                    throw UsageError{QStringLiteral("falta el valor de %1").arg(name)};
                value = arguments[i];
            }
        } else if (name.startsWith(QLatin1Char('-'))) {
            // The message quotes the name without its value; a surplus argument, below, is quoted
            // whole, since an equals sign in it separates nothing.
            throw UsageError{QStringLiteral("opción desconocida: %1").arg(name)};
        } else {
            throw UsageError{QStringLiteral("argumento de más: %1").arg(argument)};
        }

        // Giving the same direction twice is accepted; only the opposite one conflicts.
        const auto direction = [&](kovra::TargetEngine target) {
            if (options.target && *options.target != target)
                throw UsageError{QStringLiteral("--a-innodb y --a-myisam se excluyen")};
            options.target = target;
        };
        // Reads value without testing it, so it may be called only for options in
        // OptionsWithValue, where the code above has made sure there is one.
        const auto qualified = [&] {
            if (!IsQualifiedPattern(*value))
                throw UsageError{QStringLiteral("%1 espera BASE.TABLA; falta el punto en «%2»")
                                     .arg(name, *value)};
            return *value;
        };
        // The three selection options add a pattern at each occurrence, whereas for those with a
        // single value the last occurrence wins: --sesiones=2 --sesiones=4 leaves 4.
        if (name == QLatin1String("--a-innodb"))
            direction(kovra::TargetEngine::InnoDb);
        else if (name == QLatin1String("--a-myisam"))
            direction(kovra::TargetEngine::MyIsam);
        else if (name == QLatin1String("--comprobar"))
            options.check = true;
        else if (name == QLatin1String("--si"))
            options.yes = true;
        else if (name == QLatin1String("--en-linea"))
            options.online = true;
        else if (name == QLatin1String("--ayuda") || name == QLatin1String("--help"))
            options.help = true;
        else if (name == QLatin1String("--version"))
            options.version = true;
        else if (name == QLatin1String("--base"))
            options.selection.AddDatabase(*value);
        else if (name == QLatin1String("--tabla"))
            options.selection.AddTable(qualified());
        else if (name == QLatin1String("--excluir"))
            options.selection.AddExcluded(qualified());
        else if (name == QLatin1String("--formato")) {
            // An unknown word leaves format empty, just as if the option had not been given, so it
            // has to be caught here and not after the loop.
            options.format = formatNamed(*value);
            if (!options.format)
                throw UsageError{
                    QStringLiteral("--formato vale tabla, csv o json; no «%1»").arg(*value)};
        } else if (name == QLatin1String("--sesiones")) {
            const std::optional<unsigned> sessions =
                kovra::DecimalDigits(*value, kMaxSesionesSimultaneas);
            // Both ends of the range are tested here, so 0 is refused even though it is written in
            // digits.
            if (!sessions || *sessions < 1 || *sessions > kMaxSesionesSimultaneas)
                throw UsageError{QStringLiteral("--sesiones debe ser un número entero de 1 a %1, "
                                                "escrito solo con cifras; no «%2»")
                                     .arg(kMaxSesionesSimultaneas)
                                     .arg(*value)};
            options.sessions = static_cast<int>(*sessions);
        } else if (name == QLatin1String("--informe")) {
            // An empty reportFile is also the default, so an empty value would look like an option
            // not given.
            if (value->isEmpty())
                throw UsageError{QStringLiteral("--informe necesita el nombre de un archivo")};
            options.reportFile = *value;
        } else if (name == QLatin1String("--deshacer")) {
            // The checks after the loop take an empty undoReport to mean that no undo was asked
            // for, so an empty value must not get that far.
            if (value->isEmpty())
                throw UsageError{
                    QStringLiteral("--deshacer necesita el informe de una conversión")};
            options.undoReport = *value;
        } else if (name == QLatin1String("--defaults-file")) {
            if (value->isEmpty())
                throw UsageError{QStringLiteral("--defaults-file necesita un archivo de opciones")};
            options.defaultsFile = *value;
        }
    }
    // Leaves before the combination checks, so --help alone needs no direction. The loop has run
    // to its end by then: --help with an unknown option still throws.
    if (options.help || options.version)
        return options;
    // A direction is refused beside --deshacer even if it agrees with the report's.
    if (!options.undoReport.isEmpty() && options.target)
        throw UsageError{QStringLiteral("--deshacer toma la dirección del informe: sobra %1")
                             .arg(*options.target == kovra::TargetEngine::InnoDb
                                      ? QStringLiteral("--a-innodb")
                                      : QStringLiteral("--a-myisam"))};
    // Past this point exactly one of target and undoReport is set. Callers can count on that
    // unless help or version is set, as those return earlier.
    if (!options.target && options.undoReport.isEmpty())
        throw UsageError{
            QStringLiteral("indique la dirección: --a-innodb o --a-myisam (o --deshacer=INFORME)")};
    // Without --comprobar the format would have no effect, so it is refused instead of being
    // silently ignored.
    if (options.format && !options.check)
        throw UsageError{QStringLiteral("--formato solo vale con --comprobar")};
    return options;
}

} // namespace velmora
