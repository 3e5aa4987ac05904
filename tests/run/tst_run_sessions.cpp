// A run with several sessions against the real server: its sessions, opened once for the whole
// run and without a default database, serve every database, each statement naming its table in
// full; the statements really overlap, at most as many as the sessions at work and in grid order;
// a refusal, a further session the server refuses or a killed session among them changes only its
// own rows; a stop lets every running statement finish and starts no other; and the server ends
// up exactly as after a run with one session.
#include "ConnectionGate.h"
#include "RunServerFixture.h"
#include "RunWindow.h"
#include "TestServer.h"
#include "run/RunPlan.h"
#include "run/SessionGrowth.h"
#include "support/MariaBasesDD.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <stdexcept>

using namespace run_tests;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

namespace {

const QString kUno = QStringLiteral("velmora_ses_uno");
const QString kDos = QStringLiteral("velmora_ses_dos");
const QString kTres = QStringLiteral("velmora_ses_tres");
const QString kLimited = QStringLiteral("velmora_ses_limitado");
const QString kSolo = QStringLiteral("velmora_ses_solo");
const QString kUserPassword = QStringLiteral("clave_de_prueba_2");
const qint64 kLong = velmora::SessionGrowth::kLongTableBytes;

// How CountingBases records a request: waited for by the run, or asked for without waiting.
const QString kWaited = QStringLiteral("waited");
const QString kAhead = QStringLiteral("ahead");

// "db.table" for each entry.
QList<GridRow> gridOf(const QStringList& tables) {
    QList<GridRow> rows;
    for (const QString& table : tables)
        rows << GridRow{table.section(QLatin1Char('.'), 0, 0), table.section(QLatin1Char('.'), 1)};
    return rows;
}

// The run's statement for "db.table".
QString alterOf(const QString& table) {
    return alter(table.section(QLatin1Char('.'), 0, 0), table.section(QLatin1Char('.'), 1));
}

QStringList altersOf(QStringList tables) {
    for (QString& table : tables)
        table = alterOf(table);
    tables.sort();
    return tables;
}

// The catalogue's sizes of the window's rows (the last one given stands for the rest), as the
// verdict pass would have left them: the window's plan here comes without. From kLong on, a table
// takes a session of its own within the ceiling, so that how many the run keeps at work does not
// hang on the rates it measures.
void giveSizes(RunWindow& window, const QList<qint64>& bytes = {kLong}) {
    velmora::RunPlan& plan = window.form->Plan();
    for (std::int32_t i = 0; i < plan.Size(); ++i) {
        kovra::CatalogueFacts facts;
        facts.bytes = bytes.value(i, bytes.last());
        plan.Decide(i, facts, kovra::Verdict{});
    }
    plan.SetVerdictsKnown();
}

// The engine changes that the server is running on the fixture's databases, each as its
// statement reads; one over a session with a default database has " in <database>" after it.
QStringList altersOnServer(AdminSession& admin) {
    QStringList statements;
    const auto rows = admin.query(
        QStringLiteral("SELECT info, db FROM information_schema.processlist WHERE info LIKE "
                       "'ALTER TABLE `velmora\\_ses\\_%'"));
    for (const QStringList& row : rows)
        statements << row.value(0) + (row.value(1).isNull()
                                          ? QString()
                                          : QStringLiteral(" in ") + row.value(1));
    statements.sort();
    return statements;
}

// Those of them held by another session's lock.
int altersWaiting(AdminSession& admin) {
    return admin
        .query(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE "
                              "'ALTER TABLE `velmora\\_ses\\_%' AND state = 'Waiting for table "
                              "metadata lock'"))
        .value(0)
        .value(0)
        .toInt();
}

// The server's id of the session running the statement.
QString sessionRunning(AdminSession& admin, const QString& statement) {
    return admin
        .query(QStringLiteral("SELECT id FROM information_schema.processlist WHERE info = '%1'")
                   .arg(statement))
        .value(0)
        .value(0);
}

QStringList enginesOf(AdminSession& admin, const QStringList& tables) {
    QStringList engines;
    for (const QString& table : tables)
        engines << admin.engineOf(table.section(QLatin1Char('.'), 0, 0),
                                  table.section(QLatin1Char('.'), 1));
    return engines;
}

// A request driven by the run's loop, whose end and failure are counted when the run takes its
// session.
class CountedRequest : public kovra::PendingRequest {
public:
    CountedRequest(std::unique_ptr<kovra::PendingRequest> inner, QList<int>& failures, int& settled)
        : inner_(std::move(inner)), failures_(failures), settled_(settled) {}
    bool Done() const override { return inner_->Done(); }
    kovra::ServerWait::WatchedSocket Watched() const override { return inner_->Watched(); }
    int TimeoutMs() const override { return inner_->TimeoutMs(); }
    void Resume(int ready) override { inner_->Resume(ready); }
    kovra::ConnectionRef Finish() override {
        try {
            kovra::ConnectionRef connection = inner_->Finish();
            ++settled_;
            return connection;
        } catch (const kovra::ComError& error) {
            ++settled_;
            failures_ << error.NativeCode();
            throw;
        }
    }

private:
    std::unique_ptr<kovra::PendingRequest> inner_;
    QList<int>& failures_;
    int& settled_;
};

// Every connection request of the run, as kWaited or kAhead (with ":<database>" after it for one
// that asked for a default database), and the error number of each one that failed. The window's
// own session is opened over the inner object, uncounted.
class CountingBases : public kovra::BasesDD {
public:
    explicit CountingBases(std::shared_ptr<kovra::MariaBasesDD> inner) : inner_(std::move(inner)) {}
    void AbrirBdD(kovra::ConnectionRef& cn) override {
        requests << kWaited;
        open([&] { inner_->AbrirBdD(cn); });
    }
    void AbrirBdD(kovra::ConnectionRef& cn, QString& database) override {
        requests << kWaited + QLatin1Char(':') + database;
        open([&] { inner_->AbrirBdD(cn, database); });
    }
    void AbrirTabla(kovra::RecordsetRef& rs, kovra::ConnectionRef& cn, const QString& source,
                    const QString& fields) override {
        inner_->AbrirTabla(rs, cn, source, fields);
    }
    std::unique_ptr<kovra::PendingRequest> StartRequest(const QString& database) override {
        requests << (database.isEmpty() ? kAhead : kAhead + QLatin1Char(':') + database);
        pass();
        return std::make_unique<CountedRequest>(inner_->StartRequest(database), failures,
                                                settledInLoop);
    }

    QStringList requests;
    QList<int> failures;
    // Of the requests driven by the run's loop, those that came back.
    int settledInLoop = 0;

private:
    // What the run set on this object holds for the inner one.
    void pass() {
        inner_->SetWait(wait_);
        inner_->SetWithoutReports(withoutReports_);
    }
    template <class Body> void open(Body&& body) {
        pass();
        try {
            body();
        } catch (const kovra::ComError& error) {
            failures << error.NativeCode();
            throw;
        }
    }

    std::shared_ptr<kovra::MariaBasesDD> inner_;
};

// Holds tables with LOCK TABLES … WRITE from a session of its own until released, or until it
// goes.
class Holder {
public:
    Holder(const ServerParams& params, const QStringList& tables) : session_(params) {
        QStringList locks;
        for (const QString& table : tables)
            locks << qualified(table.section(QLatin1Char('.'), 0, 0),
                               table.section(QLatin1Char('.'), 1)) +
                         QStringLiteral(" WRITE");
        session_.exec(QStringLiteral("LOCK TABLES ") + locks.join(QStringLiteral(", ")));
    }
    void release() {
        if (!released_)
            session_.exec(QStringLiteral("UNLOCK TABLES"));
        released_ = true;
    }
    bool released() const { return released_; }

private:
    AdminSession session_;
    bool released_ = false;
};

} // namespace

class TstRunSessions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void statementsOverlap_data();
    void statementsOverlap();
    void statusLineShowsTheLongest();
    void refusalAmongThem();
    void unreachableDatabaseAmongThem_data();
    void unreachableDatabaseAmongThem();
    void accountLimitRefusesNothing();
    void furtherRequestHoldsNothingUp();
    void killedSessionAmongThem();
    void oneSessionAcrossDatabases_data();
    void oneSessionAcrossDatabases();
    void stopWithSeveralRunning_data();
    void stopWithSeveralRunning();
    void sameResultAsOneSession_data();
    void sameResultAsOneSession();

private:
    std::shared_ptr<kovra::MariaBasesDD> bases(const QString& user = QString(),
                                               const QString& password = QString()) const {
        auto made = std::make_shared<kovra::MariaBasesDD>();
        testing_support::PointAtServer(*made, params_, user, password);
        return made;
    }
    // An account of the fixture's own, with every right on the databases given.
    void createUser(const QString& user, const QStringList& databases,
                    const QString& limits = QString()) {
        admin_->exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2' %3")
                         .arg(user, kUserPassword, limits));
        for (const QString& database : databases)
            admin_->exec(QStringLiteral("GRANT ALL ON %1.* TO '%2'@'%'")
                             .arg(quoteIdentifier(database), user));
    }

    ServerParams params_;
    std::unique_ptr<AdminSession> admin_;
};

void TstRunSessions::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
}

void TstRunSessions::init() {
    if (!admin_)
        return;
    dropFixture(*admin_, QStringLiteral("velmora\\_ses\\_"), {kLimited, kSolo});
    for (const QString& database : {kUno, kDos, kTres})
        admin_->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4")
                         .arg(quoteIdentifier(database)));
}

void TstRunSessions::cleanupTestCase() {
    if (admin_)
        dropFixture(*admin_, QStringLiteral("velmora\\_ses\\_"), {kLimited, kSolo});
}

void TstRunSessions::statementsOverlap_data() {
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QStringList>("tables");  // in grid order, every one held
    QTest::addColumn<QList<qint64>>("bytes"); // the catalogue's sizes; none: no catalogue
    QTest::addColumn<int>("inFlight");        // the first ones of the grid

    QTest::newRow("two sessions, one database")
        << 2 << QStringList{kUno + ".t1", kUno + ".t2", kUno + ".t3"} << QList<qint64>{kLong} << 2;
    QTest::newRow("four sessions, three databases")
        << 4 << QStringList{kUno + ".t1",  kDos + ".t1", kDos + ".t2",
                            kTres + ".t1", kUno + ".t2", kTres + ".t2"}
        << QList<qint64>{kLong} << 4;
    QTest::newRow("three sessions, three tables")
        << 3 << QStringList{kUno + ".t1", kDos + ".t1", kUno + ".t2"} << QList<qint64>{kLong} << 3;
    // The short ones get the measured count (one) beside the long ones' sessions: the first
    // does not wait behind them, the second waits for it.
    QTest::newRow("short tables after long ones: one session beside theirs")
        << 4 << QStringList{kUno + ".t1", kDos + ".t1", kUno + ".t2", kDos + ".t2"}
        << QList<qint64>{kLong, kLong, kLong - 1, kLong - 1} << 3;
    QTest::newRow("no catalogue: one session until a rate is measured")
        << 3 << QStringList{kUno + ".t1", kDos + ".t1", kUno + ".t2"} << QList<qint64>{} << 1;
}

// Every table is held by another session: the run starts the statements of the first ones in
// grid order, as many as it has sessions at work (the long ones take one each, within the
// ceiling), each naming its table in full over a session without a default database, and no
// more until the tables are released.
void TstRunSessions::statementsOverlap() {
    QFETCH(int, sessions);
    QFETCH(QStringList, tables);
    QFETCH(QList<qint64>, bytes);
    QFETCH(int, inFlight);
    QVERIFY(admin_);
    for (const QString& table : tables)
        createTable(*admin_, table.section(QLatin1Char('.'), 0, 0),
                    table.section(QLatin1Char('.'), 1));
    Holder holder(params_, tables);

    RunWindow window(bases(), nullptr, sessions);
    window.fill(gridOf(tables));
    if (!bytes.isEmpty())
        giveSizes(window, bytes);
    window.selectDirection(1);
    int mostAtOnce = 0;
    int turnsWhileHeld = 0;
    QStringList seen;
    QString label;
    window.ui.onDoEvents = [&] {
        if (holder.released())
            return;
        const QStringList running = altersOnServer(*admin_);
        mostAtOnce = std::max(mostAtOnce, int(running.size()));
        if (altersWaiting(*admin_) < inFlight)
            return;
        // A few more turns of the run's loop while all of them wait, for it to start no other.
        if (++turnsWhileHeld < 5)
            return;
        seen = running;
        label = window.form->Label4->text();
        holder.release();
    };
    window.proceed();

    QVERIFY(holder.released());
    QCOMPARE(seen, altersOf(tables.mid(0, inFlight)));
    QCOMPARE(mostAtOnce, inFlight);
    // The first line names the table whose time the second shows: the one at work longest.
    const QString placeLine =
        inFlight > 1
            ? QStringLiteral("%1 en curso, tabla 1 de %2: ").arg(inFlight).arg(tables.size()) +
                  tables[0]
            : QStringLiteral("tabla 1 de %1: ").arg(tables.size()) + tables[0];
    QCOMPARE(label.section(QStringLiteral("\r\n"), 0, 0), placeLine);
    QCOMPARE(enginesOf(*admin_, tables), QStringList(tables.size(), QStringLiteral("InnoDB")));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// The status line counts the tables in progress and names the one that has run longest, whose time
// and progress it shows, until that one ends; then the next longest.
void TstRunSessions::statusLineShowsTheLongest() {
    QVERIFY(admin_);
    const QStringList tables{kUno + ".t1", kUno + ".t2", kUno + ".t3"};
    for (const QString& table : tables)
        createTable(*admin_, kUno, table.section(QLatin1Char('.'), 1));
    std::vector<std::unique_ptr<Holder>> holders;
    for (const QString& table : tables)
        holders.push_back(std::make_unique<Holder>(params_, QStringList{table}));

    ManualClock clock;
    const auto made = bases();
    RunWindow window(made, &clock, 3);
    // The window's session reads the process list about the longest one meanwhile.
    made->AbrirBdD(window.form->cnConexion);
    window.fill(gridOf(tables));
    // Long tables: all three at work at once.
    giveSizes(window);
    window.selectDirection(1);
    // The first line: the count, the longest one's place and names; the second: its time.
    const auto shows = [&](int running, int place) {
        return QRegularExpression(
            QRegularExpression::escape(QStringLiteral("%1 en curso, tabla %2 de 3: %3.t%2\r\n")
                                           .arg(running)
                                           .arg(place)
                                           .arg(kUno)) +
            QStringLiteral("Cambiando\\.\\.\\. \\d+:\\d\\d"));
    };
    const QRegularExpression whileAll = shows(3, 1);
    const QRegularExpression afterFirst = shows(2, 2);
    bool allShown = false;
    bool secondShown = false;
    window.ui.onDoEvents = [&] {
        clock.advance(100);
        const QString label = window.form->Label4->text();
        if (!allShown) {
            allShown = altersWaiting(*admin_) == 3 && whileAll.match(label).hasMatch();
            if (allShown)
                holders[0]->release();
        } else if (!secondShown) {
            secondShown = afterFirst.match(label).hasMatch();
            if (secondShown) {
                holders[1]->release();
                holders[2]->release();
            }
        }
    };
    window.proceed();
    for (const auto& holder : holders)
        holder->release();

    QVERIFY(allShown);
    QVERIFY(secondShown);
    QCOMPARE(enginesOf(*admin_, tables), QStringList(3, QStringLiteral("InnoDB")));
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// A table the server refuses while another one is held: the refusal is heard and named at once,
// the others convert, and the closing message lists every row in grid order.
void TstRunSessions::refusalAmongThem() {
    QVERIFY(admin_);
    createTable(*admin_, kUno, QStringLiteral("grande"));
    // Fixed-width columns that fit a MyISAM row but not an InnoDB one.
    QStringList wide;
    for (int i = 0; i < 40; ++i)
        wide << QStringLiteral("c%1 CHAR(255)").arg(i);
    admin_->exec(QStringLiteral("CREATE TABLE %1 (%2) ENGINE=MyISAM CHARACTER SET latin1")
                     .arg(qualified(kUno, QStringLiteral("ancha")), wide.join(',')));
    createTable(*admin_, kDos, QStringLiteral("chica"));
    Holder holder(params_, {kUno + ".grande"});

    RunWindow window(bases(), nullptr, 3);
    window.fill(gridOf({kUno + ".grande", kUno + ".ancha", kDos + ".chica"}));
    // Long tables: the ones after the held one have sessions of their own.
    giveSizes(window);
    window.selectDirection(1);
    bool refusedWhileHeld = false;
    window.ui.onDoEvents = [&] {
        if (holder.released() || window.ui.beeps == 0 ||
            admin_->engineOf(kDos, QStringLiteral("chica")) != QStringLiteral("InnoDB"))
            return;
        // A statement that has just ended lingers a moment in the process list: the held one
        // alone must be left there by a later turn, while it is still held.
        if (altersOnServer(*admin_) != QStringList{alter(kUno, QStringLiteral("grande"))})
            return;
        refusedWhileHeld = true;
        holder.release();
    };
    window.proceed();

    QVERIFY(holder.released());
    QVERIFY(refusedWhileHeld);
    const QStringList& paints = window.label4Paints->texts;
    QVERIFY2(std::any_of(paints.cbegin(), paints.cend(),
                         [](const QString& text) {
                             return text.endsWith(
                                 QStringLiteral("\r\nNo puede cambiarse el tipo de motor"));
                         }),
             qPrintable(paints.join(QLatin1Char('|'))));
    QCOMPARE(enginesOf(*admin_, {kUno + ".grande", kUno + ".ancha", kDos + ".chica"}),
             (QStringList{"InnoDB", "MyISAM", "InnoDB"}));
    QCOMPARE(window.ui.beeps, 1);
    const QMap<QString, QString> named = summarised(window.lastMessage());
    QCOMPARE(named.keys(), QStringList{kUno + ".ancha"});
    QVERIFY2(named.first().startsWith(QStringLiteral("Error 1118: ")), qPrintable(named.first()));
    const QStringList details = window.lastMessage().details.split(QLatin1Char('\n'));
    QCOMPARE(details.size(), 3);
    QCOMPARE(details[0], kUno + QStringLiteral(".grande: cambiada"));
    QVERIFY2(details[1].startsWith(kUno + QStringLiteral(".ancha: rechazada: Error 1118: ")),
             qPrintable(details[1]));
    QCOMPARE(details[2], kDos + QStringLiteral(".chica: cambiada"));
}

void TstRunSessions::unreachableDatabaseAmongThem_data() {
    QTest::addColumn<bool>("databaseExists");
    QTest::addColumn<bool>("limitedUser");
    QTest::addColumn<int>("code");
    QTest::newRow("database missing") << false << false << 1146;
    QTest::newRow("no rights on the database") << true << true << 1142;
}

// The rows of a database that is missing or out of the account's reach, while a table of another
// one is held: the server refuses each of them over the sessions that serve the others, nothing
// of them lands on the same-named tables of another database, and the rows after them go on
// meanwhile.
void TstRunSessions::unreachableDatabaseAmongThem() {
    QFETCH(bool, databaseExists);
    QFETCH(bool, limitedUser);
    QFETCH(int, code);
    QVERIFY(admin_);
    const QString refused = QStringLiteral("velmora_ses_vedada");
    createTable(*admin_, kUno, QStringLiteral("antes"));
    createTable(*admin_, kUno, QStringLiteral("despues"));
    // The database served just before holds tables of the refused rows' names too: a statement
    // of those rows that did not name its database would reach them.
    for (const QString& name :
         {QStringLiteral("previa"), QStringLiteral("comun"), QStringLiteral("otra")})
        createTable(*admin_, kDos, name);
    if (databaseExists) {
        admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(refused));
        createTable(*admin_, refused, QStringLiteral("comun"));
    }
    createUser(kLimited, {kUno, kDos});
    Holder holder(params_, {kUno + ".antes"});

    // Two sessions: the one held, and the one that serves every other row.
    RunWindow window(limitedUser ? bases(kLimited, kUserPassword) : bases(), nullptr, 2);
    window.fill(gridOf({kUno + ".antes", kDos + ".previa", refused + ".comun", refused + ".otra",
                        kUno + ".despues"}));
    giveSizes(window);
    window.selectDirection(1);
    bool overlapped = false;
    window.ui.onDoEvents = [&] {
        if (holder.released() || window.ui.beeps < 2 ||
            admin_->engineOf(kUno, QStringLiteral("despues")) != QStringLiteral("InnoDB"))
            return;
        // A statement that has just ended lingers a moment in the process list: the held one
        // alone must be left there by a later turn, while it is still held.
        if (altersOnServer(*admin_) != QStringList{alter(kUno, QStringLiteral("antes"))})
            return;
        overlapped = true;
        holder.release();
    };
    window.proceed();

    QVERIFY(holder.released());
    QVERIFY(overlapped);
    QCOMPARE(enginesOf(*admin_, {kUno + ".antes", kDos + ".previa", kDos + ".comun", kDos + ".otra",
                                 kUno + ".despues"}),
             (QStringList{"InnoDB", "InnoDB", "MyISAM", "MyISAM", "InnoDB"}));
    if (databaseExists)
        QCOMPARE(admin_->engineOf(refused, QStringLiteral("comun")), QStringLiteral("MyISAM"));
    QCOMPARE(window.ui.beeps, 2);
    const QMap<QString, QString> named = summarised(window.lastMessage());
    QCOMPARE(named.keys(), (QStringList{refused + ".comun", refused + ".otra"}));
    for (const QString& text : named)
        QVERIFY2(text.startsWith(QStringLiteral("Error %1: ").arg(code)), qPrintable(text));
}

// An account that may hold two connections, one of them the window's: the run's first session
// takes the other, the further one asked for the next long table is refused (1226) while the
// first is at work, and that refuses nothing: no more are asked for, and every table converts
// over the one session.
void TstRunSessions::accountLimitRefusesNothing() {
    QVERIFY(admin_);
    const QStringList tables{kUno + ".t1", kUno + ".t2", kUno + ".t3", kUno + ".t4"};
    for (const QString& table : tables)
        createTable(*admin_, kUno, table.section(QLatin1Char('.'), 1));
    createUser(kSolo, {kUno}, QStringLiteral("WITH MAX_USER_CONNECTIONS 2"));
    Holder holder(params_, {kUno + ".t1"});

    const auto made = bases(kSolo, kUserPassword);
    auto counting = std::make_shared<CountingBases>(made);
    RunWindow window(counting, nullptr, 3);
    made->AbrirBdD(window.form->cnConexion);
    window.fill(gridOf(tables));
    giveSizes(window);
    window.selectDirection(1);
    window.ui.onDoEvents = [&] {
        if (!holder.released() && !counting->failures.isEmpty())
            holder.release();
    };
    window.proceed();

    QVERIFY(holder.released());
    QCOMPARE(counting->requests, (QStringList{kWaited, kAhead}));
    QCOMPARE(counting->failures, QList<int>{1226});
    QCOMPARE(enginesOf(*admin_, tables), QStringList(tables.size(), QStringLiteral("InnoDB")));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// While the request for a second session is held in flight, the first session takes the next
// rows as soon as it is free: the request holds up no statement, and given up at the run's end it
// refuses nothing.
void TstRunSessions::furtherRequestHoldsNothingUp() {
    QVERIFY(admin_);
    for (const QString& table : {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")})
        createTable(*admin_, kUno, table);
    Holder holder(params_, {kUno + ".t1"});
    ConnectionGate gate(params_.port);
    auto inner = bases();
    inner->cPuerto = QString::number(gate.port());
    auto counting = std::make_shared<CountingBases>(inner);

    RunWindow window(counting, nullptr, 2);
    window.fill(gridOf({kUno + ".t1", kUno + ".t2", kUno + ".t3"}));
    // Long tables: the second one asks for a session of its own.
    giveSizes(window);
    window.selectDirection(1);
    // The first session is the run's first connection; every later one waits at the gate.
    gate.HoldFrom(gate.Accepted() + 2);
    window.ui.onDoEvents = [&] {
        if (!holder.released() && gate.Held() > 0)
            holder.release();
    };
    window.proceed();
    gate.Open();

    QVERIFY(holder.released());
    QCOMPARE(counting->requests, (QStringList{kWaited, kAhead}));
    QCOMPARE(counting->settledInLoop, 0);
    QCOMPARE(counting->failures, QList<int>());
    QCOMPARE(enginesOf(*admin_, {kUno + ".t1", kUno + ".t2", kUno + ".t3"}),
             (QStringList{"InnoDB", "InnoDB", "InnoDB"}));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// One of three held statements loses its session to a KILL: that table is refused, the others
// finish, and the next row goes over a new session instead of the dead one.
void TstRunSessions::killedSessionAmongThem() {
    QVERIFY(admin_);
    QStringList tables;
    for (int i = 1; i <= 5; ++i) {
        tables << kUno + QStringLiteral(".t%1").arg(i);
        createTable(*admin_, kUno, QStringLiteral("t%1").arg(i));
    }
    Holder holder(params_, tables.mid(0, 3));

    auto counting = std::make_shared<CountingBases>(bases());
    RunWindow window(counting, nullptr, 3);
    window.fill(gridOf(tables));
    // Long tables: three sessions at work, and the lost one's place asked for again.
    giveSizes(window);
    window.selectDirection(1);
    bool killed = false;
    bool othersHeld = false;
    window.ui.onDoEvents = [&] {
        if (!killed) {
            if (altersWaiting(*admin_) < 3)
                return;
            admin_->exec(QStringLiteral("KILL CONNECTION ") +
                         sessionRunning(*admin_, alter(kUno, QStringLiteral("t2"))));
            killed = true;
            return;
        }
        // The rows after it convert while the other two still wait.
        if (holder.released() || enginesOf(*admin_, tables.mid(3)) != QStringList(2, "InnoDB"))
            return;
        // A statement that has just ended lingers a moment in the process list: the held ones
        // alone must be left there by a later turn, while they are still held.
        if (altersOnServer(*admin_) != altersOf({kUno + ".t1", kUno + ".t3"}))
            return;
        othersHeld = true;
        holder.release();
    };
    window.proceed();

    QVERIFY(killed);
    QVERIFY(holder.released());
    QVERIFY(othersHeld);
    QCOMPARE(enginesOf(*admin_, tables),
             (QStringList{"InnoDB", "MyISAM", "InnoDB", "InnoDB", "InnoDB"}));
    QCOMPARE(counting->requests, (QStringList{kWaited, kAhead, kAhead, kAhead}));
    QCOMPARE(window.ui.beeps, 1);
    QCOMPARE(summarised(window.lastMessage()).keys(), QStringList{kUno + ".t2"});
}

void TstRunSessions::oneSessionAcrossDatabases_data() {
    QTest::addColumn<bool>("killed");             // the session, while uno.t2 is held
    QTest::addColumn<bool>("replacementRefused"); // its password changed until a new one fails
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("refused");
    QTest::newRow("kept for every database")
        << false << false << QStringList{kWaited} << QStringList{};
    QTest::newRow("lost: the next row asks for a new one")
        << true << false << QStringList{kWaited, kWaited} << QStringList{kUno + ".t2"};
    QTest::newRow("no new one: the rest of its database refused, the next database asks anew")
        << true << true << QStringList{kWaited, kWaited, kWaited}
        << QStringList{kUno + ".t2", kUno + ".t3", kUno + ".t4"};
}

// One session serves every database: a statement names its table in full (backticks doubled)
// over a session without a default database. Once it is lost, the next row asks for a new one;
// when that is refused, so are the rest of that database's rows, without asking again, and the
// next database's first row asks anew.
void TstRunSessions::oneSessionAcrossDatabases() {
    QFETCH(bool, killed);
    QFETCH(bool, replacementRefused);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, refused);
    QVERIFY(admin_);
    const QStringList tables{kUno + ".t1", kUno + ".t2", kUno + ".t3", kUno + ".t4",
                             kDos + ".con`comilla"};
    for (const QString& table : tables)
        createTable(*admin_, table.section(QLatin1Char('.'), 0, 0),
                    table.section(QLatin1Char('.'), 1));
    createUser(kLimited, {kUno, kDos});
    auto login = [&](const QString& password) {
        admin_->exec(
            QStringLiteral("ALTER USER '%1'@'%' IDENTIFIED BY '%2'").arg(kLimited, password));
    };
    Holder holder(params_, {kUno + ".t2"});

    auto counting = std::make_shared<CountingBases>(bases(kLimited, kUserPassword));
    RunWindow window(counting, nullptr, 1);
    window.fill(gridOf(tables));
    window.selectDirection(1);
    bool heldSeen = false;
    window.ui.onDoEvents = [&] {
        if (holder.released())
            return;
        if (!heldSeen) {
            heldSeen = altersWaiting(*admin_) == 1 &&
                       altersOnServer(*admin_) == QStringList{alter(kUno, QStringLiteral("t2"))};
            if (heldSeen && killed) {
                if (replacementRefused)
                    login(QStringLiteral("otra_clave"));
                admin_->exec(QStringLiteral("KILL CONNECTION ") +
                             sessionRunning(*admin_, alter(kUno, QStringLiteral("t2"))));
            }
            if (!heldSeen || killed)
                return;
        }
        // The run has concluded the killed statement once it asks for another session; a refused
        // one has failed by then.
        if (killed &&
            (counting->requests.size() < 2 || (replacementRefused && counting->failures.isEmpty())))
            return;
        if (replacementRefused)
            login(kUserPassword);
        holder.release();
    };
    window.proceed();

    QVERIFY(heldSeen);
    QVERIFY(holder.released());
    QCOMPARE(counting->requests, requests);
    QCOMPARE(counting->failures, replacementRefused ? QList<int>{1045} : QList<int>());
    QStringList engines;
    for (const QString& table : tables)
        engines << (refused.contains(table) ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB"));
    QCOMPARE(enginesOf(*admin_, tables), engines);
    QCOMPARE(window.ui.beeps, refused.size());
    const QMap<QString, QString> named = summarised(window.lastMessage());
    QCOMPARE(named.keys(), refused);
    // After the killed statement, the rows refused for want of a session.
    for (const QString& table : refused.mid(1))
        QVERIFY2(named.value(table).startsWith(QStringLiteral("Error 1045: ")),
                 qPrintable(named.value(table)));
    if (refused.isEmpty())
        QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

void TstRunSessions::stopWithSeveralRunning_data() {
    QTest::addColumn<int>("sessions");
    QTest::addColumn<int>("answer");
    // The close request comes at the first DoEvents that finds them held, or at the second: with
    // one session the first is mostly the row's own, after its statement went out before the
    // row's steps, and the second is surely one of the wait's.
    QTest::addColumn<int>("sighting");
    QTest::newRow("3, Sí: the running ones finish, no other starts")
        << 3 << int(kovra::MsgBoxResult::Yes) << 1;
    QTest::newRow("3, No: the run goes on") << 3 << int(kovra::MsgBoxResult::No) << 1;
    QTest::newRow("1, Sí at the row: the table sent finishes, no other starts")
        << 1 << int(kovra::MsgBoxResult::Yes) << 1;
    QTest::newRow("1, Sí while it waits: it finishes, no other starts")
        << 1 << int(kovra::MsgBoxResult::Yes) << 2;
    QTest::newRow("1, No: the run goes on") << 1 << int(kovra::MsgBoxResult::No) << 1;
}

// A close request while the statements wait (three at once, or with one session the second,
// held): the question speaks of the tables in progress, and "Sí" lets them finish and sends no
// other.
void TstRunSessions::stopWithSeveralRunning() {
    QFETCH(int, sessions);
    QFETCH(int, answer);
    QFETCH(int, sighting);
    QVERIFY(admin_);
    QStringList tables;
    for (int i = 1; i <= 5; ++i) {
        tables << kUno + QStringLiteral(".t%1").arg(i);
        createTable(*admin_, kUno, QStringLiteral("t%1").arg(i));
    }
    const int converted = sessions == 1 ? 2 : sessions;
    Holder holder(params_, tables.mid(converted - sessions, sessions));

    RunWindow window(bases(), nullptr, sessions);
    window.fill(gridOf(tables));
    // Long tables: as many at work as the sessions allow.
    giveSizes(window);
    window.selectDirection(1);
    window.ui.answers = {kovra::MsgBoxResult::Yes, answer};
    bool asked = false;
    int sightings = 0;
    window.ui.onDoEvents = [&] {
        if (!asked && altersWaiting(*admin_) == sessions && ++sightings == sighting) {
            asked = true;
            window.form->close();
        } else if (asked && !holder.released()) {
            holder.release();
        }
    };
    bool ended = false;
    try {
        window.form->cmdProceder_Click();
    } catch (const velmora::ProgramEnded& end) {
        ended = true;
        QCOMPARE(end.exitCode, 0);
    }

    QVERIFY(asked);
    QVERIFY(holder.released());
    QCOMPARE(window.ui.messages.size(), std::size_t(3));
    QCOMPARE(window.ui.messages[1].prompt,
             sessions > 1
                 ? QStringLiteral("¿Detener la conversión al terminar las tablas en curso?")
                 : QStringLiteral("¿Detener la conversión al terminar la tabla actual?"));
    QCOMPARE(window.ui.beeps, 0);
    const bool stopped = answer == kovra::MsgBoxResult::Yes;
    QStringList details;
    QStringList engines;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        const bool left = stopped && i >= converted;
        details << tables[i] +
                       (left ? QStringLiteral(": sin procesar") : QStringLiteral(": cambiada"));
        engines << (left ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB"));
    }
    QCOMPARE(window.lastMessage().details.split(QLatin1Char('\n')), details);
    QCOMPARE(enginesOf(*admin_, tables), engines);
    QCOMPARE(ended, stopped);
    QCOMPARE(window.lastMessage().prompt,
             stopped ? QStringLiteral("Proceso terminado\r\nSe detuvo a petición: quedaron %1 "
                                      "tablas marcadas sin procesar")
                           .arg(tables.size() - converted)
                     : QStringLiteral("Proceso terminado"));
}

void TstRunSessions::sameResultAsOneSession_data() {
    QTest::addColumn<int>("option");
    // Long tables: sessions opened without measuring; else as many as raise the rate.
    QTest::addColumn<bool>("longTables");
    QTest::newRow("InnoDB a MyISAM, long tables") << 0 << true;
    QTest::newRow("MyISAM a InnoDB, long tables") << 1 << true;
    QTest::newRow("InnoDB a MyISAM, no catalogue") << 0 << false;
    QTest::newRow("MyISAM a InnoDB, no catalogue") << 1 << false;
}

// One fixture of every kind of table, converted with one session and again, afresh, with up to
// four: the same engines, definitions and contents, the same closing message and details.
void TstRunSessions::sameResultAsOneSession() {
    QFETCH(int, option);
    QFETCH(bool, longTables);
    QVERIFY(admin_);
    const QString engine = option == 0 ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM");

    auto makeFixture = [&] {
        dropFixture(*admin_, QStringLiteral("velmora\\_ses\\_"), {kLimited, kSolo});
        for (const QString& database : {kUno, kDos, kTres})
            admin_->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4")
                             .arg(quoteIdentifier(database)));
        for (const QString& database : {kUno, kDos, kTres})
            for (int i = 1; i <= 4; ++i) {
                const QString table = QStringLiteral("t%1").arg(i);
                admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT AUTO_INCREMENT PRIMARY KEY, "
                                            "nombre VARCHAR(40), importe DECIMAL(10,2), KEY "
                                            "(nombre)) ENGINE=%2")
                                 .arg(qualified(database, table), engine));
                admin_->exec(QStringLiteral("INSERT INTO %1 (nombre, importe) SELECT "
                                            "CONCAT('fila ', seq), seq * 1.5 FROM %2.seq_1_to_%3")
                                 .arg(qualified(database, table), quoteIdentifier(database))
                                 .arg(50 * i));
            }
        // Joined by a foreign key (refused towards MyISAM, both of them).
        admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY) ENGINE=InnoDB")
                         .arg(qualified(kDos, QStringLiteral("padre"))));
        admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, padre INT, FOREIGN KEY "
                                    "(padre) REFERENCES %2 (id)) ENGINE=InnoDB")
                         .arg(qualified(kDos, QStringLiteral("hijo")),
                              qualified(kDos, QStringLiteral("padre"))));
        // A key that MyISAM cuts to a prefix, with a note.
        admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, v VARCHAR(300), KEY v "
                                    "(v)) ENGINE=%2")
                         .arg(qualified(kTres, QStringLiteral("larga")), engine));
        // Too wide for an InnoDB row.
        QStringList wide;
        for (int i = 0; i < 40; ++i)
            wide << QStringLiteral("c%1 CHAR(255)").arg(i);
        admin_->exec(QStringLiteral("CREATE TABLE %1 (%2) ENGINE=MyISAM CHARACTER SET latin1")
                         .arg(qualified(kUno, QStringLiteral("ancha")), wide.join(',')));
        // Members of one MERGE table.
        for (const QString& member : {QStringLiteral("m1"), QStringLiteral("m2")}) {
            admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT NOT NULL, KEY (id)) ENGINE=MyISAM")
                             .arg(qualified(kTres, member)));
            admin_->exec(QStringLiteral("INSERT INTO %1 SELECT seq FROM %2.seq_1_to_20")
                             .arg(qualified(kTres, member), quoteIdentifier(kTres)));
        }
        admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT NOT NULL, KEY (id)) ENGINE=MERGE "
                                    "UNION=(%2, %3)")
                         .arg(qualified(kTres, QStringLiteral("todas")),
                              qualified(kTres, QStringLiteral("m1")),
                              qualified(kTres, QStringLiteral("m2"))));
    };
    // Every table of the fixture: its engine, definition and checksum.
    auto snapshot = [&] {
        QStringList state;
        const auto tables = admin_->query(
            QStringLiteral("SELECT table_schema, table_name FROM information_schema.tables WHERE "
                           "table_schema LIKE 'velmora\\_ses\\_%' ORDER BY 1, 2"));
        for (const QStringList& table : tables) {
            const QString name = qualified(table.value(0), table.value(1));
            state << name + QLatin1Char(' ') + admin_->engineOf(table.value(0), table.value(1));
            // A MERGE table whose members left MyISAM cannot be opened any more.
            for (const QString& statement :
                 {QStringLiteral("SHOW CREATE TABLE "), QStringLiteral("CHECKSUM TABLE ")}) {
                try {
                    state << admin_->query(statement + name).value(0).value(1);
                } catch (const std::runtime_error& error) {
                    state << QString::fromUtf8(error.what());
                }
            }
        }
        return state;
    };
    struct Result {
        QStringList before;
        QStringList state;
        QString prompt;
        QString details;
        int beeps;
        QStringList requests;
    };
    auto convert = [&](int sessions) {
        makeFixture();
        const QStringList before = snapshot();
        QList<GridRow> grid;
        const auto listed = admin_->query(
            QStringLiteral("SELECT table_schema, table_name FROM information_schema.tables WHERE "
                           "table_schema LIKE 'velmora\\_ses\\_%' AND engine = '%1' ORDER BY 1, 2")
                .arg(engine));
        for (const QStringList& table : listed)
            grid << GridRow{table.value(0), table.value(1)};
        auto counting = std::make_shared<CountingBases>(bases());
        RunWindow window(counting, nullptr, sessions);
        window.fill(grid);
        if (longTables)
            giveSizes(window);
        window.selectDirection(option);
        window.proceed();
        return Result{before,
                      snapshot(),
                      window.lastMessage().prompt,
                      window.lastMessage().details,
                      window.ui.beeps,
                      counting->requests};
    };

    const Result one = convert(1);
    const Result four = convert(4);
    QCOMPARE(four.state, one.state);
    QCOMPARE(four.prompt, one.prompt);
    QCOMPARE(four.details, one.details);
    QCOMPARE(four.beeps, one.beeps);
    QCOMPARE(one.requests, QStringList{kWaited});
    // Four at most, the first waited for and the others asked for while statements ran; the
    // second long table surely asks for one.
    QVERIFY2(four.requests.size() <= 4 && four.requests.value(0) == kWaited &&
                 four.requests.mid(1) == QStringList(four.requests.size() - 1, kAhead) &&
                 (!longTables || four.requests.size() > 1),
             qPrintable(four.requests.join(QLatin1Char(','))));
    // Not a run that did nothing twice: every kind of outcome is there.
    QVERIFY(one.state != one.before);
    QVERIFY2(one.details.contains(QStringLiteral(": cambiada\n")), qPrintable(one.details));
    QVERIFY2(one.details.contains(QStringLiteral(": rechazada: Error ")), qPrintable(one.details));
    if (option == 0)
        QVERIFY2(one.details.contains(QStringLiteral("larga: cambiada con avisos: Nota 1071")),
                 qPrintable(one.details));
}

QTEST_MAIN(TstRunSessions)
#include "tst_run_sessions.moc"
