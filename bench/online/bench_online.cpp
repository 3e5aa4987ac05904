// A 2,000,000-row table converted while a writer keeps sending it single-row statements, each one
// timed: by Velmora's online conversion, by the plain ALTER, and by pt-online-schema-change, in
// both directions. Prints each one's total time, the writer's longest and 99th-percentile wait,
// whether the table ended identical to a control copy that received the same writes, and the
// ratios against the targets.
#include "base/Error.h"
#include "db/MariaDb.h"
#include "run/OnlineConversion.h"
#include "run/OnlineCopy.h"
#include "run/RunClock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const QString kDatabase = QStringLiteral("bench_online");

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "bench online: %s\n", qPrintable(message));
    std::exit(1);
}

QString environment(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        fail(QStringLiteral("falta la variable %1").arg(QLatin1String(name)));
    return value;
}

std::shared_ptr<kovra::MariaConnection> connect() {
    kovra::ConnectionParameters parameters;
    parameters.host = environment("VELMORA_TEST_HOST");
    parameters.port = environment("VELMORA_TEST_PORT").toUInt();
    parameters.user = environment("VELMORA_TEST_USER");
    parameters.password = environment("VELMORA_TEST_PASSWORD");
    auto connection = std::make_shared<kovra::MariaConnection>(parameters);
    // As the program's own sessions: no server-wide limit cuts a long statement.
    connection->Execute(QStringLiteral("SET SESSION max_statement_time = 0"));
    return connection;
}

QString first(kovra::MariaConnection& connection, const QString& query, int column = 0) {
    const kovra::RecordsetRef rows = connection.OpenRecordset(query);
    return rows && !rows->Eof() ? rows->Fields(static_cast<std::int16_t>(column)).Value.toString()
                                : QString();
}

class QuietWait final : public kovra::ServerWait {
public:
    void Pending() override {}
    void Progress(const kovra::ServerProgress&) override {}
};

constexpr std::chrono::milliseconds kWriteEveryMs{2};

// Single-row statements, each to the table (timed while measuring) and then to the control copy,
// the same ones in the same order, one pair every kWriteEveryMs by a schedule of its own, as an
// application's users would send them: a pair that waited long is not followed by a burst, and a
// quick one leaves the rest of its turn idle, whatever the machine's speed.

class Writer {
public:
    explicit Writer(int rows) : rows_(rows), thread_([this] { loop(); }) {}
    ~Writer() { Stop(); }
    void Measure(bool on) { measuring_ = on; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (!failure_.isEmpty())
            fail(QStringLiteral("el escritor falló: ") + failure_);
    }
    std::vector<double> Waits() {
        const std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    void loop() {
        try {
            const auto session = connect();
            std::mt19937 random(20270104);
            std::uniform_int_distribution<int> row(1, rows_);
            Clock::time_point due = Clock::now();
            for (long each = 0; !stop_; ++each) {
                QString statement;
                switch (each % 3) {
                case 0:
                    statement = QStringLiteral("INSERT INTO %1 (nombre, importe) VALUES ('escrita "
                                               "%2', %2)");
                    break;
                case 1:
                    statement = QStringLiteral("UPDATE %1 SET importe = importe + 1 WHERE id = %2");
                    break;
                default:
                    statement = QStringLiteral("DELETE FROM %1 WHERE id = %2");
                    break;
                }
                const int pick = each % 3 == 0 ? static_cast<int>(each) : row(random);
                const bool timed = measuring_;
                const Clock::time_point start = Clock::now();
                session->Execute(statement.arg(kDatabase + QStringLiteral(".t")).arg(pick));
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (timed) {
                    const std::lock_guard lock(mutex_);
                    waits_.push_back(ms);
                }
                session->Execute(statement.arg(kDatabase + QStringLiteral(".control")).arg(pick));
                due = std::max(due + kWriteEveryMs, Clock::now());
                std::this_thread::sleep_until(due);
            }
        } catch (const kovra::ComError& error) {
            failure_ = error.Description();
        }
    }

    int rows_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> measuring_{false};
    std::mutex mutex_;
    std::vector<double> waits_;
    QString failure_;
    std::thread thread_;
};

struct Result {
    double totalS = 0;
    double maxMs = 0;
    double p99Ms = 0;
    std::size_t statements = 0;
    bool identical = false;
};

double percentile99(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<std::size_t>(at, 1)) - 1];
}

void prepare(kovra::MariaConnection& admin, const QString& source, const QString& target,
             int rows) {
    admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS ") + kDatabase);
    admin.Execute(QStringLiteral("CREATE DATABASE ") + kDatabase);
    admin.Execute(QStringLiteral("CREATE TABLE %1.t (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                                 "nombre VARCHAR(40) NOT NULL, importe INT NOT NULL, KEY importe "
                                 "(importe)) ENGINE=%2")
                      .arg(kDatabase, source));
    admin.Execute(QStringLiteral("INSERT INTO %1.t (id, nombre, importe) SELECT seq, CONCAT('fila "
                                 "', seq), seq % 1000 FROM %1.seq_1_to_%2")
                      .arg(kDatabase)
                      .arg(rows));
    // The control copy is made as the conversion should leave the table.
    admin.Execute(QStringLiteral("CREATE TABLE %1.control LIKE %1.t").arg(kDatabase));
    admin.Execute(QStringLiteral("ALTER TABLE %1.control ENGINE=%2").arg(kDatabase, target));
    admin.Execute(QStringLiteral("INSERT INTO %1.control SELECT * FROM %1.t").arg(kDatabase));
}

bool identical(kovra::MariaConnection& admin) {
    const auto shape = [&](const QString& table) {
        const QString name = kDatabase + QLatin1Char('.') + table;
        QString create = first(admin, QStringLiteral("SHOW CREATE TABLE ") + name, 1);
        create.replace(QLatin1Char('`') + table + QLatin1Char('`'), QStringLiteral("`x`"));
        return QStringList{first(admin, QStringLiteral("CHECKSUM TABLE ") + name, 1), create};
    };
    return shape(QStringLiteral("t")) == shape(QStringLiteral("control"));
}

std::int64_t chunkMs = 0; // --chunk-ms: the program's own unless told

void convertOnline(const QString& target) {
    const velmora::SteadyRunClock clock;
    velmora::OnlineCopy::Settings settings = velmora::OnlineCopy::SettingsFor(25);
    if (chunkMs > 0)
        settings.chunkMs = chunkMs;
    velmora::OnlineCopy copy(kDatabase, QStringLiteral("t"), target, settings, clock);
    QuietWait wait;
    velmora::OnlineConversion::Run(copy, connect(), wait, {});
    if (copy.Result() != velmora::OnlineCopy::Outcome::Converted)
        fail(QStringLiteral("la conversión en línea no terminó: ") + copy.Reason());
}

void convertPlain(const QString& target) {
    connect()->Execute(QStringLiteral("ALTER TABLE %1.t ENGINE=%2").arg(kDatabase, target));
}

void convertWithTool(const QString& target) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("pt-online-schema-change"),
               {QStringLiteral("--alter"), QStringLiteral("ENGINE=") + target,
                QStringLiteral("--execute"), QStringLiteral("--recursion-method=none"),
                QStringLiteral("--no-check-replication-filters"),
                QStringLiteral("D=%1,t=t,S=%2,u=root")
                    .arg(kDatabase, environment("VELMORA_TEST_SOCKET"))});
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        fail(QStringLiteral("pt-online-schema-change falló:\n") +
             QString::fromLocal8Bit(tool.readAll()));
}

Result measure(const QString& method, const QString& source, const QString& target, int rows) {
    const auto admin = connect();
    prepare(*admin, source, target, rows);
    Writer writer(rows);
    writer.Measure(true);
    const Clock::time_point start = Clock::now();
    if (method == QLatin1String("velmora"))
        convertOnline(target);
    else if (method == QLatin1String("alter"))
        convertPlain(target);
    else
        convertWithTool(target);
    Result result;
    result.totalS = std::chrono::duration<double>(Clock::now() - start).count();
    writer.Measure(false);
    writer.Stop();
    const std::vector<double> waits = writer.Waits();
    result.statements = waits.size();
    result.maxMs = waits.empty() ? 0 : *std::max_element(waits.cbegin(), waits.cend());
    result.p99Ms = percentile99(waits);
    if (first(*admin, QStringLiteral("SELECT engine FROM information_schema.tables WHERE "
                                     "table_schema = '%1' AND table_name = 't'")
                          .arg(kDatabase))
            .compare(target, Qt::CaseInsensitive) != 0)
        fail(method + QStringLiteral(": la tabla no quedó en ") + target);
    result.identical = identical(*admin);
    return result;
}

void print(const char* name, const Result& result) {
    std::printf("  %-26s total %7.2f s  espera máx. %8.1f ms  p99 %7.1f ms  %6zu sentencias  "
                "igual al control: %s\n",
                name, result.totalS, result.maxMs, result.p99Ms, result.statements,
                result.identical ? "sí" : "NO");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int rows = 2000000;
    int rounds = 1;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--rows"))
            rows = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--chunk-ms"))
            chunkMs = arguments[i + 1].toLongLong();
        else if (arguments[i] == QLatin1String("--rounds"))
            rounds = arguments[i + 1].toInt();
        else
            fail(QStringLiteral("argumento desconocido: ") + arguments[i]);
    }
    bool met = true;
    bool allIdentical = true;
    for (int round = 1; round <= rounds; ++round) {
        for (const auto& [source, target] :
             {std::pair{QStringLiteral("MyISAM"), QStringLiteral("InnoDB")},
              std::pair{QStringLiteral("InnoDB"), QStringLiteral("MyISAM")}}) {
            std::printf("ronda %d, de %s a %s, %d filas:\n", round, qPrintable(source),
                        qPrintable(target), rows);
            const Result online = measure(QStringLiteral("velmora"), source, target, rows);
            print("Velmora en línea", online);
            const Result plain = measure(QStringLiteral("alter"), source, target, rows);
            print("ALTER TABLE", plain);
            const Result tool = measure(QStringLiteral("pt-osc"), source, target, rows);
            print("pt-online-schema-change", tool);
            const double totalRatio = online.totalS / tool.totalS;
            const double limit = source == QLatin1String("InnoDB") ? 0.8 : 1.0;
            std::printf("  razones: total Velmora/pt-osc %.2f (objetivo <= %.1f), Velmora/ALTER "
                        "%.2f; espera máx. Velmora/ALTER %.3f, Velmora/pt-osc %.2f\n",
                        totalRatio, limit, online.totalS / plain.totalS, online.maxMs / plain.maxMs,
                        online.maxMs / tool.maxMs);
            const bool ok = online.maxMs < 1000 && online.p99Ms < 50 && totalRatio <= limit;
            std::printf("  objetivos de Velmora (máx. < 1 s, p99 < 50 ms, total <= %.1f × "
                        "pt-osc): %s\n",
                        limit, ok ? "cumplidos" : "NO cumplidos");
            met = met && ok;
            allIdentical = allIdentical && online.identical && plain.identical && tool.identical;
        }
    }
    std::printf("objetivos %s; resultados %s\n", met ? "cumplidos" : "NO cumplidos",
                allIdentical ? "iguales al control" : "DISTINTOS del control");
    return allIdentical ? 0 : 1;
}
