/*
 * Puts server messages into one line of text for the user, with the level in Spanish and the
 * number before the text.
 */
#include "db/ServerMessageText.h"

#include <QStringList>

namespace kovra {

namespace {

QString levelWord(const QString& level) {
    if (level.compare(QLatin1String("Note"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Nota");
    if (level.compare(QLatin1String("Warning"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Aviso");
    // Any level other than Note or Warning, an empty one included, reads as an error.
    return QStringLiteral("Error");
}

} // namespace

QString MessageLine(const ServerMessage& message) {
    if (message.code == 0)
        return message.text;
    // Level "warning" with code 1265 gives "Aviso 1265: " and the text.
    return levelWord(message.level) + QLatin1Char(' ') + QString::number(message.code) +
           QStringLiteral(": ") + message.text;
}

QString MessagesLine(const std::vector<ServerMessage>& messages) {
    QStringList lines;
    for (const ServerMessage& message : messages)
        lines << MessageLine(message);
    return lines.join(QStringLiteral(" | "));
}

} // namespace kovra
