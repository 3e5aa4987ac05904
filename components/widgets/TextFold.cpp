#include "widgets/TextFold.h"

#include "text/VisibleText.h"

#include <algorithm>

namespace kovra {

QString FoldedText(const QString& text) {
    // Most names are printable ASCII, which nothing spells out, decomposes or folds beyond its
    // lower case: a filter's first change folds every name of the listing.
    if (std::all_of(text.cbegin(), text.cend(),
                    [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; }))
        return text.toLower();
    const QString decomposed = VisibleText(text).normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            folded.append(c);
    return folded.toCaseFolded();
}

} // namespace kovra
