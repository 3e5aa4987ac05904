/*
 * Turns stored or caller-supplied values into the host and port of a connection, and words
 * refusals in Spanish. Port texts go through ReadPort for start-up and connection alike, so both
 * accept the same ones. ConnectionPort throws on a refusal, while StartUpPort returns it as an
 * outcome, after picking out entries that count as missing. No state is kept between calls, and
 * nothing is written to the store.
 */
#include "settings/StoreEntries.h"

#include "base/Error.h"
#include "text/NumericText.h"
#include "text/TextHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaType>

#include <sys/stat.h>
#include <unistd.h>

namespace kovra::StoreEntries {

namespace {

constexpr unsigned kHighestPort = 65535;

const QString kOutOfRange = QStringLiteral("está fuera del intervalo");

// Bool and floating types are left out, so ConnectionPort refuses a double 3306.0 instead of
// converting it.
bool IsIntegerType(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

} // namespace

QString ConnectionHost(const QString& stored) {
    const QString host = TrimEnds(stored, kBlanks);
    return host.isEmpty() ? QString(kDefaultHost) : host;
}

bool TextIsMissing(const QString& stored) {
    return BasicTrim(stored).isEmpty();
}

bool PortIsMissing(double numericValue) {
    return numericValue == 0;
}

PortReading ReadPort(const QString& text) {
    const QString digits = TrimEnds(text, kBlanks);
    if (digits.isEmpty())
        return {0, QStringLiteral("está vacío")};
    const std::optional<unsigned> port = DecimalDigits(digits, kHighestPort);
    if (!port)
        return {0, QStringLiteral("tiene caracteres que no son cifras")};
    // "0" is all digits yet refused here, which keeps port 0 free as the mark of a refusal that
    // callers test for.
    if (*port == 0 || *port > kHighestPort)
        return {0, kOutOfRange};
    return {*port, {}};
}

// Both texts go into one arg call, so a "%2" inside the shown value stays as typed instead of
// being filled with the reason.
QString PortRefusal(const QString& shown, const QString& reason) {
    return QStringLiteral("El puerto «%1» no es válido: %2; debe ser un número entero de 1 a "
                          "65535, escrito solo con cifras")
        .arg(shown, reason);
}

unsigned ConnectionPort(const QVariant& value) {
    if (IsIntegerType(value)) {
        bool ok = false;
        const qlonglong port = value.toLongLong(&ok);
        // toLongLong wraps a ULongLong above the signed range; the text shows the real value.
        if (ok && port >= 1 && port <= kHighestPort && value.toString() == QString::number(port))
            return static_cast<unsigned>(port);
        throw ComError(ErrorNumber::BadArgument, PortRefusal(value.toString(), kOutOfRange));
    }
    if (value.metaType().id() == QMetaType::QString) {
        const PortReading reading = ReadPort(value.toString());
        if (reading.port != 0)
            return reading.port;
        throw ComError(ErrorNumber::BadArgument, PortRefusal(value.toString(), reading.reason));
    }
    // Neither integer nor text: an invalid QVariant is shown as empty quotes.
    throw ComError(ErrorNumber::BadArgument,
                   PortRefusal(value.isValid() ? value.toString() : QString(),
                               QStringLiteral("no es un número entero ni un texto")));
}

PortOutcome StartUpPort(const QString& stored) {
    // Must come before ReadPort, which refuses "0" and "abc" that start-up replaces with 3306. A
    // text such as "70000" has a nonzero value, so it passes this test and is then refused.
    if (PortIsMissing(Val(stored)))
        return {PortOutcome::Kind::Replaced, static_cast<unsigned>(kDefaultPort), {}};
    const PortReading reading = ReadPort(stored);
    if (reading.port == 0)
        return {PortOutcome::Kind::Refused, 0, reading.reason};
    return {PortOutcome::Kind::Used, reading.port, {}};
}

// The group's read bit picks the advice: with it, the effective user only has to join the group;
// without it, the administrator has to share the store's folder, quoted for the shell.
QString AccessAdvice(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & S_IRGRP))
        return QStringLiteral("Pueden leerlo los miembros del grupo «%1»: pida al administrador "
                              "que le añada a ese grupo (adduser %2 %1) y vuelva a iniciar la "
                              "sesión.")
            .arg(GroupName(st.st_gid), UserName(::geteuid()));
    return QStringLiteral("Solo puede leerlo su dueño (%1). Para que otros usuarios inicien "
                          "Velmora, el administrador los reúne en un grupo y le da a ese grupo "
                          "el almacén y su clave con:\nvelmora-config --grupo=GRUPO %2")
        .arg(UserName(st.st_uid), ShellQuoted(QFileInfo(path).absolutePath()));
}

} // namespace kovra::StoreEntries
