/*
 * Turns the text of a table's definition into the names and clauses of its plain keys. The text is
 * first cut into top-level items, then each item is judged by how it starts and, if it is a plain
 * key, its name is read off. Unreadable text and a table without plain keys both give an empty
 * result.
 */
#include "run/OnlineKeys.h"

namespace velmora {

namespace {

// The definition's top-level items, split at the commas outside names, strings and parentheses.
QStringList items(const QString& text) {
    QStringList found;
    int depth = 0;
    QChar quote;
    qsizetype start = -1;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (!quote.isNull()) {
            // Only a single-quoted string takes a backslash as an escape: it skips the next
            // character, so \' does not end the string.
            if (c == QLatin1Char('\\') && quote == QLatin1Char('\''))
                ++at;
            else if (c == quote) {
                // A doubled quote stays inside.
                if (at + 1 < text.size() && text.at(at + 1) == quote)
                    ++at;
                else
                    quote = QChar();
            }
            continue;
        }
        if (c == QLatin1Char('`') || c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            if (++depth == 1)
                start = at + 1;
        } else if (c == QLatin1Char(')')) {
            // In (`a` int, KEY `k` (`a`,`b`)) the inner parenthesis only returns depth to 1, and
            // its comma at depth 2 splits nothing. The outer one ends the scan before the table's
            // options.
            if (--depth == 0) {
                found << text.mid(start, at - start).trimmed();
                return found;
            }
        } else if (c == QLatin1Char(',') && depth == 1) {
            found << text.mid(start, at - start).trimmed();
            start = at + 1;
        }
    }
    return {}; // never closed
}

// The quoted name at the start of text, backticks included; empty when there is none.
QString quotedName(const QString& text) {
    if (!text.startsWith(QLatin1Char('`')))
        return {};
    for (qsizetype at = 1; at < text.size(); ++at) {
        if (text.at(at) != QLatin1Char('`'))
            continue;
        if (at + 1 < text.size() && text.at(at + 1) == QLatin1Char('`')) {
            ++at;
            continue;
        }
        return text.left(at + 1);
    }
    return {};
}

} // namespace

OnlineKeys OnlineKeys::From(const QString& createTable) {
    OnlineKeys keys;
    const QString plain = QStringLiteral("KEY ");
    for (const QString& item : items(createTable)) {
        // One such key discards the plain keys already gathered too.
        if (item.startsWith(QLatin1String("FULLTEXT ")) ||
            item.startsWith(QLatin1String("SPATIAL ")))
            return {};
        if (!item.startsWith(plain))
            continue;
        const QString name = quotedName(item.mid(plain.size()));
        if (name.isEmpty())
            return {};
        // Both lists grow together, so one index means the same key in each.
        keys.names << name;
        keys.clauses << item;
    }
    return keys;
}

} // namespace velmora
