#include "text/VisibleText.h"

#include <QChar>
#include <QStringView>

#include <utility>

namespace kovra {

namespace {

// Characters that a view would turn into a line break, or draw as nothing at all, or let reorder
// the text around them.
bool shownAsSymbol(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QString VisibleText(const QString& text) {
    const auto codePointAt = [&text](qsizetype i) -> std::pair<char32_t, qsizetype> {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            return {QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
        return {c.unicode(), 1};
    };
    qsizetype first = 0;
    while (first < text.size()) {
        const auto [c, length] = codePointAt(first);
        if (shownAsSymbol(c))
            break;
        first += length;
    }
    if (first == text.size())
        return text; // the usual case: no copy

    QString shown = text.left(first);
    for (qsizetype i = first; i < text.size();) {
        const auto [c, length] = codePointAt(i);
        // Spelt out rather than as the Unicode control pictures (␉, ␊), which no font of a
        // Debian desktop draws: each would show as the same empty box.
        if (!shownAsSymbol(c))
            shown.append(QStringView(text).mid(i, length));
        else
            shown.append(QStringLiteral("<U+%1>")
                             .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'))
                             .toUpper());
        i += length;
    }
    return shown;
}

} // namespace kovra
