#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>

namespace kovra {

// The numbers that errors of the support library carry. Callers branch on Database only; the
// others tell the user what went wrong in the fatal message.
namespace ErrorNumber {
// Everything that the server or a connection refuses: statement, connect, access, unknown
// database, lost connection.
inline constexpr std::int32_t Database = -2147467259;
inline constexpr std::int32_t BadArgument = 5;
inline constexpr std::int32_t TypeMismatch = 13;
inline constexpr std::int32_t FileAccess = 75;
// A failure that is not the library's own (an unexpected exception).
inline constexpr std::int32_t Internal = 51;
inline constexpr std::int32_t CannotCreateObject = 429;
// The cipher was used before any settings store was located.
inline constexpr std::int32_t NoStoreLocated = -2147220991;
// A stored credential that is not a valid enciphered text under this installation's key.
inline constexpr std::int32_t CannotDecipher = -2147220990;
} // namespace ErrorNumber

class ComError : public std::exception {
public:
    // nativeCode: the server's or client's own error code, when there is one.
    ComError(std::int32_t number, QString description, int nativeCode = 0);

    std::int32_t Number() const noexcept { return number_; }
    const QString& Description() const noexcept { return description_; }
    int NativeCode() const noexcept { return nativeCode_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    std::int32_t number_;
    QString description_;
    int nativeCode_;
    QByteArray what_;
};

} // namespace kovra
