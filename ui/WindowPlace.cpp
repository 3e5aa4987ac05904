/*
 * Carries the window's size and maximised flag from one session to the next: Save writes both to a
 * per-user INI file, Restore applies the size and leaves maximising to its caller.
 */
#include "ui/WindowPlace.h"

#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QWidget>

#include <algorithm>

namespace velmora {

namespace {

const QString kSize = QStringLiteral("ventana/tamaño");
const QString kMaximised = QStringLiteral("ventana/maximizada");

// ~/.config/Velmora/ventana.ini under XDG.
class PlaceSettings : public QSettings {
public:
    PlaceSettings()
        : QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velmora"),
                    QStringLiteral("ventana")) {}
};

} // namespace

bool WindowPlace::Restore(QWidget& window) {
    const PlaceSettings settings;
    const QSize stored = settings.value(kSize).toSize();
    if (stored.isValid()) {
        QSize bound(4096, 4096);
        if (const QScreen* screen = window.screen())
            bound = screen->availableSize();
        const QSize minimum = window.minimumSize();
        // The upper bound is raised to the minimum because std::clamp needs ordered bounds:
        // minimum 600 on a 500-pixel screen gives 600.
        window.resize(
            std::clamp(stored.width(), minimum.width(), std::max(minimum.width(), bound.width())),
            std::clamp(stored.height(), minimum.height(),
                       std::max(minimum.height(), bound.height())));
    }
    return settings.value(kMaximised).toString() == QLatin1String("true");
}

void WindowPlace::Save(const QWidget& window) {
    PlaceSettings settings;
    // A maximised window stores its normal size, so that un-maximising it after a restore does not
    // leave it screen-sized.
    settings.setValue(kSize, window.isMaximized() ? window.normalGeometry().size() : window.size());
    settings.setValue(kMaximised, window.isMaximized());
}

} // namespace velmora
