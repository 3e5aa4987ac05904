#pragma once

#include "support/SupportClasses.h"

namespace kovra {

// The settings file (IniFile.h) and the small helpers of "kovra.libTKCM", without a desktop.
class CoreTkcmLibrary : public libTKCM {
public:
    QString LeeIni(const QString& section, const QString& key, QString& file) override;
    void EscribeIni(const QString& section, const QString& key, const QString& value,
                    QString& file) override;
    // Val of NumericText.h.
    double tkVal(const QString& value) override;
    // Without a desktop no widget has the focus: every code passes unchanged.
    void Enter(std::int16_t& keyCode) override;
};

} // namespace kovra
