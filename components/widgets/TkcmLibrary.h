#pragma once

#include "support/SupportClasses.h"

namespace kovra {

// The settings file (IniFile.h) and the small helpers of "kovra.libTKCM".
class TkcmLibrary final : public libTKCM {
public:
    QString LeeIni(const QString& section, const QString& key, QString& file) override;
    void EscribeIni(const QString& section, const QString& key, const QString& value,
                    QString& file) override;
    // Val of NumericText.h.
    double tkVal(const QString& value) override;
    // Posts a Tab key press to the widget with the focus, so the focus moves once the current
    // event is done.
    void Enter(std::int16_t& keyCode) override;
};

} // namespace kovra
