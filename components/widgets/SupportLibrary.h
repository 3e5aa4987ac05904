#pragma once

#include "base/ComponentFactory.h"

namespace kovra {

// Registers the nine classes of the support library, working against the real server, files
// and cipher. It lives with the widgets because the bar class draws into a picture box.
void RegisterSupportLibrary(ComponentFactory& factory);

} // namespace kovra
