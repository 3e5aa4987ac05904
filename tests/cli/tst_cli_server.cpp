// velmora-convertir against the real server, run as an administrator runs it: which tables its
// patterns take, the verdicts it prints beside the window's, its exit codes and its report.
#include "CliInstallation.h"
#include "CsvReader.h"
#include "ListingWindow.h"
#include "TestServer.h"
#include "VerdictFixture.h"
#include "run/RunPlan.h"
#include "support/MariaBasesDD.h"
#include "widgets/BarDeControles.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using cli_tests::CliInstallation;
using cli_tests::Finished;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

namespace {

// This name is also how the next two begin, so taking it as a prefix instead of exactly would
// bring in their tables and fail the selection rows.
const QString kSelection = QStringLiteral("velmora_cli");
const QString kAccented = QStringLiteral("velmora_cli_ñandú");
const QString kExits = QStringLiteral("velmora_cli_salida");

// Drops the database and builds it again, so that nothing an earlier row converted is left. The
// statements run in the order given: a table that a foreign key refers to must come before the one
// that refers to it.
void recreate(AdminSession& admin, const QString& database, const QStringList& statements) {
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(database));
    admin.exec(
        QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(quoteIdentifier(database)));
    // Each statement is copied because replace changes it in place. Every %D becomes the quoted
    // name, also where one statement has several, as a foreign key within the database does.
    for (QString statement : statements)
        admin.exec(statement.replace(QStringLiteral("%D"), quoteIdentifier(database)));
}

// The CSV of --comprobar, keyed "base.tabla".
QMap<QString, QStringList> checkRows(const QString& csv) {
    // An unreadable or empty text gives an empty map, which a comparison with expected tables then
    // shows. The map keeps its keys in order, so the order the program lists the tables in does
    // not matter to the tests.
    QMap<QString, QStringList> rows;
    const std::optional<std::vector<QStringList>> records = testing_support::ReadCsv(csv);
    if (!records || records->empty())
        return rows;
    // Record 0 is the header.
    for (std::size_t i = 1; i < records->size(); ++i)
        rows.insert((*records)[i].value(0) + QLatin1Char('.') + (*records)[i].value(1),
                    (*records)[i]);
    return rows;
}

// A port of 127.0.0.1 that was free a moment ago: nothing of ours listens there.
int freePort() {
    // The address is left with port 0, which makes bind pick a free one; getsockname then writes
    // the number picked back into address. The conditions run in order, so bind is not called with
    // a descriptor that failed to open.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    // The port is held in network byte order and is turned into the machine's own.
    return ntohs(address.sin_port);
}

// The failure message of most checks: both streams whole, beside the exit code.
QString describe(const Finished& finished) {
    // Both outputs go in with a single call to arg, so a %2 or %3 that the program itself printed
    // is not taken for a place to fill.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(finished.exitCode)
        .arg(finished.out, finished.err);
}

} // namespace

// One administrator session and one installation serve all the tests, so the reports of every run
// land in the same data folder. Each test that reads tables prepares its own first, and none
// relies on what another left. Only connectionRefused makes installations of its own, because its
// store must hold something wrong.
class TstCliServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void selection_data();
    void selection();
    void verdictsAsTheWindow_data();
    void verdictsAsTheWindow();
    void exitCodes_data();
    void exitCodes();
    void connectionRefused_data();
    void connectionRefused();
    void report();
    void onTerminal_data();
    void onTerminal();

private:
    // Kept after initTestCase for what connects apart from admin_: the window and the second
    // installations.
    std::optional<ServerParams> params_;
    // Null until initTestCase has reached the server, which is why the tests check it before they
    // use it.
    std::unique_ptr<AdminSession> admin_;
    std::unique_ptr<CliInstallation> cli_;
};

void TstCliServer::initTestCase() {
    // The macro declares params under the name it is given; the lines below depend on it.
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
    cli_ = std::make_unique<CliInstallation>(params);
}

void TstCliServer::cleanupTestCase() {
    // No session means that no database was created, so there is nothing to drop.
    if (!admin_)
        return;
    for (const QString& database : {kSelection, kAccented, kExits})
        admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(database));
    verdict_fixture::dropFixture(*admin_);
}

// taken lists the "base.tabla" keys expected, in any order. An empty list means that the pattern
// must find nothing and that the program must say so.
void TstCliServer::selection_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("taken");
    const QString d = kSelection;
    // Every InnoDB table that selection() creates in this database. Its MyISAM table tm is left
    // out, because the rows convert towards MyISAM.
    const QStringList all{d + ".a",   d + ".a\tb", d + ".axb", d + ".b*c",
                          d + ".bxc", d + ".t1",   d + ".t22", d + ".tábla"};
    QTest::newRow("a database, exactly") << QStringList{"--base=" + d} << all;
    // Only the capital V differs from the database that exists.
    QTest::newRow("a database's case counts") << QStringList{"--base=Velmora_cli"} << QStringList{};
    // The question mark stands for exactly one character: a\tb and axb fit, while a alone is too
    // short.
    QTest::newRow("question takes a tab")
        << QStringList{"--tabla=" + d + ".a?b"} << QStringList{d + ".a\tb", d + ".axb"};
    QTest::newRow("a tab as itself")
        << QStringList{"--tabla=" + d + ".a\tb"} << QStringList{d + ".a\tb"};
    // The star also matches a star in the name, so both tables are taken.
    QTest::newRow("star") << QStringList{"--tabla=" + d + ".b*c"}
                          << QStringList{d + ".b*c", d + ".bxc"};
    // The program receives b\*c, with one backslash, and bxc no longer fits.
    QTest::newRow("escaped star is the name's own")
        << QStringList{"--tabla=" + d + ".b\\*c"} << QStringList{d + ".b*c"};
    QTest::newRow("question takes an accented letter")
        << QStringList{"--tabla=" + d + ".t?bla"} << QStringList{d + ".tábla"};
    QTest::newRow("an accent is not its plain letter")
        << QStringList{"--tabla=" + d + ".tabla"} << QStringList{};
    // t22 and tábla are too long for t?. The name tm would fit, but that table is already MyISAM.
    QTest::newRow("one character is not two")
        << QStringList{"--tabla=" + d + ".t?"} << QStringList{d + ".t1"};
    // From the first database .t* takes away t1, t22 and tábla, and *.a* takes away a, a\tb and
    // axb, which leaves the two b tables. The second exclusion names any database, yet pingüino
    // does not begin with a and stays.
    QTest::newRow("repeated, excluded")
        << QStringList{"--base=" + d, "--base=" + kAccented, "--excluir=" + d + ".t*",
                       "--excluir=*.a*"}
        << QStringList{d + ".b*c", d + ".bxc", kAccented + ".pingüino"};
    // Each question mark takes one accented letter, ñ and ú, however many bytes it has in UTF-8.
    QTest::newRow("an accented database by pattern")
        << QStringList{"--tabla=velmora_cli_?and?.*"} << QStringList{kAccented + ".pingüino"};
}

void TstCliServer::selection() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, taken);
    QVERIFY(admin_);
    QStringList tables;
    for (const QString name : {"a", "a\tb", "axb", "b*c", "bxc", "t1", "t22", "tábla"})
        tables << QStringLiteral("CREATE TABLE %D.%1 (id INT) ENGINE=InnoDB")
                      .arg(quoteIdentifier(name));
    // A MyISAM table is never listed towards MyISAM, whatever the patterns say.
    tables << QStringLiteral("CREATE TABLE %D.tm (id INT) ENGINE=MyISAM");
    // Both databases are there for every row, so a pattern that reaches too far shows up as extra
    // tables.
    recreate(*admin_, kSelection, tables);
    recreate(*admin_, kAccented,
             {QStringLiteral("CREATE TABLE %D.`pingüino` (id INT) ENGINE=InnoDB")});

    const Finished finished =
        cli_->Run(QStringList{"--a-myisam", "--comprobar", "--formato=csv"} + arguments);
    // Finding no table is not an error: the rows that expect none must end with 0 as well.
    QVERIFY2(finished.exitCode == 0, qPrintable(describe(finished)));
    QStringList got = checkRows(finished.out).keys();
    // Both lists are sorted by the same rule before they are compared, since the rows write their
    // tables in reading order.
    got.sort();
    taken.sort();
    QCOMPARE(got, taken);
    if (taken.isEmpty())
        QVERIFY2(finished.err.contains(QStringLiteral("Ninguna tabla")), qPrintable(finished.err));
    // A check sends no ALTER to a table of the fixture.
    QCOMPARE(admin_->engineOf(kSelection, QStringLiteral("a")), QStringLiteral("InnoDB"));
}

// option is the index of the window's radio button and direction the command's option for the same
// conversion; the two must be kept in step.
void TstCliServer::verdictsAsTheWindow_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("direction");
    QTest::newRow("InnoDB a MyISAM") << 0 << "--a-myisam";
    QTest::newRow("MyISAM a InnoDB") << 1 << "--a-innodb";
}

// The window's verdict pass and the command's, over the same fixture: the same forecast and the
// same reasons for every table, in CSV and in JSON, and the exit code that says whether one will
// be refused.
void TstCliServer::verdictsAsTheWindow() {
    QFETCH(int, option);
    QFETCH(QString, direction);
    QVERIFY(admin_);
    verdict_fixture::createFixture(*admin_);

    // The window runs inside the test's process, against the same server and fixture as the
    // command.
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, *params_);
    listing_tests::ListingWindow w(bases);
    w.factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                       [] { return std::make_shared<kovra::BarDeControles>(); });
    bases->AbrirBdD(w.form->cnConexion);
    w.form->optTipo[option]->setChecked(true);
    // setChecked does not emit clicked, so the handler is called directly with the option's index.
    w.form->optTipo_Click(static_cast<std::int16_t>(option));
    // The verdicts come in while the event loop runs, which this wait keeps going; the plan is
    // read only after none is pending.
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);
    const velmora::RunPlan& plan = w.form->Plan();
    QVERIFY(plan.VerdictsKnown());
    QMap<QString, QStringList> window;
    bool refusal = false;
    // The window's plan may hold tables of other databases. Only those whose database begins with
    // kMain are kept, the same ones that --base takes below with its star.
    for (std::int32_t i = 0; i < plan.Size(); ++i) {
        if (!plan.Database(i).startsWith(verdict_fixture::kMain))
            continue;
        const kovra::Verdict verdict = plan.VerdictOf(i);
        // One forecast refusal among the kept tables is enough for the command to have to end with
        // 1.
        refusal = refusal || verdict.forecast == kovra::Forecast::Refuses;
        // The reasons are joined just as the command writes them in one field, so the texts can be
        // compared whole.
        window.insert(
            plan.Database(i) + QLatin1Char('.') + plan.Table(i),
            {kovra::ForecastWord(verdict.forecast), verdict.reasons.join(QStringLiteral(" | "))});
    }
    // Guards against a fixture that was not listed: two empty maps would be equal and the test
    // would prove nothing.
    QVERIFY(window.size() >= 5);

    const QStringList arguments{direction, "--comprobar", "--base=" + verdict_fixture::kMain + "*"};
    const Finished csv = cli_->Run(arguments + QStringList{"--formato=csv"});
    QVERIFY2(csv.exitCode == (refusal ? 1 : 0), qPrintable(describe(csv)));
    const QMap<QString, QStringList> rows = checkRows(csv.out);
    // Both are maps ordered by key, so this compares the sets of tables; a table missing on either
    // side fails here, before the rows are looked at.
    QCOMPARE(rows.keys(), window.keys());
    for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
        // previsto, motivo_previsto
        QCOMPARE(row.value().value(5), window.value(row.key()).value(0));
        QCOMPARE(row.value().value(6), window.value(row.key()).value(1));
    }

    // The same check once more in the other format. Its exit code must not depend on how the
    // result is printed.
    const Finished json = cli_->Run(arguments + QStringList{"--formato=json"});
    QCOMPARE(json.exitCode, csv.exitCode);
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    // One object for each CSV row, so a table left out of the JSON cannot go unnoticed in the
    // loop.
    QCOMPARE(array.size(), rows.size());
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        // The same "base.tabla" form that keys the window's map.
        const QString key =
            object.value("base").toString() + QLatin1Char('.') + object.value("tabla").toString();
        QCOMPARE(object.value("previsto").toString(), window.value(key).value(0));
        QCOMPARE(object.value("motivo_previsto").toString(), window.value(key).value(1));
    }
}

// said is looked for in the standard error, and an empty one asks for nothing. The rows with exit
// code 2 are command lines turned down before any table is touched, which engines confirms.
void TstCliServer::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // "tabla=Engine" of the fixture afterwards.
    QTest::addColumn<QStringList>("engines");
    const QString d = kExits;
    const QStringList untouched{"sola=InnoDB", "padre=InnoDB"};
    QTest::newRow("no direction") << QStringList{"--si"} << 2 << "--a-innodb" << untouched;
    QTest::newRow("both directions")
        << QStringList{"--a-innodb", "--a-myisam"} << 2 << "se excluyen" << untouched;
    QTest::newRow("unknown option")
        << QStringList{"--a-myisam", "--password=x"} << 2 << "desconocida" << untouched;
    QTest::newRow("sessions beyond 16")
        << QStringList{"--a-myisam", "--sesiones=17"} << 2 << "--sesiones" << untouched;
    // Two sessions would be within the limit; it is the sign that is refused.
    QTest::newRow("sessions not digits")
        << QStringList{"--a-myisam", "--sesiones=+2"} << 2 << "--sesiones" << untouched;
    QTest::newRow("format without a check")
        << QStringList{"--a-myisam", "--formato=csv"} << 2 << "--comprobar" << untouched;
    QTest::newRow("table without its database")
        << QStringList{"--a-myisam", "--tabla=sola"} << 2 << "BASE.TABLA" << untouched;
    // Run gives the program a null standard input, so nobody could answer its question. Without
    // --si it must refuse instead of converting or waiting.
    QTest::newRow("no terminal and no --si")
        << QStringList{"--a-myisam", "--tabla=" + d + ".sola"} << 2 << "--si" << untouched;
    QTest::newRow("check, nothing refused")
        << QStringList{"--a-myisam", "--comprobar", "--tabla=" + d + ".sola"} << 0 << ""
        << untouched;
    // The whole database takes in padre, which hija refers to with a foreign key. Refusals are
    // foreseen and the exit code is 1, although a check changes nothing.
    QTest::newRow("check, a refusal foreseen")
        << QStringList{"--a-myisam", "--comprobar", "--base=" + d} << 1 << "" << untouched;
    // Only sola matches, hence "1 de 1"; padre must keep its engine.
    QTest::newRow("every marked table converted")
        << QStringList{"--a-myisam", "--si", "--tabla=" + d + ".sola"} << 0
        << "tabla 1 de 1: " + d + ".sola: cambiada" << QStringList{"sola=MyISAM", "padre=InnoDB"};
    // 1217 is the server's error for a parent row that a foreign key still refers to. The refusal
    // makes the exit code 1 but does not stop the other session: sola is converted all the same.
    // What becomes of hija is not checked.
    QTest::newRow("one refused, the others converted")
        << QStringList{"--a-myisam", "--si", "--sesiones=2", "--base=" + d} << 1
        << d + ".padre: rechazada: Error 1217" << QStringList{"sola=MyISAM", "padre=InnoDB"};
}

void TstCliServer::exitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QStringList, engines);
    QVERIFY(admin_);
    // Built again for every row, because some rows convert sola. padre comes before hija, whose
    // foreign key names it.
    recreate(*admin_, kExits,
             {"CREATE TABLE %D.sola (id INT PRIMARY KEY) ENGINE=InnoDB",
              "CREATE TABLE %D.padre (id INT PRIMARY KEY) ENGINE=InnoDB",
              "CREATE TABLE %D.hija (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) REFERENCES "
              "%D.padre (id)) ENGINE=InnoDB"});
    const Finished finished = cli_->Run(arguments);
    QVERIFY2(finished.exitCode == exitCode, qPrintable(describe(finished)));
    QVERIFY2(finished.err.contains(said), qPrintable(describe(finished)));
    // "sola=MyISAM" is split into the table and the engine that the server must report for it.
    for (const QString& engine : engines) {
        const QStringList parts = engine.split(QLatin1Char('='));
        QCOMPARE(admin_->engineOf(kExits, parts[0]), parts[1]);
    }
}

// Each row makes one thing wrong in the store and leaves the rest as the test server has it.
void TstCliServer::connectionRefused_data() {
    QTest::addColumn<bool>("wrongPassword");
    QTest::newRow("login refused") << true;
    QTest::newRow("nobody at the port") << false;
}

void TstCliServer::connectionRefused() {
    QFETCH(bool, wrongPassword);
    QVERIFY(params_);
    // Zero makes CliInstallation keep the real port, as the null password below makes it keep the
    // real password.
    const int port = wrongPassword ? 0 : freePort();
    const CliInstallation other(*params_,
                                wrongPassword ? QStringLiteral("no es la clave") : QString(), port);
    const Finished finished = other.Run({"--a-myisam", "--comprobar"});
    // Both failures share the exit code 3. Nothing may reach the standard output, where a script
    // expects the result, and the reason goes to the standard error.
    QVERIFY2(finished.exitCode == 3, qPrintable(describe(finished)));
    QVERIFY2(finished.out.isEmpty(), qPrintable(describe(finished)));
    QVERIFY2(!finished.err.isEmpty(), qPrintable(describe(finished)));
}

// The run's report, where --informe puts it and where it goes by default, as the window writes
// it; an existing file is never touched, and a report that cannot be written fails nothing.
void TstCliServer::report() {
    QVERIFY(admin_);
    // Two tables, one with a tab in its name, which the report must keep as it is.
    recreate(*admin_, kExits,
             {"CREATE TABLE %D.sola (id INT PRIMARY KEY) ENGINE=InnoDB",
              "CREATE TABLE %D.`con\ttab` (id INT PRIMARY KEY) ENGINE=InnoDB"});
    // The child process starts in Folder(), while the program itself lies in its subfolder
    // programa, so a name resolved against the program's folder would not be found here.
    const QString chosen = QDir(cli_->Folder()).filePath(QStringLiteral("informe elegido.csv"));
    // Named relative to where the command was started, not to the program's folder.
    const Finished there =
        cli_->Run({"--a-myisam", "--si", "--base=" + kExits, "--informe=informe elegido.csv"});
    QVERIFY2(there.exitCode == 0, qPrintable(describe(there)));
    QVERIFY2(there.err.contains(QStringLiteral("Informe: ") + chosen), qPrintable(there.err));
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The report starts with the UTF-8 byte order mark, three bytes that are skipped before the
    // text is parsed.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // The word struct is needed, because stat is also the name of the function called below.
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(chosen).constData(), &status), 0);
    // Only the owner may read or write the report. The mask drops the bits that give the file's
    // type.
    QCOMPARE(status.st_mode & 0777, 0600u);
    const auto records = testing_support::ReadCsv(QString::fromUtf8(bytes.mid(3)));
    QVERIFY(records);
    // The header and one record for each of the two tables.
    QCOMPARE(records->size(), std::size_t{3});
    QCOMPARE(records->at(0).value(0), QStringLiteral("base"));
    QCOMPARE(records->at(1).mid(0, 5), (QStringList{kExits, "con\ttab", "InnoDB", "MyISAM", "sí"}));
    QCOMPARE(records->at(1).value(7), QStringLiteral("cambiada"));
    QCOMPARE(records->at(2).value(1), QStringLiteral("sola"));
    QCOMPARE(records->at(2).value(7), QStringLiteral("cambiada"));

    // Back the other way, into the same file: refused, the run goes on and says why.
    const Finished taken =
        cli_->Run({"--a-innodb", "--si", "--base=" + kExits, "--informe=" + chosen});
    // Both tables were converted, so the exit code stays 0 even though the report could not be
    // written.
    QVERIFY2(taken.exitCode == 0, qPrintable(describe(taken)));
    QVERIFY2(taken.err.contains(QStringLiteral("No pudo escribirse el informe")),
             qPrintable(taken.err));
    // The file is still open with its position at the end of the first reading, so it goes back to
    // the start to be read again.
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), bytes);
    // Shows that the conversion did take place and was not given up with the report.
    QCOMPARE(admin_->engineOf(kExits, QStringLiteral("sola")), QStringLiteral("InnoDB"));

    // By default, in the data folder, named by the time, its path said at the end.
    QDir(cli_->ReportFolder()).removeRecursively();
    const Finished fallback = cli_->Run({"--a-myisam", "--si", "--tabla=" + kExits + ".sola"});
    QVERIFY2(fallback.exitCode == 0, qPrintable(describe(fallback)));
    // The folder was emptied just before the run: earlier runs of this same installation leave
    // their reports in it, and the count below would include them.
    const QStringList made =
        QDir(cli_->ReportFolder()).entryList({QStringLiteral("*.csv")}, QDir::Files);
    QCOMPARE(made.size(), 1);
    // Anchored at both ends, so that a name ending in -en-curso, which the record of an unfinished
    // run has, does not pass.
    QVERIFY(QRegularExpression(QStringLiteral("^informe-\\d{8}-\\d{6}\\.csv$"))
                .match(made[0])
                .hasMatch());
    QVERIFY2(fallback.err.contains(QStringLiteral("Informe: ") +
                                   QDir(cli_->ReportFolder()).filePath(made[0]) +
                                   QLatin1Char('\n')),
             qPrintable(fallback.err));
}

// typed goes in as if from the keyboard. shown is looked for in the standard output, which on a
// terminal also carries what the program writes to its standard error.
void TstCliServer::onTerminal_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("engine"); // of con<tab>tab afterwards
    const QStringList convert{"--a-myisam", "--base=" + kExits};
    QTest::newRow("yes") << convert << QByteArray("s\n") << 0 << "¿Continuar? [s/N]"
                         << "MyISAM";
    // The capital letter and the accent must both be accepted, the accent arriving as two bytes of
    // UTF-8.
    QTest::newRow("yes, accented") << convert << QByteArray("Sí\n") << 0 << "Se cambió 1 tabla"
                                   << "MyISAM";
    // Declining ends with 1, not 0, and leaves the table as it was.
    QTest::newRow("no") << convert << QByteArray("n\n") << 1 << "¿Continuar? [s/N]"
                        << "InnoDB";
    QTest::newRow("Enter alone is no") << convert << QByteArray("\n") << 1 << "[s/N]"
                                       << "InnoDB";
    // Nothing is typed, so a question asked here would get no answer and the conversion would not
    // be done.
    QTest::newRow("--si asks nothing")
        << convert + QStringList{"--si"} << QByteArray() << 0 << "Se cambió 1 tabla"
        << "MyISAM";
    // A readable table, the tab spelt out as the window shows it.
    QTest::newRow("check as a table")
        << QStringList{"--a-myisam", "--comprobar", "--base=" + kExits} << QByteArray() << 0
        << "tabla           previsto  motivo"
        << "InnoDB";
    // Spelt out, the name is 14 characters long. That sets the column's width in the row before:
    // "tabla" is followed by 11 spaces, which fill those 14 and the gap of 2.
    QTest::newRow("check's tab spelt out")
        << QStringList{"--a-myisam", "--comprobar", "--base=" + kExits} << QByteArray() << 0
        << "con<U+0009>tab"
        << "InnoDB";
}

// On a terminal the command asks before it converts, and only a yes goes on.
void TstCliServer::onTerminal() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, typed);
    QFETCH(int, exitCode);
    QFETCH(QString, shown);
    QFETCH(QString, engine);
    QVERIFY(admin_);
    // A single table, converted in some rows and so built again for each; the "1 tabla" expected
    // above depends on there being no other.
    recreate(*admin_, kExits, {"CREATE TABLE %D.`con\ttab` (id INT PRIMARY KEY) ENGINE=InnoDB"});
    const Finished finished = cli_->RunOnTerminal(arguments, typed);
    QVERIFY2(finished.exitCode == exitCode, qPrintable(describe(finished)));
    QVERIFY2(finished.out.contains(shown), qPrintable(describe(finished)));
    // The server is asked with the real tab: the spelt-out form is only for the screen.
    QCOMPARE(admin_->engineOf(kExits, QStringLiteral("con\ttab")), engine);
}

// verdictsAsTheWindow builds widgets, so the test needs the full application and not the one
// without a GUI.
QTEST_MAIN(TstCliServer)
#include "tst_cli_server.moc"
