// A Galera node's verdicts: a one-node cluster of the test's own (tests/verdicts/galera-node).
// A table that leaves InnoDB is no longer replicated, or is refused under STRICT_REPLICATION; a
// table that comes to InnoDB starts being replicated.
#include "ListingWindow.h"
#include "OwnServer.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"
#include "widgets/BarDeControles.h"

#include <QRadioButton>
#include <QTest>

using listing_tests::ListingWindow;
using testing_support::AdminSession;

namespace {

const QString kDatabase = QStringLiteral("velmora_galera");

} // namespace

class TstVerdictsGalera : public QObject {
    Q_OBJECT
private slots:
    void replicationIsForetold();
};

void TstVerdictsGalera::replicationIsForetold() {
    run_tests::OwnServer node(QStringLiteral(VELMORA_GALERA_NODE));
    QVERIFY2(node.start(), "the one-node Galera cluster did not start");
    AdminSession admin(node.params);
    QCOMPARE(admin.query(QStringLiteral("SELECT @@wsrep_on")).value(0).value(0),
             QStringLiteral("1"));
    admin.exec(QStringLiteral("CREATE DATABASE ") + kDatabase);
    admin.exec(
        QStringLiteral("CREATE TABLE %1.m (id INT PRIMARY KEY) ENGINE=MyISAM").arg(kDatabase));
    admin.exec(
        QStringLiteral("CREATE TABLE %1.i (id INT PRIMARY KEY) ENGINE=InnoDB").arg(kDatabase));

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, node.params);
    ListingWindow w(bases);
    w.factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                       [] { return std::make_shared<kovra::BarDeControles>(); });
    bases->AbrirBdD(w.form->cnConexion);

    // The verdict of the one fixture table that the listing of this direction holds.
    auto verdictOf = [&](int option, const QString& table) {
        w.form->optTipo[option]->setChecked(true);
        w.form->optTipo_Click(static_cast<std::int16_t>(option));
        if (!QTest::qWaitFor([&] { return !w.form->VerdictsPending(); }, 120000))
            return kovra::Verdict{kovra::Forecast::Unchecked, -1, {"still pending"}};
        const kovra::FlexGrid& grid = *w.form->mfgReja;
        for (int row = 1; row < grid.Rows(); ++row)
            if (grid.TextMatrix(row, 1) == kDatabase && grid.TextMatrix(row, 2) == table)
                return w.form->Plan().VerdictOf(row - 1);
        return kovra::Verdict{kovra::Forecast::Unchecked, -1, {"not listed"}};
    };

    kovra::Verdict verdict = verdictOf(1, QStringLiteral("m"));
    QCOMPARE(verdict.forecast, kovra::Forecast::ConvertsWithWarnings);
    QVERIFY2(verdict.reasons.join('|').contains(QStringLiteral("pasará a replicarse")),
             qPrintable(verdict.reasons.join('|')));
    verdict = verdictOf(0, QStringLiteral("i"));
    QCOMPARE(verdict.forecast, kovra::Forecast::ConvertsWithWarnings);
    QVERIFY2(verdict.reasons.join('|').contains(QStringLiteral("dejará de replicarse")),
             qPrintable(verdict.reasons.join('|')));

    admin.exec(QStringLiteral("SET GLOBAL wsrep_mode = 'STRICT_REPLICATION'"));
    verdict = verdictOf(0, QStringLiteral("i"));
    QCOMPARE(verdict.forecast, kovra::Forecast::Refuses);
    QCOMPARE(verdict.code, 4165);

    // And the server does refuse it.
    for (int row = 1; row < w.form->mfgReja->Rows(); ++row)
        if (w.form->mfgReja->TextMatrix(row, 1) != kDatabase)
            w.form->Plan().SetMarked(row - 1, false);
    w.ui.answers.push_back(kovra::MsgBoxResult::Yes);
    w.form->cmdProceder_Click();
    QVERIFY2(w.ui.messages.back().prompt.contains(kDatabase + QStringLiteral(".i: Error 4165: ")),
             qPrintable(w.ui.messages.back().prompt));
    QCOMPARE(admin.engineOf(kDatabase, QStringLiteral("i")), QStringLiteral("InnoDB"));
}

QTEST_MAIN(TstVerdictsGalera)
#include "tst_verdicts_galera.moc"
