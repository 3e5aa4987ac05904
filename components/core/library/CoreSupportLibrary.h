#pragma once

#include "base/ComponentFactory.h"

namespace kovra {

// Registers the support library's non-visual classes, working against the real server, files and
// cipher: everything a program without a display needs. The bar class (DeControles) draws, so it
// is left to the widgets' RegisterSupportLibrary.
void RegisterCoreSupportLibrary(ComponentFactory& factory);

} // namespace kovra
