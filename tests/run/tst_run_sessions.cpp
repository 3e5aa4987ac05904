// A run with several sessions against the real server: the statements really overlap, at most as
// many as the sessions and in grid order; a refusal, a failed connection request or a killed
// session among them changes only its own rows; a stop lets every running statement finish and
// starts no other; and the server ends up exactly as after a run with one session. The next
// database's session, asked for ahead, changes nothing but when it is asked for.
#include "ConnectionGate.h"
#include "RunServerFixture.h"
#include "RunWindow.h"
#include "TestServer.h"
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

// "db.table" for each entry.
QList<GridRow> gridOf(const QStringList& tables) {
    QList<GridRow> rows;
    for (const QString& table : tables)
        rows << GridRow{table.section(QLatin1Char('.'), 0, 0), table.section(QLatin1Char('.'), 1)};
    return rows;
}

// The engine changes that the server is running for the fixture's databases, as "db.table".
QStringList altersOnServer(AdminSession& admin) {
    QStringList tables;
    const auto rows = admin.query(
        QStringLiteral("SELECT db, info FROM information_schema.processlist WHERE info LIKE "
                       "'ALTER TABLE%' AND db LIKE 'velmora\\_ses\\_%'"));
    for (const QStringList& row : rows)
        tables << row.value(0) + QLatin1Char('.') + row.value(1).section(QLatin1Char('`'), 1, 1);
    tables.sort();
    return tables;
}

// Those of them held by another session's lock.
int altersWaiting(AdminSession& admin) {
    return admin
        .query(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE "
                              "'ALTER TABLE%' AND db LIKE 'velmora\\_ses\\_%' AND state = "
                              "'Waiting for table metadata lock'"))
        .value(0)
        .value(0)
        .toInt();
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

// Every connection request of the run, and the error number of each one that failed.
class CountingBases : public kovra::BasesDD {
public:
    explicit CountingBases(std::shared_ptr<kovra::MariaBasesDD> inner) : inner_(std::move(inner)) {}
    void AbrirBdD(kovra::ConnectionRef& cn) override {
        inner_->SetWait(wait_);
        inner_->AbrirBdD(cn);
    }
    void AbrirBdD(kovra::ConnectionRef& cn, QString& database) override {
        requests << database;
        inner_->SetWait(wait_);
        try {
            inner_->AbrirBdD(cn, database);
        } catch (const kovra::ComError& error) {
            failures << error.NativeCode();
            throw;
        }
    }
    void AbrirTabla(kovra::RecordsetRef& rs, kovra::ConnectionRef& cn, const QString& source,
                    const QString& fields) override {
        inner_->AbrirTabla(rs, cn, source, fields);
    }
    std::unique_ptr<kovra::PendingRequest> StartRequest(const QString& database) override {
        requests << database;
        inner_->SetWait(wait_);
        return std::make_unique<CountedRequest>(inner_->StartRequest(database), failures,
                                                settledInLoop);
    }

    QStringList requests;
    QList<int> failures;
    // Of the requests driven by the run's loop, those that came back.
    int settledInLoop = 0;

private:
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
    void failedRequestAmongThem_data();
    void failedRequestAmongThem();
    void secondSessionRefusedRowWaits();
    void furtherRequestHoldsNothingUp();
    void killedSessionAmongThem();
    void nextDatabaseAskedAhead_data();
    void nextDatabaseAskedAhead();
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
    QTest::addColumn<QStringList>("tables"); // in grid order, every one held

    QTest::newRow("two sessions, one database")
        << 2 << QStringList{kUno + ".t1", kUno + ".t2", kUno + ".t3"};
    QTest::newRow("four sessions, three databases")
        << 4 << QStringList{kUno + ".t1",  kDos + ".t1", kDos + ".t2",
                            kTres + ".t1", kUno + ".t2", kTres + ".t2"};
    QTest::newRow("three sessions, three tables")
        << 3 << QStringList{kUno + ".t1", kDos + ".t1", kUno + ".t2"};
}

// Every table is held by another session: the run starts as many statements as it has sessions,
// the first ones in grid order, and no more until the tables are released.
void TstRunSessions::statementsOverlap() {
    QFETCH(int, sessions);
    QFETCH(QStringList, tables);
    QVERIFY(admin_);
    for (const QString& table : tables)
        createTable(*admin_, table.section(QLatin1Char('.'), 0, 0),
                    table.section(QLatin1Char('.'), 1));
    Holder holder(params_, tables);

    RunWindow window(bases(), nullptr, sessions);
    window.fill(gridOf(tables));
    window.selectDirection(1);
    QStringList first = tables.mid(0, sessions);
    first.sort();
    int mostAtOnce = 0;
    int turnsWhileHeld = 0;
    QStringList seen;
    QString label;
    window.ui.onDoEvents = [&] {
        const QStringList running = altersOnServer(*admin_);
        mostAtOnce = std::max(mostAtOnce, int(running.size()));
        if (holder.released() || altersWaiting(*admin_) < sessions)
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
    QCOMPARE(seen, first);
    QCOMPARE(mostAtOnce, sessions);
    QVERIFY2(label.startsWith(QStringLiteral("%1 en curso, ").arg(sessions)), qPrintable(label));
    QCOMPARE(enginesOf(*admin_, tables), QStringList(tables.size(), QStringLiteral("InnoDB")));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// The status line counts the tables in progress and names the last one started; the time and
// progress it shows are those of the one that has run longest, until that one ends.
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
    window.selectDirection(1);
    // The first line: the count and the last row started; the second: the longest one's time.
    const QString caption = QStringLiteral("tabla 3 de 3: ") + kUno + QStringLiteral(".t3\r\n");
    const QRegularExpression whileAll(QStringLiteral("^3 en curso, ") +
                                      QRegularExpression::escape(caption + kUno) +
                                      QStringLiteral("\\.t1: \\d+:\\d\\d"));
    const QRegularExpression afterFirst(QStringLiteral("^2 en curso, ") +
                                        QRegularExpression::escape(caption + kUno) +
                                        QStringLiteral("\\.t2: \\d+:\\d\\d"));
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
    window.selectDirection(1);
    bool refusedWhileHeld = false;
    window.ui.onDoEvents = [&] {
        if (holder.released() || window.ui.beeps == 0 ||
            admin_->engineOf(kDos, QStringLiteral("chica")) != QStringLiteral("InnoDB"))
            return;
        // A statement that has just ended lingers a moment in the process list: the held one
        // alone must be left there by a later turn, while it is still held.
        if (altersOnServer(*admin_) != QStringList{kUno + ".grande"})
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

void TstRunSessions::failedRequestAmongThem_data() {
    QTest::addColumn<bool>("databaseExists");
    QTest::addColumn<bool>("limitedUser");
    QTest::addColumn<QString>("message");
    QTest::newRow("database missing") << false << false << "Unknown database";
    QTest::newRow("no rights on the database") << true << true << "Access denied";
}

// The request for a database fails while a table of another one is held, in the place of another
// database's idle session: that database's rows are refused, none sent over the session it
// replaced or any other, and the rows after them go on meanwhile.
void TstRunSessions::failedRequestAmongThem() {
    QFETCH(bool, databaseExists);
    QFETCH(bool, limitedUser);
    QFETCH(QString, message);
    QVERIFY(admin_);
    const QString refused = QStringLiteral("velmora_ses_vedada");
    createTable(*admin_, kUno, QStringLiteral("antes"));
    createTable(*admin_, kUno, QStringLiteral("despues"));
    // The database whose session the failed request replaces holds tables of the refused rows
    // too: a statement of those rows that went over its session would convert them.
    for (const QString& name :
         {QStringLiteral("previa"), QStringLiteral("comun"), QStringLiteral("otra")})
        createTable(*admin_, kDos, name);
    if (databaseExists) {
        admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(refused));
        createTable(*admin_, refused, QStringLiteral("comun"));
    }
    admin_->exec(
        QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(kLimited, kUserPassword));
    for (const QString& database : {kUno, kDos})
        admin_->exec(QStringLiteral("GRANT ALL ON %1.* TO '%2'@'%'")
                         .arg(quoteIdentifier(database), kLimited));
    Holder holder(params_, {kUno + ".antes"});

    // Two sessions: the one held, and the one of kDos, idle when the request comes.
    RunWindow window(limitedUser ? bases(kLimited, kUserPassword) : bases(), nullptr, 2);
    window.fill(gridOf({kUno + ".antes", kDos + ".previa", refused + ".comun", refused + ".otra",
                        kUno + ".despues"}));
    window.selectDirection(1);
    bool overlapped = false;
    window.ui.onDoEvents = [&] {
        if (holder.released() || window.ui.beeps < 2 ||
            admin_->engineOf(kUno, QStringLiteral("despues")) != QStringLiteral("InnoDB"))
            return;
        // A statement that has just ended lingers a moment in the process list: the held one
        // alone must be left there by a later turn, while it is still held.
        if (altersOnServer(*admin_) != QStringList{kUno + ".antes"})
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
        QVERIFY2(text.contains(message), qPrintable(text));
}

// A user who may hold one connection only: the request for a second session of the database fails
// while its first one is at work, and the row waits for that one instead of being refused.
void TstRunSessions::secondSessionRefusedRowWaits() {
    QVERIFY(admin_);
    createTable(*admin_, kUno, QStringLiteral("t1"));
    createTable(*admin_, kUno, QStringLiteral("t2"));
    admin_->exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2' WITH "
                                "MAX_USER_CONNECTIONS 1")
                     .arg(kSolo, kUserPassword));
    admin_->exec(QStringLiteral("GRANT ALL ON %1.* TO '%2'@'%'").arg(quoteIdentifier(kUno), kSolo));
    Holder holder(params_, {kUno + ".t1"});

    auto counting = std::make_shared<CountingBases>(bases(kSolo, kUserPassword));
    RunWindow window(counting, nullptr, 2);
    window.fill(gridOf({kUno + ".t1", kUno + ".t2"}));
    window.selectDirection(1);
    window.ui.onDoEvents = [&] {
        if (!holder.released() && !counting->failures.isEmpty())
            holder.release();
    };
    window.proceed();

    QVERIFY(holder.released());
    QCOMPARE(counting->requests, (QStringList{kUno, kUno}));
    QCOMPARE(counting->failures.size(), 1);
    QCOMPARE(enginesOf(*admin_, {kUno + ".t1", kUno + ".t2"}), (QStringList{"InnoDB", "InnoDB"}));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// While the request for a second session of the database is held in flight, its first session
// takes the next rows as soon as it is free: the request holds up no statement, and given up at
// the run's end it refuses nothing.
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
    QCOMPARE(counting->requests, (QStringList{kUno, kUno}));
    QCOMPARE(counting->failures, QList<int>());
    QCOMPARE(enginesOf(*admin_, {kUno + ".t1", kUno + ".t2", kUno + ".t3"}),
             (QStringList{"InnoDB", "InnoDB", "InnoDB"}));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// One of three held statements loses its session to a KILL: that table is refused, the others
// finish, and the next row of the database asks for a new session instead of going over the dead
// one.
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
    window.selectDirection(1);
    bool killed = false;
    bool othersHeld = false;
    window.ui.onDoEvents = [&] {
        if (!killed) {
            if (altersWaiting(*admin_) < 3)
                return;
            const auto victim = admin_->query(
                QStringLiteral("SELECT id FROM information_schema.processlist WHERE db = '%1' AND "
                               "info LIKE 'ALTER TABLE `t2`%'")
                    .arg(kUno));
            admin_->exec(QStringLiteral("KILL CONNECTION %1").arg(victim.value(0).value(0)));
            killed = true;
            return;
        }
        // The rows after it convert while the other two still wait.
        if (holder.released() || enginesOf(*admin_, tables.mid(3)) != QStringList(2, "InnoDB"))
            return;
        // A statement that has just ended lingers a moment in the process list: the held ones
        // alone must be left there by a later turn, while they are still held.
        if (altersOnServer(*admin_) != QStringList{kUno + ".t1", kUno + ".t3"})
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
    QCOMPARE(counting->requests, QStringList(4, kUno));
    QCOMPARE(window.ui.beeps, 1);
    QCOMPARE(summarised(window.lastMessage()).keys(), QStringList{kUno + ".t2"});
}

void TstRunSessions::nextDatabaseAskedAhead_data() {
    QTest::addColumn<bool>("databaseExists");
    QTest::addColumn<bool>("killedMeanwhile");
    QTest::addColumn<QStringList>("requests");
    QTest::newRow("taken at its row") << true << false << QStringList{kUno, kDos};
    QTest::newRow("closed by the server while it waited: asked again")
        << true << true << QStringList{kUno, kDos, kDos};
    QTest::newRow("failed: asked again at its row, which is refused")
        << false << false << QStringList{kUno, kDos, kDos};
}

// One session: while the last table of a database is held, the next database's session is asked
// for and comes back; its row takes it without a request of its own. One that failed, or that the
// server closed while it waited, refuses nothing by itself: the row asks as it would have.
void TstRunSessions::nextDatabaseAskedAhead() {
    QFETCH(bool, databaseExists);
    QFETCH(bool, killedMeanwhile);
    QFETCH(QStringList, requests);
    QVERIFY(admin_);
    createTable(*admin_, kUno, QStringLiteral("t1"));
    createTable(*admin_, kUno, QStringLiteral("t2"));
    if (databaseExists) {
        createTable(*admin_, kDos, QStringLiteral("t1"));
        createTable(*admin_, kDos, QStringLiteral("t2"));
    } else {
        admin_->exec(QStringLiteral("DROP DATABASE ") + quoteIdentifier(kDos));
    }
    Holder holder(params_, {kUno + ".t2"});

    auto counting = std::make_shared<CountingBases>(bases());
    RunWindow window(counting, nullptr, 1);
    window.fill(gridOf({kUno + ".t1", kUno + ".t2", kDos + ".t1", kDos + ".t2"}));
    window.selectDirection(1);
    auto aheadSessions = [&] {
        return admin_->query(QStringLiteral("SELECT id FROM information_schema.processlist WHERE "
                                            "db = '%1'")
                                 .arg(kDos));
    };
    bool cameBackWhileHeld = false;
    QString killed;
    window.ui.onDoEvents = [&] {
        if (holder.released())
            return;
        if (!cameBackWhileHeld) {
            cameBackWhileHeld = counting->settledInLoop == 1 && altersWaiting(*admin_) == 1 &&
                                aheadSessions().size() == (databaseExists ? 1 : 0);
            if (!cameBackWhileHeld)
                return;
            if (killedMeanwhile) {
                killed = aheadSessions().value(0).value(0);
                admin_->exec(QStringLiteral("KILL CONNECTION ") + killed);
                return;
            }
        }
        // A killed session is gone from the list once its server thread has closed it.
        if (!killed.isEmpty() && !aheadSessions().isEmpty())
            return;
        holder.release();
    };
    window.proceed();

    QVERIFY(holder.released());
    QVERIFY(cameBackWhileHeld);
    QCOMPARE(counting->requests, requests);
    QCOMPARE(admin_->engineOf(kUno, QStringLiteral("t1")), QStringLiteral("InnoDB"));
    QCOMPARE(admin_->engineOf(kUno, QStringLiteral("t2")), QStringLiteral("InnoDB"));
    if (databaseExists) {
        QCOMPARE(enginesOf(*admin_, {kDos + ".t1", kDos + ".t2"}),
                 (QStringList{"InnoDB", "InnoDB"}));
        QCOMPARE(counting->failures, QList<int>());
        QCOMPARE(window.ui.beeps, 0);
        QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
    } else {
        QCOMPARE(counting->failures, (QList<int>{1049, 1049}));
        QCOMPARE(window.ui.beeps, 2);
        const QMap<QString, QString> named = summarised(window.lastMessage());
        QCOMPARE(named.keys(), (QStringList{kDos + ".t1", kDos + ".t2"}));
        for (const QString& text : named)
            QVERIFY2(text.contains(QStringLiteral("Unknown database")), qPrintable(text));
    }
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
    QTest::newRow("InnoDB a MyISAM") << 0;
    QTest::newRow("MyISAM a InnoDB") << 1;
}

// One fixture of every kind of table, converted with one session and again, afresh, with four:
// the same engines, definitions and contents, the same closing message and details.
void TstRunSessions::sameResultAsOneSession() {
    QFETCH(int, option);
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
        RunWindow window(bases(), nullptr, sessions);
        window.fill(grid);
        window.selectDirection(option);
        window.proceed();
        return Result{before, snapshot(), window.lastMessage().prompt, window.lastMessage().details,
                      window.ui.beeps};
    };

    const Result one = convert(1);
    const Result four = convert(4);
    QCOMPARE(four.state, one.state);
    QCOMPARE(four.prompt, one.prompt);
    QCOMPARE(four.details, one.details);
    QCOMPARE(four.beeps, one.beeps);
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
