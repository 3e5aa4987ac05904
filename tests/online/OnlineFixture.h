#pragma once

// What the online conversion's server tests share: a session of the code under test, a wait that
// lets the test act while a statement waits, a writer that keeps writing to the table and to a
// control copy alike, and what "identical" and "nothing of ours" mean.

#include "TestServer.h"
#include "db/MariaDb.h"
#include "run/OnlineNames.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace online_tests {

using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

inline std::shared_ptr<kovra::MariaConnection> openSession(const ServerParams& params,
                                                           const QString& user = QString(),
                                                           const QString& password = QString()) {
    kovra::ConnectionParameters parameters;
    parameters.host = params.host;
    parameters.port = static_cast<unsigned>(params.port);
    parameters.user = user.isEmpty() ? params.user : user;
    parameters.password = user.isEmpty() ? params.password : password;
    return std::make_shared<kovra::MariaConnection>(parameters);
}

// Each turn of a waited statement is the test's, through onPending.
class TestWait final : public kovra::ServerWait {
public:
    void Pending() override {
        if (onPending)
            onPending();
    }
    void Progress(const kovra::ServerProgress&) override {}
    std::function<void()> onPending;
};

// The same single-row statements, in the same order, to the table and to its control copy, from
// a session of its own, until the test says stop (or a bound, should the test never say it).
// Each template has %1 for the table and %2 for a number that picks the row.
class Writer {
public:
    Writer(const ServerParams& params, QString table, QString control, QStringList templates,
           int rows)
        : thread_([=, this] { loop(params, table, control, templates, rows); }) {}
    ~Writer() { Stop(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Blocks until the writer has written `more` further statements to both tables (or ended).
    void AwaitMore(int more) {
        std::unique_lock lock(mutex_);
        const int target = written_ + more;
        advanced_.wait(lock, [&] { return written_ >= target || ended_; });
    }
    int Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (!failure_.empty())
            QTest::qFail(failure_.c_str(), __FILE__, __LINE__);
        return written_;
    }

private:
    static constexpr int kBound = 200000;

    void loop(const ServerParams& params, const QString& table, const QString& control,
              const QStringList& templates, int rows) {
        try {
            AdminSession session(params);
            for (int each = 0; !stop_ && each < kBound; ++each) {
                const QString& shape = templates.at(each % templates.size());
                const int pick = static_cast<int>((static_cast<long long>(each) * 7919) % rows) + 1;
                session.exec(shape.arg(table).arg(pick));
                session.exec(shape.arg(control).arg(pick));
                const std::lock_guard lock(mutex_);
                ++written_;
                advanced_.notify_all();
            }
        } catch (const std::exception& error) {
            failure_ = error.what();
        }
        const std::lock_guard lock(mutex_);
        ended_ = true;
        advanced_.notify_all();
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable advanced_;
    int written_ = 0;
    bool ended_ = false;
    std::string failure_;
    std::thread thread_;
};

// CHECKSUM TABLE and SHOW CREATE TABLE, with the table's own name taken out.
inline QStringList shapeOf(AdminSession& admin, const QString& db, const QString& table) {
    const QString name = quoteIdentifier(db) + QLatin1Char('.') + quoteIdentifier(table);
    QString create = admin.query(QStringLiteral("SHOW CREATE TABLE ") + name).at(0).at(1);
    create.replace(quoteIdentifier(table), QStringLiteral("`t`"));
    return {admin.query(QStringLiteral("CHECKSUM TABLE ") + name + QStringLiteral(" EXTENDED"))
                .at(0)
                .at(1),
            create};
}

// The tables and triggers of ours in the database, by the prefix of our names.
inline QStringList oursIn(AdminSession& admin, const QString& db) {
    const QString schema =
        QStringLiteral("X'") + QString::fromLatin1(db.toUtf8().toHex()) + QLatin1Char('\'');
    QStringList found;
    for (const QStringList& row : admin.query(
             QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema "
                            "= %1 AND table_name LIKE '\\_vlm\\_%' UNION ALL SELECT trigger_name "
                            "FROM information_schema.triggers WHERE trigger_schema = %1")
                 .arg(schema)))
        found << row.at(0);
    return found;
}

} // namespace online_tests
