/*
 * Builds each name from a fixed head and the start of the table's name, from that name alone.
 */
#include "run/OnlineNames.h"

#include <QCryptographicHash>

namespace velmora {

namespace {

// At most `characters` characters of name as the server counts them (code points).
QString leading(const QString& name, int characters) {
    qsizetype end = 0;
    for (int counted = 0; counted < characters && end < name.size(); ++counted)
        end += name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
    return name.left(end);
}

} // namespace

OnlineNames OnlineNames::For(const QString& table) {
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(table.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    const auto named = [&](const char* role) {
        const QString head = QLatin1String(kPrefix) + hash + QLatin1Char('_') +
                             QLatin1String(role) + QLatin1Char('_');
        // The head is ASCII, so its size is its character count: "ai" makes 5 + 8 + 1 + 2 + 1 =
        // 17, leaving 47.
        return head + leading(table, kMaxLength - static_cast<int>(head.size()));
    };
    // The order must follow the struct's fields.
    return {named("n"), named("v"), named("ai"), named("au"), named("ad")};
}

bool OnlineNames::LooksOurs(const QString& name) {
    return name.startsWith(QLatin1String(kPrefix));
}

} // namespace velmora
