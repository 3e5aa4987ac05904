#include "base/ComponentFactory.h"

namespace kovra {

void ComponentFactory::Register(const QString& progId, Creator creator) {
    creators_.insert(progId.toLower(), std::move(creator));
}

void ComponentFactory::MakeUncreatable(const QString& progId) {
    creators_.insert(progId.toLower(), Creator{});
}

std::shared_ptr<ComObject> ComponentFactory::CreateObject(const QString& progId) const {
    const auto it = creators_.constFind(progId.toLower());
    if (it == creators_.constEnd() || !*it)
        throw ComError(ErrorNumber::CannotCreateObject,
                       QStringLiteral("No se puede crear el objeto «%1»").arg(progId));
    auto object = (*it)();
    if (!object)
        throw ComError(ErrorNumber::CannotCreateObject,
                       QStringLiteral("No se puede crear el objeto «%1»").arg(progId));
    return object;
}

} // namespace kovra
