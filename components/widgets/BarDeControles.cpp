#include "widgets/BarDeControles.h"

#include "base/Error.h"
#include "widgets/PictureBox.h"

#include <QPainter>

#include <algorithm>

namespace kovra {

namespace {
const QColor kBarColor(0, 0, 160);
} // namespace

void BarDeControles::BarraPorcentaje(PictureBox* picture, std::int16_t percent) {
    if (!picture)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("BarraPorcentaje necesita un cuadro de imagen"));
    const int value = std::clamp<int>(percent, 0, 100);
    QImage& surface = picture->Surface();
    // A resized surface starts blank, so the bar has to be drawn again even at the same value.
    if (lastPicture_ == picture && lastPercent_ == value && lastSize_ == surface.size())
        return;

    const QRectF all(QPointF(0, 0), surface.deviceIndependentSize());
    const QRectF filled(0, 0, all.width() * value / 100.0, all.height());
    const QRectF empty(filled.right(), 0, all.width() - filled.width(), all.height());
    const QString text = QStringLiteral("%1%").arg(value);
    QFont font = picture->font();
    font.setBold(true);
    {
        QPainter painter(&surface);
        painter.fillRect(all, picture->BackColor());
        painter.fillRect(filled, kBarColor);
        painter.setFont(font);
        // The text changes colour where the bar passes under it, so every digit stays readable.
        painter.setClipRect(empty);
        painter.setPen(Qt::black);
        painter.drawText(all, Qt::AlignCenter, text);
        painter.setClipRect(filled);
        painter.setPen(Qt::white);
        painter.drawText(all, Qt::AlignCenter, text);
    }
    lastPicture_ = picture;
    lastPercent_ = value;
    lastSize_ = surface.size();
    picture->repaint();
}

} // namespace kovra
