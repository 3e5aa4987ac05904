#pragma once

#include "base/Error.h"
#include "base/UserInterface.h"

#include <functional>

namespace velmora {

// Ends the process at once with the exit code; never returns to its caller. Tests throw
// ProgramEnded from theirs.
using ProgramEnder = std::function<void(int exitCode)>;

struct ProgramEnded {
    int exitCode;
};

// The one place where an error that escapes an event handler becomes the fatal message box and
// the end of the program.
class EventGuard {
public:
    EventGuard(kovra::UserInterface& ui, ProgramEnder endProgram);

    // Runs the handler; an error that escapes it is shown (number and description) and ends the
    // program with exit code 1. ProgramEnded passes through untouched.
    void Run(const std::function<void()>& handler) const;
    // Shows the fatal message for the error and ends the program.
    [[noreturn]] void Fatal(const kovra::ComError& error) const;
    [[noreturn]] void End(int exitCode) const;

private:
    kovra::UserInterface& ui_;
    ProgramEnder endProgram_;
};

} // namespace velmora
