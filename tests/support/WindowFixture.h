#pragma once

// The window with the factory, shared module and desktop it is built over, held together so that
// they outlive it. The defaults suit tests: a program folder with no settings file, and an end of
// the program that throws ProgramEnded. Header-only, so that the benchmarks can build the same
// window over the real desktop.

#include "ComponentFactory.h"
#include "EventGuard.h"
#include "SupportClasses.h"
#include "frmPrincipal.h"
#include "modComun.h"

#include <QString>

#include <memory>
#include <utility>

namespace testing_support {

template <class Ui> class WindowFixture {
public:
    explicit WindowFixture(
        std::shared_ptr<kovra::BasesDD> bases,
        const QString& programFolder = QStringLiteral("/nonexistent"),
        velmora::ProgramEnder endProgram =
            [](int exitCode) { throw velmora::ProgramEnded{exitCode}; })
        : comun(factory, ui, programFolder) {
        comun.oBases = std::move(bases);
        form = std::make_unique<velmora::frmPrincipal>(
            velmora::WindowContext{factory, ui, comun, programFolder, std::move(endProgram)});
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    Ui ui;
    kovra::ComponentFactory factory;
    velmora::modComun comun;
    std::unique_ptr<velmora::frmPrincipal> form;
};

} // namespace testing_support
