#pragma once

#include "support/SupportClasses.h"

#include <QPointer>
#include <QSize>

namespace kovra {

class BarDeControles final : public DeControles {
public:
    // Raises BadArgument when picture is null.
    void BarraPorcentaje(PictureBox* picture, std::int16_t percent) override;

private:
    // What the last drawing left on screen; the same bar again is not redrawn.
    QPointer<PictureBox> lastPicture_;
    QSize lastSize_;
    int lastPercent_ = -1;
};

} // namespace kovra
