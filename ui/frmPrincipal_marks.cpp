// Conversion marks: MarcarFilas and the handlers that change marks.
#include "ui/frmPrincipal.h"

#include "ui/GridRows.h"
#include "widgets/FlexGrid.h"

namespace velmora {

using namespace GridRows;

void frmPrincipal::MarcarFilas(const QString& cMarca) {
    // 32 bits: a listing can hold more rows than a 16-bit counter reaches.
    const std::int32_t last = mfgReja->Rows() - 1;
    for (std::int32_t row = 1; row <= last; ++row)
        mfgReja->setTextMatrix(row, kMarkColumn, cMarca);
}

void frmPrincipal::cmdMarcar_Click() {
    MarcarFilas(kMarked);
}

void frmPrincipal::cmdDesmarcar_Click() {
    MarcarFilas(kUnmarked);
}

void frmPrincipal::mfgReja_KeyPress(std::int16_t& keyAscii) {
    if (keyAscii != 32)
        return;
    const std::int32_t current = mfgReja->Row();
    // Row 0 is current only when the grid holds the header alone: nothing to toggle.
    if (current < 1)
        return;
    const QString mark = mfgReja->TextMatrix(current, kMarkColumn);
    mfgReja->setTextMatrix(mfgReja->Row(), kMarkColumn, mark == kMarked ? kUnmarked : kMarked);
}

void frmPrincipal::mfgReja_DblClick() {
    std::int16_t space = 32;
    mfgReja_KeyPress(space);
}

} // namespace velmora
