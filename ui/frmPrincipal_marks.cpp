// Conversion marks: MarcarFilas and the handlers that change marks.
#include "frmPrincipal.h"

#include "Error.h"

namespace velmora {

namespace {
[[noreturn]] void notYet() {
    throw kovra::ComError(kovra::ErrorNumber::Internal, QStringLiteral("Sin implementar"));
}
} // namespace

void frmPrincipal::MarcarFilas(const QString&) { notYet(); }
void frmPrincipal::cmdMarcar_Click() { notYet(); }
void frmPrincipal::cmdDesmarcar_Click() { notYet(); }
void frmPrincipal::mfgReja_KeyPress(std::int16_t&) { notYet(); }
void frmPrincipal::mfgReja_DblClick() { notYet(); }

} // namespace velmora
