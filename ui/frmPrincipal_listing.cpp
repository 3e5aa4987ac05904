// Listing the candidate tables: optTipo_Click, optTipo_KeyPress, CargarTablas.
#include "frmPrincipal.h"

#include "Error.h"

namespace velmora {

namespace {
[[noreturn]] void notYet() {
    throw kovra::ComError(kovra::ErrorNumber::Internal, QStringLiteral("Sin implementar"));
}
} // namespace

void frmPrincipal::optTipo_Click(std::int16_t) { notYet(); }
void frmPrincipal::optTipo_KeyPress(std::int16_t, std::int16_t&) { notYet(); }
void frmPrincipal::CargarTablas(const QString&) { notYet(); }

} // namespace velmora
