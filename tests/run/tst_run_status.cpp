// The run's status line: the time a table has taken, the server's progress in Spanish, and how
// they sit between the caption and the failure lines.
#include "RunStatus.h"

#include <QTest>

#include <cmath>
#include <limits>

using velmora::ElapsedText;
using velmora::ProgressText;
using velmora::RunStatus;

class TstRunStatus : public QObject {
    Q_OBJECT
private slots:
    void elapsed_data();
    void elapsed();
    void progress_data();
    void progress();
    void composition();
};

void TstRunStatus::elapsed_data() {
    QTest::addColumn<qlonglong>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("under a second: nothing") << 999LL << "";
    QTest::newRow("one second") << 1000LL << "0:01";
    QTest::newRow("seconds padded") << 7999LL << "0:07";
    QTest::newRow("last of the first minute") << 59999LL << "0:59";
    QTest::newRow("a minute") << 60000LL << "1:00";
    QTest::newRow("minutes not padded") << 754000LL << "12:34";
    QTest::newRow("last of the first hour") << 3599000LL << "59:59";
    QTest::newRow("an hour") << 3600000LL << "1:00:00";
    QTest::newRow("hours, minutes and seconds") << 3730000LL << "1:02:10";
    QTest::newRow("beyond a day") << 100000000LL << "27:46:40";
}

void TstRunStatus::elapsed() {
    QFETCH(qlonglong, ms);
    QFETCH(QString, text);
    QCOMPARE(ElapsedText(ms), text);
}

void TstRunStatus::progress_data() {
    QTest::addColumn<unsigned>("stage");
    QTest::addColumn<unsigned>("stages");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("copying, rounded down") << 1u << 2u << 42.99 << "copy to tmp table"
                                           << "copiando 42 %";
    QTest::newRow("keys") << 2u << 2u << 0.0 << "Enabling keys"
                          << "creando índices 0 %";
    QTest::newRow("an index") << 1u << 1u << 100.0 << "Creating index"
                              << "creando índices 100 %";
    QTest::newRow("repair of a MyISAM table") << 1u << 1u << 3.5 << "Repair by sorting"
                                              << "creando índices 3 %";
    QTest::newRow("sorting") << 1u << 3u << 12.0 << "Sorting"
                             << "ordenando 12 %";
    QTest::newRow("a stage without a name here") << 2u << 3u << 55.0 << "something else"
                                                 << "etapa 2 de 3: 55 %";
    QTest::newRow("no name") << 1u << 1u << 7.0 << ""
                             << "etapa 1 de 1: 7 %";
    QTest::newRow("above 100") << 1u << 2u << 150.0 << "copy to tmp table"
                               << "copiando 100 %";
    QTest::newRow("below 0") << 1u << 2u << -3.0 << "copy to tmp table"
                             << "copiando 0 %";
    QTest::newRow("not a number") << 1u << 2u << std::numeric_limits<double>::quiet_NaN()
                                  << "copy to tmp table"
                                  << "copiando 0 %";
}

void TstRunStatus::progress() {
    QFETCH(unsigned, stage);
    QFETCH(unsigned, stages);
    QFETCH(double, percent);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(ProgressText({stage, stages, percent, name}), text);
}

void TstRunStatus::composition() {
    RunStatus status;
    const QString caption = QStringLiteral("ventas.clientes           Cambiando...");
    status.StartRow(caption);
    QCOMPARE(status.Text(), caption);
    status.SetElapsed(500);
    QCOMPARE(status.Text(), caption);
    status.SetProgress({1, 2, 42, QStringLiteral("copy to tmp table")});
    QCOMPARE(status.Text(), caption + " copiando 42 %");
    status.SetElapsed(7000);
    QCOMPARE(status.Text(), caption + " 0:07, copiando 42 %");
    status.AddFailure(QStringLiteral("No puede cambiarse el tipo de motor"));
    status.AddFailure(QStringLiteral("No puede cambiarse el tipo de motor"));
    QCOMPARE(status.Text(), caption + " 0:07, copiando 42 %\r\nNo puede cambiarse el tipo de "
                                      "motor\r\nNo puede cambiarse el tipo de motor");

    // Nothing of the previous row carries over.
    status.StartRow(QStringLiteral("ventas.facturas"));
    QCOMPARE(status.Text(), QStringLiteral("ventas.facturas"));
    status.SetElapsed(61000);
    QCOMPARE(status.Text(), QStringLiteral("ventas.facturas 1:01"));
}

QTEST_APPLESS_MAIN(TstRunStatus)
#include "tst_run_status.moc"
