#pragma once

class QWidget;

namespace velmora {

// The size the window had when it was last closed, and whether it was maximised, kept for each
// user in Qt's settings in the user's configuration folder (never in the program's settings file
// nor the main application's store). What the file holds is bounded to the window's minimum and
// the screen before it is used.
class WindowPlace {
public:
    // Resizes the window as it was left; true when it was left maximised.
    static bool Restore(QWidget& window);
    static void Save(const QWidget& window);
};

} // namespace velmora
