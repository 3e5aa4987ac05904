#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace kovra {

// The connection entries of the main application's store, what start-up writes when one is
// missing, and how the port is read. Start-up, the connection and velmora-config all decide
// through these, so that what velmora-config shows is what start-up and the connection will do.
namespace StoreEntries {

inline constexpr QLatin1String kServer("MySQLServer");
inline constexpr QLatin1String kPort("MySQLPuerto");
inline constexpr QLatin1String kUser("MySQLUsuario");      // enciphered
inline constexpr QLatin1String kPassword("MySQLPassword"); // enciphered
// The main application's own server entry: copied, unchecked, into a missing kServer.
inline constexpr QLatin1String kServidor("servidor");

// Stored in place of a missing entry (user and password enciphered first); the default password
// is the empty text.
inline constexpr std::int16_t kDefaultPort = 3306;
inline constexpr QLatin1String kDefaultUser("root");

// The host a connection goes to for a server entry: the entry without surrounding blanks, or
// kDefaultHost when nothing is left of it.
inline constexpr QLatin1String kDefaultHost("localhost");
QString ConnectionHost(const QString& stored);

// Server, user and password count as missing when nothing but spaces is left of them.
bool TextIsMissing(const QString& stored);

// The port counts as missing when its numeric value (libTKCM's tkVal) is 0: absent, empty,
// "0", "abc" and "0x50" alike. Installed stores rely on start-up replacing these.
bool PortIsMissing(double numericValue);

// A port as the connection reads a text: blanks around it, then decimal digits only (leading
// zeros allowed, no sign), a value from 1 to 65535.
struct PortReading {
    unsigned port = 0; // 0 when refused
    QString reason;    // when refused: why, in Spanish, as a clause ("tiene caracteres…")
};
PortReading ReadPort(const QString& text);

// The port that a connection uses for a value of cPuerto: an integer from 1 to 65535, or a text
// as ReadPort reads it. Raises BadArgument naming the value and the reason otherwise.
unsigned ConnectionPort(const QVariant& value);

// What start-up and then the connection do with the stored port entry.
struct PortOutcome {
    enum class Kind {
        Replaced, // counts as missing: kDefaultPort is stored and used
        Used,     // kept and connected to as port
        Refused   // kept, and every connection refuses it for reason
    };
    Kind kind;
    unsigned port = 0; // Replaced: kDefaultPort; Used: the port
    QString reason;    // Refused
};
PortOutcome StartUpPort(const QString& stored);

// The message of a refused port, naming the value as given.
QString PortRefusal(const QString& shown, const QString& reason);

// What to do for a user who may not read the store or its key at path: join the group that may
// read it, or have its owner share it with a group. The store is shared by giving it and its key
// to a group that the administrator names, readable by it (velmora-config --grupo).
QString AccessAdvice(const QString& path);

} // namespace StoreEntries

} // namespace kovra
