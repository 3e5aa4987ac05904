// The conversion run: cmdProceder_Click, ConvertirTablas and the closing message.
#include "frmPrincipal.h"

#include "Error.h"

namespace velmora {

namespace {
[[noreturn]] void notYet() {
    throw kovra::ComError(kovra::ErrorNumber::Internal, QStringLiteral("Sin implementar"));
}
} // namespace

void frmPrincipal::cmdProceder_Click() { notYet(); }
std::vector<Refusal> frmPrincipal::ConvertirTablas() { notYet(); }
void frmPrincipal::ShowRunSummary(const std::vector<Refusal>&) { notYet(); }

} // namespace velmora
