/*
 * Picks the key an online conversion can use and gives the first reason, if any, that keeps a
 * table from going online. UsableKey takes one index column at a time and judges an index once the
 * next one begins; WhyNotOnline stops at the first obstacle, so later ones go unsaid.
 */
#include "run/OnlineVerdict.h"

namespace velmora {

void UsableKey::Add(const QString& index, const QString& column, bool nullable, bool prefix,
                    const QString& indexType) {
    if (index != index_) {
        close();
        index_ = index;
        columns_.clear();
        usable_ = true;
    }
    columns_ << column;
    // One bad column spoils the whole index: with (a NOT NULL, b nullable), b rules it out.
    usable_ = usable_ && !nullable && !prefix && indexType != QStringLiteral("HASH");
}

void UsableKey::close() {
    // The first usable index wins; later ones never replace it.
    if (chosen_.isEmpty() && !index_.isEmpty() && usable_ && !columns_.isEmpty()) {
        chosen_ = index_;
        chosenColumns_ = columns_;
    }
}

QString UsableKey::Name() const {
    // The last index fed is still open, so a copy is closed and Add can go on afterwards.
    UsableKey closed = *this;
    closed.close();
    return closed.chosen_;
}

QStringList UsableKey::Columns() const {
    UsableKey closed = *this;
    closed.close();
    return closed.chosenColumns_;
}

QString WhyNotOnline(const kovra::CatalogueFacts& facts, const kovra::ServerFacts& server,
                     const OnlineFacts& online) {
    // Triggers are not replicated as rows by the cluster, and each node would run ours.
    if (server.galera)
        return QStringLiteral("el servidor es un nodo de un clúster Galera");
    // The MERGE table would go on naming the old copy after the swap.
    if (!facts.mergeTables.isEmpty())
        return QStringLiteral("es miembro de la tabla MERGE ") + facts.mergeTables.join(u", ");
    if (facts.foreignKeyParent || facts.foreignKeyChild)
        return QStringLiteral("tiene claves foráneas");
    if (online.ownTriggers)
        return QStringLiteral("tiene disparadores propios");
    if (!online.usableKey)
        return QStringLiteral("no tiene clave primaria ni una clave única sin nulos");
    return QString();
}

} // namespace velmora
