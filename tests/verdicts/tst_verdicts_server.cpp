// The verdicts through the window against the real server: one table of each case, listed, its
// verdict read before any statement, then converted, so that each verdict meets what the server
// did to the table.
#include "CsvReader.h"
#include "ListingWindow.h"
#include "ScopedGlobal.h"
#include "TestServer.h"
#include "VerdictFixture.h"
#include "run/CsvReport.h"
#include "run/RunReport.h"
#include "support/MariaBasesDD.h"
#include "text/VisibleText.h"
#include "ui/LabelText.h"
#include "widgets/BarDeControles.h"
#include "widgets/GridModel.h"

#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#include <stdexcept>

using listing_tests::ListingWindow;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

using namespace verdict_fixture;

namespace {

struct Expected {
    QString database;
    QString table;
    kovra::Forecast forecast;
    int code;
    QString reason; // part of one reason
};

std::shared_ptr<kovra::MariaBasesDD> pointedAt(const ServerParams& params, const QString& user,
                                               const QString& password) {
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params, user, password);
    return bases;
}

// The window over the test server, with the real bar and its own session open, as its load
// leaves it; the account is the test server's unless told.
class ServerWindow : public ListingWindow {
public:
    explicit ServerWindow(const ServerParams& params, const QString& user = QString(),
                          const QString& password = QString())
        : ListingWindow(pointedAt(params, user, password)) {
        factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                         [] { return std::make_shared<kovra::BarDeControles>(); });
        comun.oBases->AbrirBdD(form->cnConexion);
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<Expected>)

class TstVerdictsServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void verdictsMeetTheOutcome_data();
    void verdictsMeetTheOutcome();
    void withoutTemporaryTablesTheCopyIsUnchecked();
    void accountWithFewerConnectionsThanSessions();
    void readOnlyServer_data();
    void readOnlyServer();
    void questionWaitsForTheVerdicts();
    void waitingQuestionCountsWhatIsDone();
    void anotherListingSupersedesTheVerdicts();

private:
    ServerParams params_;
    std::unique_ptr<AdminSession> admin_;
};

void TstVerdictsServer::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
}

void TstVerdictsServer::cleanupTestCase() {
    if (admin_)
        dropFixture(*admin_);
}

void TstVerdictsServer::verdictsMeetTheOutcome_data() {
    using F = kovra::Forecast;
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("globalSqlMode"); // empty: the server's own
    QTest::addColumn<QList<Expected>>("expected");
    QTest::newRow("InnoDB a MyISAM")
        << 0 << QString()
        << QList<Expected>{
               {kMain, "simple", F::Converts, 0, ""},
               {kMain, "padre", F::Refuses, 1217, "la referencia con una clave foránea"},
               {kOther, "hija", F::Refuses, 1217, "tiene una clave foránea"},
               {kMain, "versionada", F::Refuses, 4120, "versionado del sistema"},
               {kMain, "primaria_larga", F::Refuses, 1071, "Error 1071: "},
               {kMain, "unica_larga", F::ConvertsWithWarnings, 0, "USING HASH"},
               {kMain, "clave_larga", F::ConvertsWithWarnings, 1071, "Nota 1071: "},
               {kMain, kOdd, F::ConvertsWithWarnings, 1071, "Nota 1071: "},
               {kMain, "particionada", F::Unchecked, 0, "particionada"},
               // No copy can be made alike, but the catalogue tells.
               {kMain, "periodo", F::Converts, 0, ""},
               {kMain, "cerca", F::Converts, 0, ""},
           };
    const QList<Expected> toInnoDb{
        {kMain, "simple_m", F::Converts, 0, ""},
        {kMain, "ancha", F::Refuses, 1118, "Error 1118: "},
        {kMain, "autoinc", F::Refuses, 1075, "Error 1075: "},
        {kMain, "fija", F::Refuses, 1005, "Error 1005: "},
        {kMain, "comprimida", F::Unchecked, 0, "comprimida"},
        {kMain, "textos", F::Converts, 0, ""},
        {kMain, "indices_fuera", F::Refuses, 1005, "INDEX DIRECTORY"},
        {kMain, "datos_fuera", F::Converts, 0, ""},
        {kMain, "miembro", F::ConvertsWithWarnings, 1168, "tabla MERGE velmora_veredictos.unión"},
        {kOther, "miembro", F::ConvertsWithWarnings, 1168, "tabla MERGE velmora_veredictos.unión"},
    };
    QTest::newRow("MyISAM a InnoDB") << 1 << QString() << toInnoDb;
    // The modes change how SHOW CREATE TABLE prints a MERGE table's members, or whether it does.
    QTest::newRow("MyISAM a InnoDB, sql_mode ANSI") << 1 << "ANSI" << toInnoDb;
    QTest::newRow("MyISAM a InnoDB, sql_mode ANSI_QUOTES") << 1 << "ANSI_QUOTES" << toInnoDb;
    QTest::newRow("MyISAM a InnoDB, sql_mode NO_TABLE_OPTIONS")
        << 1 << "NO_TABLE_OPTIONS" << toInnoDb;
}

void TstVerdictsServer::verdictsMeetTheOutcome() {
    QFETCH(int, option);
    QFETCH(QString, globalSqlMode);
    QFETCH(QList<Expected>, expected);
    QVERIFY(admin_);
    createFixture(*admin_);
    std::optional<testing_support::ScopedGlobal> sqlMode;
    if (!globalSqlMode.isEmpty())
        sqlMode.emplace(*admin_, QStringLiteral("sql_mode"),
                        QLatin1Char('\'') + globalSqlMode + QLatin1Char('\''));
    // Any statement to a user table before the run would show here.
    admin_->exec(QStringLiteral("SET GLOBAL log_output = 'TABLE'"));
    admin_->exec(QStringLiteral("TRUNCATE TABLE mysql.general_log"));
    admin_->exec(QStringLiteral("SET GLOBAL general_log = ON"));

    ServerWindow w(params_);
    // As a click leaves it: the run takes its direction from the option.
    w.form->optTipo[option]->setChecked(true);
    w.form->optTipo_Click(static_cast<std::int16_t>(option));
    // The grid is there at once; its verdicts follow from the event loop.
    QVERIFY(w.form->VerdictsPending());
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);

    admin_->exec(QStringLiteral("SET GLOBAL general_log = OFF"));
    const auto statements = admin_->query(QStringLiteral(
        "SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log WHERE command_type = "
        "'Query' AND (CONVERT(argument USING utf8mb4) LIKE 'ALTER%' OR CONVERT(argument USING "
        "utf8mb4) LIKE 'DROP%')"));
    for (const QStringList& statement : statements)
        QVERIFY2(statement.value(0).contains(QStringLiteral("`#velmora_copia_vacía`")),
                 qPrintable(statement.value(0)));

    // Every row of the fixture, unmarked or not, has its verdict; other rows are unmarked.
    kovra::FlexGrid& grid = *w.form->mfgReja;
    const velmora::RunPlan& plan = w.form->Plan();
    QVERIFY(plan.VerdictsKnown());
    QCOMPARE(plan.Size(), grid.Rows() - 1);
    QMap<QString, int> rowOf;
    for (int row = 1; row < grid.Rows(); ++row) {
        const QString database = grid.TextMatrix(row, 1);
        if (database == kMain || database == kOther)
            rowOf.insert(database + QLatin1Char('|') + grid.TextMatrix(row, 2), row);
        else
            w.form->Plan().SetMarked(row - 1, false);
    }
    QCOMPARE(rowOf.size(), expected.size());
    for (const Expected& e : expected) {
        const QString name = e.database + QLatin1Char('.') + e.table;
        const int row = rowOf.value(e.database + QLatin1Char('|') + e.table);
        QVERIFY2(row > 0, qPrintable(name));
        const kovra::Verdict verdict = plan.VerdictOf(row - 1);
        const QString seen = kovra::ForecastWord(verdict.forecast) + QStringLiteral(": ") +
                             verdict.reasons.join(QStringLiteral(" / "));
        QVERIFY2(verdict.forecast == e.forecast, qPrintable(name + QStringLiteral(" → ") + seen));
        QVERIFY2(verdict.code == e.code, qPrintable(name + QStringLiteral(" → ") + seen));
        QVERIFY2(verdict.reasons.join(QLatin1Char('|')).contains(e.reason),
                 qPrintable(name + QStringLiteral(" → ") + seen));
        // The grid shows it: a cue for every row that is not a plain change, and a tooltip.
        const kovra::RowCue cue = e.forecast == kovra::Forecast::Refuses ? kovra::RowCue::Refusal
                                  : e.forecast == kovra::Forecast::Converts
                                      ? kovra::RowCue::None
                                      : kovra::RowCue::Caution;
        QVERIFY2(grid.RowCueOf(row) == cue, qPrintable(name));
        QVERIFY2(grid.RowToolTip(row).contains(QStringLiteral("Previsto: ") +
                                               kovra::ForecastWord(e.forecast)),
                 qPrintable(grid.RowToolTip(row)));
    }

    // The question counts the marked rows that the server will refuse or damage.
    std::int32_t refusals = 0;
    for (const Expected& e : expected)
        refusals += e.forecast == kovra::Forecast::Refuses;
    w.ui.answers.push_back(kovra::MsgBoxResult::Yes);
    w.form->cmdProceder_Click();
    const QStringList question = w.ui.messages.front().prompt.split(QStringLiteral("\r\n"));
    QVERIFY(question.first().startsWith(QStringLiteral("¿Desea cambiar el motor")));
    QVERIFY2(question.contains(
                 QStringLiteral("El servidor rechazará %1 de las tablas marcadas.").arg(refusals)),
             qPrintable(question.join('\n')));

    // What the server did agrees with each verdict. The damage that the server keeps quiet about
    // (a hash key, a MERGE table that no longer opens) is looked for after the change.
    const auto silentDamage = [](const Expected& e) {
        return e.code == 1168 || e.reason == QLatin1String("USING HASH");
    };
    const QString target = option == 0 ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB");
    const QStringList summary = w.ui.messages.back().prompt.split(QStringLiteral("\r\n"));
    QCOMPARE(w.ui.messages.size(), std::size_t{2});
    for (const Expected& e : expected) {
        const QString name = e.database + QLatin1Char('.') + e.table;
        const bool refused = e.forecast == kovra::Forecast::Refuses;
        QVERIFY2((admin_->engineOf(e.database, e.table) == target) == !refused,
                 qPrintable(name + QStringLiteral(": ") + admin_->engineOf(e.database, e.table)));
        const QString shown = kovra::VisibleText(e.database) + QLatin1Char('.') +
                              kovra::VisibleText(e.table) + QStringLiteral(": ");
        const bool named = std::any_of(summary.begin(), summary.end(),
                                       [&](const QString& line) { return line.startsWith(shown); });
        // A refusal and a server's warning are named at the end, and so is the damage that the
        // server keeps quiet about (a hash key, a MERGE table), found after the change.
        QVERIFY2(named == (refused || e.code == 1071 || silentDamage(e)), qPrintable(name));
    }

    // The grid shows each outcome, and the report holds every listed row in grid order.
    const auto& closing = w.ui.messages.back();
    const QStringList informative = closing.informative.split(QLatin1Char('\n'));
    const auto reportLine =
        std::find_if(informative.begin(), informative.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Informe: "));
        });
    QVERIFY2(reportLine != informative.end(), qPrintable(closing.informative));
    const QString path = reportLine->mid(9);
    QVERIFY2(path.startsWith(kovra::ReportFolder()), qPrintable(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const auto report = testing_support::ReadCsv(QString::fromUtf8(bytes.mid(3)));
    QVERIFY2(report, bytes.constData());
    QCOMPARE(report->size(), static_cast<std::size_t>(grid.Rows()));
    QCOMPARE(report->front(), velmora::ReportHeader());
    for (int row = 1; row < grid.Rows(); ++row) {
        const QStringList& fields = (*report)[static_cast<std::size_t>(row)];
        QCOMPARE(fields.size(), 11);
        QCOMPARE(fields[0], grid.TextMatrix(row, 1));
        QCOMPARE(fields[1], grid.TextMatrix(row, 2));
        QCOMPARE(fields[3], target);
        QCOMPARE(fields[5], kovra::ForecastWord(plan.ForecastOf(row - 1)));
        if (grid.TextMatrix(row, 3) != QStringLiteral("Sí")) {
            QCOMPARE(fields[4], QStringLiteral("no"));
            QCOMPARE(fields[7], QStringLiteral("no marcada"));
            QCOMPARE(fields[10], QString());
        }
    }
    int processed = 0;
    for (const Expected& e : expected) {
        const QString name = e.database + QLatin1Char('.') + e.table;
        const int row = rowOf.value(e.database + QLatin1Char('|') + e.table);
        const QStringList& fields = (*report)[static_cast<std::size_t>(row)];
        const bool refused = e.forecast == kovra::Forecast::Refuses;
        const QString result = refused ? QStringLiteral("rechazada")
                               : e.code == 1071 || silentDamage(e)
                                   ? QStringLiteral("cambiada con avisos")
                                   : QStringLiteral("cambiada");
        QCOMPARE(fields[4], QStringLiteral("sí"));
        QVERIFY2(fields[7] == result, qPrintable(name + QStringLiteral(": ") + fields.join(',')));
        QCOMPARE(fields[8], e.code != 0 ? QString::number(e.code) : QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+$")).match(fields[10]).hasMatch(),
                 qPrintable(fields[10]));
        QVERIFY2(grid.RowToolTip(row).contains(QStringLiteral("Resultado: ") + result),
                 qPrintable(grid.RowToolTip(row)));
        const kovra::RowCue cue = refused                                ? kovra::RowCue::Refusal
                                  : result == QStringLiteral("cambiada") ? kovra::RowCue::Done
                                                                         : kovra::RowCue::Caution;
        QVERIFY2(grid.RowCueOf(row) == cue, qPrintable(name));
        ++processed;
    }
    // Every processed row in full, however many.
    QCOMPARE(closing.details.split(QLatin1Char('\n')).size(), processed);

    if (option == 0) {
        const auto create = admin_->query(QStringLiteral("SHOW CREATE TABLE ") +
                                          q(kMain, QStringLiteral("unica_larga")));
        QVERIFY(create.value(0).value(1).contains(QStringLiteral("USING HASH")));
    } else {
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            admin_->query(QStringLiteral("SELECT * FROM ") + q(kMain, QStringLiteral("unión"))));
    }
}

// An account that may change the tables but make no temporary ones: what only the copy tells is
// unchecked, and what the catalogue tells stands.
void TstVerdictsServer::withoutTemporaryTablesTheCopyIsUnchecked() {
    QVERIFY(admin_);
    createFixture(*admin_);
    admin_->exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(kUser, kPassword));
    for (const QString& database : {kMain, kOther})
        admin_->exec(QStringLiteral("GRANT SELECT, ALTER, CREATE, INSERT, DROP ON %1.* TO '%2'@'%'")
                         .arg(quoteIdentifier(database), kUser));

    ServerWindow w(params_, kUser, kPassword);
    w.form->optTipo_Click(0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);

    const kovra::FlexGrid& grid = *w.form->mfgReja;
    QMap<QString, kovra::Verdict> verdicts;
    for (int row = 1; row < grid.Rows(); ++row)
        if (grid.TextMatrix(row, 1) == kMain)
            verdicts.insert(grid.TextMatrix(row, 2), w.form->Plan().VerdictOf(row - 1));
    QCOMPARE(verdicts.value(QStringLiteral("padre")).forecast, kovra::Forecast::Refuses);
    QCOMPARE(verdicts.value(QStringLiteral("versionada")).forecast, kovra::Forecast::Refuses);
    // What the catalogue decides needs no copy.
    QCOMPARE(verdicts.value(QStringLiteral("simple")).forecast, kovra::Forecast::Converts);
    QCOMPARE(verdicts.value(QStringLiteral("primaria_larga")).code, 1071);
    QCOMPARE(verdicts.value(QStringLiteral("clave_larga")).forecast,
             kovra::Forecast::ConvertsWithWarnings);
    const kovra::Verdict verdict = verdicts.value(QStringLiteral("cerca"));
    QCOMPARE(verdict.forecast, kovra::Forecast::Unchecked);
    QVERIFY2(verdict.reasons.join('|').contains(QStringLiteral("CREATE TEMPORARY TABLES")),
             qPrintable(verdict.reasons.join('|')));
}

// The verdicts' sessions are as many as the run's, but an account held to fewer checks with those
// it may open.
void TstVerdictsServer::accountWithFewerConnectionsThanSessions() {
    QVERIFY(admin_);
    createFixture(*admin_);
    admin_->exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2' WITH "
                                "MAX_USER_CONNECTIONS 2")
                     .arg(kUser, kPassword));
    for (const QString& database : {kMain, kOther})
        admin_->exec(
            QStringLiteral("GRANT ALL ON %1.* TO '%2'@'%'").arg(quoteIdentifier(database), kUser));

    ServerWindow w(params_, kUser, kPassword);
    w.comun.nSesionesSimultaneas = 4;
    w.form->optTipo_Click(0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);

    const kovra::FlexGrid& grid = *w.form->mfgReja;
    int checked = 0;
    for (int row = 1; row < grid.Rows(); ++row) {
        const kovra::Verdict verdict = w.form->Plan().VerdictOf(row - 1);
        QVERIFY2(!verdict.reasons.join('|').contains(QStringLiteral("interrumpió")),
                 qPrintable(verdict.reasons.join('|')));
        if (grid.TextMatrix(row, 1) == kMain && grid.TextMatrix(row, 2) == "cerca") {
            // Its copy was made on the one session the account had room for.
            QCOMPARE(verdict.forecast, kovra::Forecast::Converts);
            ++checked;
        }
    }
    QCOMPARE(checked, 1);
}

void TstVerdictsServer::readOnlyServer_data() {
    QTest::addColumn<QString>("grant"); // a global privilege besides the tables'; empty: none
    QTest::addColumn<bool>("converts");
    QTest::newRow("an account without the privilege: refused 1290") << QString() << false;
    QTest::newRow("READ_ONLY ADMIN writes anyway") << QStringLiteral("READ_ONLY ADMIN") << true;
    // A role's privilege counts once it is the session's.
    QTest::newRow("READ_ONLY ADMIN through the default role") << QStringLiteral("role") << true;
}

// read_only: every table is refused 1290 unless the account may write anyway, and the verdict
// says so before the run.
void TstVerdictsServer::readOnlyServer() {
    QFETCH(QString, grant);
    QFETCH(bool, converts);
    QVERIFY(admin_);
    createFixture(*admin_);
    const QString user = QStringLiteral("velmora_veredictos_lectura");
    const QString role = QStringLiteral("velmora_veredictos_escritura");
    struct Accounts {
        AdminSession& admin;
        QString user, role;
        void drop() const {
            admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(user));
            admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
        }
        ~Accounts() { drop(); }
    } accounts{*admin_, user, role};
    accounts.drop();
    admin_->exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(user, kPassword));
    for (const QString& database : {kMain, kOther})
        admin_->exec(QStringLiteral("GRANT SELECT, ALTER, CREATE, INSERT, DROP, CREATE TEMPORARY "
                                    "TABLES ON %1.* TO '%2'@'%'")
                         .arg(quoteIdentifier(database), user));
    if (grant == QLatin1String("role")) {
        admin_->exec(QStringLiteral("CREATE ROLE %1").arg(role));
        admin_->exec(QStringLiteral("GRANT READ_ONLY ADMIN ON *.* TO %1").arg(role));
        admin_->exec(QStringLiteral("GRANT %1 TO '%2'@'%'").arg(role, user));
        admin_->exec(QStringLiteral("SET DEFAULT ROLE %1 FOR '%2'@'%'").arg(role, user));
    } else if (!grant.isEmpty()) {
        admin_->exec(QStringLiteral("GRANT %1 ON *.* TO '%2'@'%'").arg(grant, user));
    }
    const testing_support::ScopedGlobal readOnly(*admin_, QStringLiteral("read_only"),
                                                 QStringLiteral("ON"));

    ServerWindow w(params_, user, kPassword);
    w.form->optTipo[0]->setChecked(true);
    w.form->optTipo_Click(0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);
    kovra::FlexGrid& grid = *w.form->mfgReja;
    int simple = 0;
    for (int row = 1; row < grid.Rows(); ++row) {
        const bool isSimple =
            grid.TextMatrix(row, 1) == kMain && grid.TextMatrix(row, 2) == QLatin1String("simple");
        if (isSimple)
            simple = row;
        w.form->Plan().SetMarked(row - 1, isSimple);
    }
    QVERIFY(simple > 0);
    const kovra::Verdict verdict = w.form->Plan().VerdictOf(simple - 1);
    QCOMPARE(verdict.forecast, converts ? kovra::Forecast::Converts : kovra::Forecast::Refuses);
    QCOMPARE(verdict.code, converts ? 0 : 1290);

    w.ui.answers.push_back(kovra::MsgBoxResult::Yes);
    w.form->cmdProceder_Click();
    QCOMPARE(admin_->engineOf(kMain, QStringLiteral("simple")),
             converts ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB"));
    const QString closing = w.ui.messages.back().prompt;
    QCOMPARE(closing.contains(QStringLiteral(".simple: Error 1290")), !converts);
}

// Proceder pressed before the verdicts are in: a progress line, then the question with them.
void TstVerdictsServer::questionWaitsForTheVerdicts() {
    QVERIFY(admin_);
    createFixture(*admin_);
    ServerWindow w(params_);
    w.form->optTipo[0]->setChecked(true);
    w.form->optTipo_Click(0);
    QVERIFY(w.form->VerdictsPending());
    w.ui.answers.push_back(kovra::MsgBoxResult::No);
    w.form->cmdProceder_Click();
    QVERIFY(w.ui.messages.empty());
    QVERIFY(!w.form->Label4->isHidden());
    QVERIFY2(w.form->Label4->text().startsWith(QStringLiteral("Comprobando lo que hará el "
                                                              "servidor:\r\n")),
             qPrintable(w.form->Label4->text()));
    for (const QString& line : w.form->Label4->text().split(QStringLiteral("\r\n")))
        QVERIFY2(w.form->Label4->fontMetrics().horizontalAdvance(line) <=
                     velmora::TextRect(*w.form->Label4).width(),
                 qPrintable(line));
    QTRY_VERIFY_WITH_TIMEOUT(!w.ui.messages.empty(), 120000);
    QVERIFY(!w.form->VerdictsPending());
    QVERIFY(w.form->Label4->isHidden());
    QVERIFY2(w.ui.messages.front().prompt.contains(QStringLiteral("El servidor rechazará")),
             qPrintable(w.ui.messages.front().prompt));
    QCOMPARE(w.ui.messages.size(), std::size_t{1}); // answered No: no run
}

// Proceder pressed while the verdicts wait on a table that another session holds: the status line
// counts the tables whose verdict is done, all of those before the held one.
void TstVerdictsServer::waitingQuestionCountsWhatIsDone() {
    QVERIFY(admin_);
    createFixture(*admin_);
    AdminSession holder(params_);
    // The one table of this direction that needs an empty copy.
    holder.exec(QStringLiteral("LOCK TABLES ") + q(kMain, QStringLiteral("cerca")) +
                QStringLiteral(" WRITE"));
    ServerWindow w(params_);
    w.form->optTipo[0]->setChecked(true);
    w.form->optTipo_Click(0);
    const kovra::FlexGrid& grid = *w.form->mfgReja;
    int held = -1;
    for (int row = 1; row < grid.Rows(); ++row)
        if (grid.TextMatrix(row, 1) == kMain && grid.TextMatrix(row, 2) == "cerca")
            held = row;
    QVERIFY(held > 0);

    // Its empty copy waits for the lock: the question is asked then, and the lock let go.
    QString shown;
    w.ui.answers.push_back(kovra::MsgBoxResult::No);
    w.ui.onDoEvents = [&] {
        if (!shown.isEmpty())
            return;
        const auto waiting = admin_->query(QStringLiteral(
            "SELECT id FROM information_schema.processlist WHERE info LIKE 'CREATE TEMPORARY "
            "TABLE%LIKE%`cerca`' AND state LIKE '%lock%'"));
        if (waiting.isEmpty())
            return;
        w.form->cmdProceder_Click();
        shown = w.form->Label4->text();
        holder.exec(QStringLiteral("UNLOCK TABLES"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(!w.ui.messages.empty(), 120000);
    // Every other table has its verdict from the catalogue by then.
    QCOMPARE(shown.section(QStringLiteral("\r\n"), 1, 1),
             QStringLiteral("%1 de %2 tablas. La pregunta sigue al terminar.")
                 .arg(grid.Rows() - 2)
                 .arg(grid.Rows() - 1));
}

// A listing started while the previous one's verdicts are worked out: those are given up, and
// the grid gets the new listing's alone.
void TstVerdictsServer::anotherListingSupersedesTheVerdicts() {
    QVERIFY(admin_);
    createFixture(*admin_);
    ServerWindow w(params_);
    bool switched = false;
    // The user picks the other direction at the first turn the verdicts give the window.
    w.ui.onDoEvents = [&] {
        if (switched)
            return;
        switched = true;
        w.form->optTipo[1]->setChecked(true);
        w.form->optTipo_Click(1);
    };
    w.form->optTipo[0]->setChecked(true);
    w.form->optTipo_Click(0);
    QTRY_VERIFY_WITH_TIMEOUT(switched && !w.form->VerdictsPending(), 120000);

    const kovra::FlexGrid& grid = *w.form->mfgReja;
    QVERIFY(w.form->Plan().VerdictsKnown());
    QCOMPARE(w.form->Plan().Size(), grid.Rows() - 1);
    for (int row = 1; row < grid.Rows(); ++row) {
        if (grid.TextMatrix(row, 1) != kMain)
            continue;
        const QString table = grid.TextMatrix(row, 2);
        QVERIFY2(admin_->engineOf(kMain, table) == QStringLiteral("MyISAM"), qPrintable(table));
        const kovra::Verdict verdict = w.form->Plan().VerdictOf(row - 1);
        if (table == QStringLiteral("ancha"))
            QCOMPARE(verdict.code, 1118);
        if (table == QStringLiteral("simple_m"))
            QCOMPARE(verdict.forecast, kovra::Forecast::Converts);
        QVERIFY2(grid.RowToolTip(row).contains(QStringLiteral("Tabla: ") + table),
                 qPrintable(grid.RowToolTip(row)));
    }
}

QTEST_MAIN(TstVerdictsServer)
#include "tst_verdicts_server.moc"
