#include "ui/EventGuard.h"

#include <exception>

namespace velmora {

namespace {
QString hexOf(std::int32_t number) {
    return QString::number(static_cast<std::uint32_t>(number), 16).toUpper();
}
} // namespace

EventGuard::EventGuard(kovra::UserInterface& ui, ProgramEnder endProgram)
    : ui_(ui), endProgram_(std::move(endProgram)) {}

void EventGuard::Run(const std::function<void()>& handler) const {
    try {
        handler();
    } catch (const ProgramEnded&) {
        throw;
    } catch (const kovra::ComError& error) {
        Fatal(error);
    } catch (const std::exception& error) {
        Fatal(kovra::ComError(kovra::ErrorNumber::Internal, QString::fromLocal8Bit(error.what())));
    } catch (...) {
        Fatal(kovra::ComError(kovra::ErrorNumber::Internal, QStringLiteral("Error inesperado")));
    }
}

void EventGuard::Fatal(const kovra::ComError& error) const {
    ui_.MsgBox(QStringLiteral("Se ha producido el error %1 (%2):\r\n\r\n%3")
                   .arg(error.Number())
                   .arg(hexOf(error.Number()), error.Description()),
               kovra::MsgBoxStyle::Critical, QStringLiteral("Cambiar tipo de motor de MySQL"));
    End(1);
}

void EventGuard::End(int exitCode) const {
    endProgram_(exitCode);
    // An ender that returns would let handler code run after the end.
    std::terminate();
}

} // namespace velmora
