#pragma once

#include "db/Database.h"

#include <QString>

#include <vector>

namespace kovra {

// "Error 1217: …", "Nota 1071: …", "Aviso 1265: …"; the text alone when it carries no number.
QString MessageLine(const ServerMessage& message);
// Every message of a statement, joined by " | ".
QString MessagesLine(const std::vector<ServerMessage>& messages);

} // namespace kovra
