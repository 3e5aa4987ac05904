#pragma once

#include "library/CoreTkcmLibrary.h"

namespace kovra {

// "kovra.libTKCM" on the desktop: the Enter key moves the focus.
class TkcmLibrary final : public CoreTkcmLibrary {
public:
    // Posts a Tab key press to the widget with the focus, so the focus moves once the current
    // event is done.
    void Enter(std::int16_t& keyCode) override;
};

} // namespace kovra
