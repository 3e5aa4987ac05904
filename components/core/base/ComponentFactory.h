#pragma once

#include "base/ComObject.h"
#include "base/Error.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace kovra {

// The ProgIDs of the support library.
namespace ProgId {
inline constexpr char libTKCM[] = "kovra.libTKCM";
inline constexpr char BasesDD[] = "kovra.BasesDD";
inline constexpr char DeAyudaV7[] = "kovra.DeAyudaV7";
inline constexpr char DeArchivos[] = "kovra.DeArchivos";
inline constexpr char DeEquipo[] = "kovra.DeEquipo";
inline constexpr char DeMonedas[] = "kovra.DeMonedas";
inline constexpr char DelRegistro[] = "kovra.DelRegistro";
inline constexpr char Utilerias[] = "kovra.Utilerias";
inline constexpr char DeControles[] = "kovra.DeControles";
} // namespace ProgId

// Creates objects by ProgID (matched without regard to case, as the platform did). Tests register
// stand-ins on their own instance, or make a ProgID fail to create.
class ComponentFactory {
public:
    using Creator = std::function<std::shared_ptr<ComObject>()>;

    // Replaces whatever was registered under progId.
    void Register(const QString& progId, Creator creator);
    // From now on creating progId raises CannotCreateObject.
    void MakeUncreatable(const QString& progId);

    // Raises CannotCreateObject, naming the ProgID, when it is unknown or uncreatable.
    std::shared_ptr<ComObject> CreateObject(const QString& progId) const;

    // The same, typed; raises TypeMismatch when the class is not a T.
    template <class T> std::shared_ptr<T> CreateObject(const QString& progId) const {
        auto object = std::dynamic_pointer_cast<T>(CreateObject(progId));
        if (!object)
            throw ComError(ErrorNumber::TypeMismatch,
                           QStringLiteral("El objeto «%1» no es de la clase esperada").arg(progId));
        return object;
    }

private:
    QHash<QString, Creator> creators_; // keyed by the lower-cased ProgID
};

} // namespace kovra
