#pragma once

// A global variable of the test server set for a scope and put back afterwards, so that a test
// that needs the server to behave differently leaves it as it found it.

#include "TestServer.h"

#include <QString>

#include <exception>

namespace testing_support {

class ScopedGlobal {
public:
    ScopedGlobal(AdminSession& admin, const QString& name, const QString& value)
        : admin_(admin), name_(name),
          old_(admin.query(QStringLiteral("SELECT @@GLOBAL.%1").arg(name)).value(0).value(0)) {
        admin_.exec(QStringLiteral("SET GLOBAL %1 = %2").arg(name_, value));
    }
    ~ScopedGlobal() {
        // A number as the server shows it: max_statement_time's "0.000000" too, which the
        // server refuses as a string.
        bool numeric = false;
        // A decimal too (max_statement_time): quoted, the server refuses it.
        old_.toDouble(&numeric);
        QString value = old_;
        if (!numeric)
            value = QLatin1Char('\'') + value.replace(QLatin1Char('\''), QStringLiteral("''")) +
                    QLatin1Char('\'');
        try {
            admin_.exec(QStringLiteral("SET GLOBAL %1 = %2").arg(name_, value));
        } catch (const std::exception& error) {
            qCritical("could not restore %s: %s", qPrintable(name_), error.what());
        }
    }
    ScopedGlobal(const ScopedGlobal&) = delete;
    ScopedGlobal& operator=(const ScopedGlobal&) = delete;

private:
    AdminSession& admin_;
    QString name_;
    QString old_;
};

} // namespace testing_support
