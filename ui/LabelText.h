#pragma once

#include <QLabel>
#include <QRect>

namespace velmora {

// Where a label lays out its text: inside its frame and its margin, on every side. Fitting a text
// to the contents rectangle alone lets its end fall under the margin, cut off.
inline QRect TextRect(const QLabel& label) {
    const int margin = label.margin();
    return label.contentsRect().adjusted(margin, margin, -margin, -margin);
}

} // namespace velmora
