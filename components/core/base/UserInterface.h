#pragma once

#include <QString>

namespace kovra {

// Message-box styles and answers, with the platform's values.
namespace MsgBoxStyle {
inline constexpr int OkOnly = 0;
inline constexpr int YesNo = 4;
inline constexpr int Critical = 16;
inline constexpr int Question = 32;
inline constexpr int Exclamation = 48;
inline constexpr int Information = 64;
inline constexpr int DefaultButton2 = 256;
// The groups that a style combines: buttons, icon, default button.
inline constexpr int ButtonsMask = 0x7;
inline constexpr int IconMask = 0x70;
inline constexpr int DefaultButtonMask = 0xF00;
} // namespace MsgBoxStyle

namespace MsgBoxResult {
inline constexpr int Ok = 1;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
// The further button of MsgBoxWithAction.
inline constexpr int Action = 100;
} // namespace MsgBoxResult

namespace MousePointer {
inline constexpr int Default = 0;
inline constexpr int Hourglass = 11;
} // namespace MousePointer

// What the program asks of the desktop beyond its own window. Tests script the answers and
// record the calls.
class UserInterface {
public:
    virtual ~UserInterface() = default;
    // Modal; lines in prompt are separated by "\r" or "\r\n". Returns a MsgBoxResult.
    virtual int MsgBox(const QString& prompt, int style, const QString& title) = 0;
    // The same with a text under the prompt and a details area, shown on request, whose lines
    // the user can select and copy. A desktop without such a box shows the prompt alone.
    virtual int MsgBoxWithDetails(const QString& prompt, const QString& informative,
                                  const QString& details, int style, const QString& title) {
        static_cast<void>(informative);
        static_cast<void>(details);
        return MsgBox(prompt, style, title);
    }
    // The same with one more button, labelled action, whose answer is MsgBoxResult::Action. A
    // desktop without such a box shows the other.
    virtual int MsgBoxWithAction(const QString& prompt, const QString& informative,
                                 const QString& details, int style, const QString& title,
                                 const QString& action) {
        static_cast<void>(action);
        return MsgBoxWithDetails(prompt, informative, details, style, title);
    }
    // Opens the file with the desktop's default program for its kind, without waiting for it;
    // false when none could be started.
    virtual bool OpenDocument(const QString& path) {
        static_cast<void>(path);
        return false;
    }
    virtual void Beep() = 0;
    // Processes pending window events once.
    virtual void DoEvents() = 0;
    // A MousePointer value; applies at once.
    virtual void SetMousePointer(int pointer) = 0;
};

} // namespace kovra
