#include "run/TableSelection.h"

#include <vector>

namespace velmora {

namespace {

struct Token {
    enum Kind { Literal, One, Any } kind = Literal;
    uint literal = 0;
};

std::vector<Token> tokensOf(const QString& pattern) {
    std::vector<Token> tokens;
    const QList<uint> points = pattern.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const uint c = points[i];
        if (c == U'\\' && i + 1 < points.size())
            tokens.push_back({Token::Literal, points[++i]});
        else if (c == U'*')
            tokens.push_back({Token::Any, 0});
        else if (c == U'?')
            tokens.push_back({Token::One, 0});
        else
            tokens.push_back({Token::Literal, c});
    }
    return tokens;
}

// The classic greedy match with one backtrack point: the last '*' seen takes one more character
// whenever what follows it fails, which is linear enough for names of 64 characters.
bool matches(const std::vector<Token>& tokens, const QList<uint>& name) {
    std::size_t t = 0;
    qsizetype n = 0;
    std::size_t starToken = tokens.size();
    qsizetype starName = 0;
    while (n < name.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Any) {
            starToken = t++;
            starName = n;
        } else if (t < tokens.size() &&
                   (tokens[t].kind == Token::One || tokens[t].literal == name[n])) {
            ++t;
            ++n;
        } else if (starToken < tokens.size()) {
            t = starToken + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Any)
        ++t;
    return t == tokens.size();
}

// The places of the '.' that no '\' escapes.
std::vector<qsizetype> splitsOf(const QString& pattern) {
    std::vector<qsizetype> splits;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('\\'))
            ++i;
        else if (pattern[i] == QLatin1Char('.'))
            splits.push_back(i);
    }
    return splits;
}

bool anyQualified(const QStringList& patterns, const QString& database, const QString& table) {
    for (const QString& pattern : patterns)
        if (QualifiedMatches(pattern, database, table))
            return true;
    return false;
}

} // namespace

bool NameMatches(const QString& pattern, const QString& name) {
    return matches(tokensOf(pattern), name.toUcs4());
}

bool QualifiedMatches(const QString& pattern, const QString& database, const QString& table) {
    for (const qsizetype split : splitsOf(pattern))
        if (NameMatches(pattern.left(split), database) &&
            NameMatches(pattern.mid(split + 1), table))
            return true;
    return false;
}

bool IsQualifiedPattern(const QString& pattern) {
    return !splitsOf(pattern).empty();
}

bool TableSelection::Takes(const QString& database, const QString& table) const {
    if (anyQualified(excluded_, database, table))
        return false;
    if (databases_.isEmpty() && tables_.isEmpty())
        return true;
    for (const QString& pattern : databases_)
        if (NameMatches(pattern, database))
            return true;
    return anyQualified(tables_, database, table);
}

} // namespace velmora
