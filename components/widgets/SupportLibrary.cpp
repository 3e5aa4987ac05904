#include "widgets/SupportLibrary.h"

#include "library/CoreSupportLibrary.h"
#include "widgets/BarDeControles.h"
#include "widgets/TkcmLibrary.h"

namespace kovra {

void RegisterSupportLibrary(ComponentFactory& factory) {
    RegisterCoreSupportLibrary(factory);
    // On the desktop, Enter moves the focus and the bar draws.
    factory.Register(ProgId::libTKCM, [] { return std::make_shared<TkcmLibrary>(); });
    factory.Register(ProgId::DeControles, [] { return std::make_shared<BarDeControles>(); });
}

} // namespace kovra
