#include "widgets/PictureBox.h"

#include <QPainter>
#include <QResizeEvent>

namespace kovra {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent), backColor_(Qt::white) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::setBackColor(const QColor& color) {
    backColor_ = color;
    surface_.fill(color);
    update();
}

QImage& PictureBox::Surface() {
    const QSize wanted = size() * devicePixelRatioF();
    if (surface_.size() != wanted) {
        surface_ = QImage(wanted, QImage::Format_RGB32);
        surface_.setDevicePixelRatio(devicePixelRatioF());
        surface_.fill(backColor_);
    }
    return surface_;
}

void PictureBox::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), Surface());
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Surface();
}

} // namespace kovra
