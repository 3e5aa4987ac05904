/*
 * Fills the factory with one maker per support class, each building a new object when it is
 * called. The registry and cipher classes are the exception to their independence: their makers
 * hand the same Installation to every object they build.
 */
#include "library/CoreSupportLibrary.h"

#include "library/CoreTkcmLibrary.h"
#include "security/SodiumUtilerias.h"
#include "settings/Installation.h"
#include "support/MariaBasesDD.h"
#include "support/StoreRegistro.h"
#include "support/SupportClasses.h"

namespace kovra {

void RegisterCoreSupportLibrary(ComponentFactory& factory) {
    // The cipher's key lives beside the store that this library's store object located last.
    auto installation = std::make_shared<Installation>();

    factory.Register(ProgId::libTKCM, [] { return std::make_shared<CoreTkcmLibrary>(); });
    factory.Register(ProgId::BasesDD, [] { return std::make_shared<MariaBasesDD>(); });
    factory.Register(ProgId::DeAyudaV7, [] { return std::make_shared<DeAyudaV7>(); });
    factory.Register(ProgId::DeArchivos, [] { return std::make_shared<DeArchivos>(); });
    factory.Register(ProgId::DeEquipo, [] { return std::make_shared<DeEquipo>(); });
    factory.Register(ProgId::DeMonedas, [] { return std::make_shared<DeMonedas>(); });
    // Captured by value, the shared pointer keeps the Installation alive after this function
    // returns. With one of its own, the cipher class would not see the store located through this
    // one.
    factory.Register(ProgId::DelRegistro,
                     [installation] { return std::make_shared<StoreRegistro>(installation); });
    factory.Register(ProgId::Utilerias,
                     [installation] { return std::make_shared<SodiumUtilerias>(installation); });
}

} // namespace kovra
