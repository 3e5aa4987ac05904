#pragma once

#include <QRect>
#include <QtGlobal>

namespace kovra {

// Positions and sizes are kept in twips (1/1440 inch); at 96 dpi 15 twips make a pixel.
inline int TwipsToPixels(int twips, qreal logicalDpi = 96.0) {
    return qRound(twips * logicalDpi / 1440.0);
}

inline QRect TwipsRect(int left, int top, int width, int height, qreal logicalDpi = 96.0) {
    return QRect(TwipsToPixels(left, logicalDpi), TwipsToPixels(top, logicalDpi),
                 TwipsToPixels(width, logicalDpi), TwipsToPixels(height, logicalDpi));
}

} // namespace kovra
