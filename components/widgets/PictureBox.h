#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace kovra {

// A surface that keeps what was drawn on it (drawing happens outside paint events) and shows it.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setBackColor(const QColor& color);
    QColor BackColor() const { return backColor_; }

    // The persistent image, the widget's size in device pixels; draw on it, then call repaint().
    QImage& Surface();
    const QImage& Surface() const { return surface_; }
    // The number of times the widget was actually painted.
    int PaintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor backColor_;
    QImage surface_;
    int paintCount_ = 0;
};

} // namespace kovra
