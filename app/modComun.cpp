#include "modComun.h"

namespace velmora {

modComun::modComun(const kovra::ComponentFactory& factory, kovra::UserInterface& ui,
                   QString programFolder)
    : factory_(factory), ui_(ui), programFolder_(std::move(programFolder)) {}

bool modComun::Inicializar(QString&) {
    throw kovra::ComError(kovra::ErrorNumber::Internal, QStringLiteral("Sin implementar"));
}

void modComun::Finalizar() {}

} // namespace velmora
