#include "widgets/TextFold.h"

#include "text/VisibleText.h"

namespace kovra {

QString FoldedText(const QString& text) {
    const QString decomposed = VisibleText(text).normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            folded.append(c);
    return folded.toCaseFolded();
}

} // namespace kovra
