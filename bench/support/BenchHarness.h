#pragma once

// What the benchmarks share: timing, failing with a message, the server that their run script
// started, and the real window over the real support classes as start-up leaves it.

#include "base/ComponentFactory.h"
#include "fixtures/WindowFixture.h"
#include "support/MariaBasesDD.h"
#include "ui/frmPrincipal.h"
#include "widgets/BarDeControles.h"
#include "widgets/FlexGrid.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Under the name of the executable, which the application takes when none is set.
[[noreturn]] inline void fail(const QString& message) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(message));
    std::exit(1);
}

inline QString environment(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        fail(QStringLiteral("falta la variable %1").arg(QLatin1String(name)));
    return value;
}

// The account on the server that the run script started.
struct Server {
    QString host = environment("VELMORA_TEST_HOST");
    QString port = environment("VELMORA_TEST_PORT");
    QString user = environment("VELMORA_TEST_USER");
    QString password = environment("VELMORA_TEST_PASSWORD");

    std::shared_ptr<kovra::MariaBasesDD> bases() const {
        auto bases = std::make_shared<kovra::MariaBasesDD>();
        bases->cRuta = host;
        bases->cPuerto = port;
        bases->cUsuario = user;
        bases->cPassword = password;
        return bases;
    }

    // For the mariadb client tools: the password kept off the command line, where any user could
    // read it.
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MYSQL_PWD"), password);
        return environment;
    }
};

// The window on the desktop Ui, shown with the grid laid out and the connection of bases open,
// as the load handler leaves it once the settings are known. The shared module holds held: bases
// itself or something wrapped around it.
template <class Ui> class Window : public testing_support::WindowFixture<Ui> {
public:
    Window(kovra::MariaBasesDD& bases, std::shared_ptr<kovra::BasesDD> held)
        : testing_support::WindowFixture<Ui>(std::move(held), QApplication::applicationDirPath(),
                                             [](int code) { std::exit(code); }) {
        this->factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                               [] { return std::make_shared<kovra::BarDeControles>(); });
        velmora::frmPrincipal& window = *this->form;
        this->ui.setParentWindow(&window);

        kovra::FlexGrid& grid = *window.mfgReja;
        velmora::frmPrincipal::LayOutGrid(grid);
        bases.AbrirBdD(window.cnConexion);
        grid.setDispId23(2);
        window.ShowCentred();
        QApplication::processEvents();
    }
};

} // namespace bench
