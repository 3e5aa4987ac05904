#include "base/Error.h"
#include "widgets/BarDeControles.h"
#include "widgets/PictureBox.h"

#include <QTest>

#include <memory>

using kovra::BarDeControles;
using kovra::PictureBox;

namespace {

const QColor kBack(224, 224, 224);
const QColor kBar(0, 0, 160);

std::unique_ptr<PictureBox> shownPicture() {
    auto picture = std::make_unique<PictureBox>();
    picture->setBackColor(kBack);
    picture->resize(441, 73);
    picture->show();
    if (!QTest::qWaitForWindowExposed(picture.get()))
        return nullptr;
    return picture;
}

// The fraction of a pixel row above the text that the bar covers; -1 when that row holds
// anything but bar and background.
double filledFraction(const QImage& image) {
    const int y = 2;
    int bar = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel == kBar)
            ++bar;
        else if (pixel != kBack)
            return -1;
    }
    return double(bar) / image.width();
}

// Pixels around the centre that are neither bar nor background: the percentage's text.
int textPixels(const QImage& image) {
    int count = 0;
    const QRect centre(image.width() / 2 - 40, image.height() / 2 - 12, 80, 24);
    for (int y = centre.top(); y <= centre.bottom(); ++y)
        for (int x = centre.left(); x <= centre.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel != kBar && pixel != kBack)
                ++count;
        }
    return count;
}

} // namespace

class TstBar : public QObject {
    Q_OBJECT
private slots:
    void drawsTheClampedPercentage_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("shown"); // what the bar must look like
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("37") << 37 << 37;
        QTest::newRow("50") << 50 << 50;
        QTest::newRow("100") << 100 << 100;
        QTest::newRow("-5 clamps to 0") << -5 << 0;
        QTest::newRow("150 clamps to 100") << 150 << 100;
        QTest::newRow("most negative") << -32768 << 0;
    }
    void drawsTheClampedPercentage() {
        QFETCH(int, percent);
        QFETCH(int, shown);
        auto picture = shownPicture();
        QVERIFY(picture);
        BarDeControles bar;
        bar.BarraPorcentaje(picture.get(), std::int16_t(percent));
        const QImage drawn = picture->Surface().copy();

        const double fraction = filledFraction(drawn);
        QVERIFY2(fraction >= 0, "stray colours above the text");
        QVERIFY2(qAbs(fraction - shown / 100.0) <= 1.5 / drawn.width(),
                 qPrintable(QString::number(fraction)));
        QVERIFY2(textPixels(drawn) > 20, "no percentage text");

        // The same image as drawing the clamped value itself: the text reads the clamped value.
        auto reference = shownPicture();
        QVERIFY(reference);
        BarDeControles other;
        other.BarraPorcentaje(reference.get(), std::int16_t(shown));
        QCOMPARE(drawn, reference->Surface());
        if (shown != 50) {
            BarDeControles half;
            half.BarraPorcentaje(reference.get(), 50);
            QVERIFY(reference->Surface() != drawn);
        }
    }

    void textReadableOverBothParts() {
        auto picture = shownPicture();
        QVERIFY(picture);
        BarDeControles bar;
        bar.BarraPorcentaje(picture.get(), 50); // the bar's edge runs through "50%"
        const QImage image = picture->Surface();
        const int centre = image.width() / 2;
        int onBar = 0, onBack = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = centre - 30; x < centre + 30; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel == kBar || pixel == kBack)
                    continue;
                (x < centre ? onBar : onBack) += 1;
                // Light text over the bar, dark text over the background.
                if (x < centre - 1)
                    QVERIFY(pixel.lightness() > kBar.lightness());
                else if (x > centre + 1)
                    QVERIFY(pixel.lightness() < kBack.lightness());
            }
        QVERIFY(onBar > 5);
        QVERIFY(onBack > 5);
    }

    void paintedBeforeReturningAndOnlyWhenChanged() {
        auto picture = shownPicture();
        QVERIFY(picture);
        BarDeControles bar;
        int paints = picture->PaintCount();
        const auto paintedBy = [&](int percent) {
            bar.BarraPorcentaje(picture.get(), std::int16_t(percent));
            const int now = picture->PaintCount();
            const int delta = now - paints;
            paints = now;
            return delta;
        };
        QCOMPARE(paintedBy(10), 1);
        QCOMPARE(paintedBy(10), 0);
        QCOMPARE(paintedBy(11), 1);
        QCOMPARE(paintedBy(100), 1);
        QCOMPARE(paintedBy(150), 0); // clamps to what is already shown
        QCOMPARE(paintedBy(0), 1);
        QCOMPARE(paintedBy(-5), 0);

        // Another picture box is drawn even at the same value.
        auto second = shownPicture();
        QVERIFY(second);
        const int before = second->PaintCount();
        bar.BarraPorcentaje(second.get(), 0);
        QCOMPARE(second->PaintCount(), before + 1);
        QVERIFY(textPixels(second->Surface()) > 20);
    }

    void redrawnAfterTheSurfaceWasRecreated() {
        auto picture = shownPicture();
        QVERIFY(picture);
        BarDeControles bar;
        bar.BarraPorcentaje(picture.get(), 60);
        picture->resize(300, 60); // a new, blank surface
        QCoreApplication::processEvents();
        bar.BarraPorcentaje(picture.get(), 60);
        const double fraction = filledFraction(picture->Surface());
        QVERIFY2(qAbs(fraction - 0.6) < 0.01, qPrintable(QString::number(fraction)));
    }

    void nullPictureRaises() {
        BarDeControles bar;
        try {
            bar.BarraPorcentaje(nullptr, 50);
            QFAIL("no error for a null picture box");
        } catch (const kovra::ComError& error) {
            QCOMPARE(error.Number(), kovra::ErrorNumber::BadArgument);
        }
    }
};

QTEST_MAIN(TstBar)
#include "tst_bar.moc"
