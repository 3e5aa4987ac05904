#pragma once

#include <memory>

namespace kovra {

// Base of every class that the component factory creates by ProgID.
class ComObject {
public:
    virtual ~ComObject() = default;

protected:
    ComObject() = default;
    ComObject(const ComObject&) = default;
    ComObject& operator=(const ComObject&) = default;
};

} // namespace kovra
