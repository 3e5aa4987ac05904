#pragma once

// What a client option file asks of TLS, as the client library itself reads the file: the
// process's connections must be prepared for it before the first one is made.

#include "base/Error.h"
#include "db/ConnectionSecurity.h"

#include <QString>

namespace kovra {

// The checks of the server's certificate that the file's [client] group, then group, ask for:
// ssl-ca gives the CA file and, as a CA is there to check the server by, the check of its name
// too (ssl-capath, a folder of CAs that the library applies itself, brings that check as well);
// ssl-verify-server-cert asks for the name's check against the system's CAs. Raises BadArgument
// when the file cannot be read, or when it turns off the check of the name that its ssl-ca calls
// for (ssl-verify-server-cert=0): each connect would read that again.
ConnectionSecurity OptionFileChecks(const QString& file, const QString& group);

} // namespace kovra
