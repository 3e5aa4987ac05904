#pragma once

#include <QString>

namespace kovra {

// The settings store located most recently; one instance is shared by the store object and the
// cipher object, so the cipher's key lives beside whatever store the lookup found.
struct Installation {
    QString storePath; // full path of the store; empty until a lookup succeeds
};

} // namespace kovra
