// The report file: its fields as RFC 4180 writes them, its bytes, and how it is created beside
// the reports already there.
#include "CsvReader.h"
#include "FileFixture.h"
#include "base/Error.h"
#include "run/CsvReport.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using files_tests::modeOf;
using files_tests::readBytes;

class TstCsvReport : public QObject {
    Q_OBJECT
private slots:
    void fields_data();
    void fields();
    void documentReadsBack();
    void createdPrivateBesideTakenNames();
    void unwritableFolder();
    void folderFromTheEnvironment();
};

void TstCsvReport::fields_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "ventas"
                           << "ventas";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("accents and a backtick") << "almacén `x`"
                                            << "almacén `x`";
    QTest::newRow("formula sign stays as given") << "=SUMA(A1)"
                                                 << "=SUMA(A1)";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote doubled") << "di \"hola\""
                                   << "\"di \"\"hola\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
    QTest::newRow("tab") << "a\tb"
                         << "\"a\tb\"";
}

void TstCsvReport::fields() {
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(kovra::CsvField(value), written);
}

void TstCsvReport::documentReadsBack() {
    const QStringList header{"base", "tabla"};
    const std::vector<QStringList> rows{{"ra\tra,\n\"co`mi\"", "=1+1"}, {"", "x\r\ny"}};
    const QByteArray bytes = kovra::CsvDocument(header, rows);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.endsWith("\r\n"));
    const auto read = testing_support::ReadCsv(QString::fromUtf8(bytes.mid(3)));
    QVERIFY(read);
    QCOMPARE(read->size(), std::size_t{3});
    QCOMPARE((*read)[0], header);
    QCOMPARE((*read)[1], rows[0]);
    QCOMPARE((*read)[2], rows[1]);
}

void TstCsvReport::createdPrivateBesideTakenNames() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Wide open by the process's mask, as a careless session could leave it.
    const mode_t previous = ::umask(0);
    const QString folder = dir.path() + QStringLiteral("/datos/velmora/informes");
    const QDateTime at(QDate(2026, 3, 9), QTime(7, 5, 2));
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths << kovra::WriteReport(folder, at,
                                    QByteArray("informe %1").replace("%1", QByteArray::number(i)));
    ::umask(previous);

    QCOMPARE(paths, (QStringList{folder + "/informe-20260309-070502.csv",
                                 folder + "/informe-20260309-070502-2.csv",
                                 folder + "/informe-20260309-070502-3.csv"}));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QCOMPARE(modeOf(paths[i]), 0600);
        // A name that was taken kept what it held.
        QCOMPARE(readBytes(paths[i]), QByteArray("informe ") + QByteArray::number(i));
    }
    for (const QString& made : {dir.path() + "/datos", dir.path() + "/datos/velmora", folder})
        QCOMPARE(modeOf(made), 0700);
}

void TstCsvReport::unwritableFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file where the folder should be.
    testing_support::writeBytes(dir.path() + "/velmora", "no soy una carpeta");
    QVERIFY_THROWS_EXCEPTION(
        kovra::ComError,
        kovra::WriteReport(dir.path() + "/velmora/informes", QDateTime::currentDateTime(), "x"));
    QCOMPARE(readBytes(dir.path() + "/velmora"), QByteArray("no soy una carpeta"));
}

void TstCsvReport::folderFromTheEnvironment() {
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/datos");
    QCOMPARE(kovra::ReportFolder(), QStringLiteral("/srv/datos/velmora/informes"));
    qputenv("XDG_DATA_HOME", "");
    QCOMPARE(kovra::ReportFolder(), QDir::homePath() + "/.local/share/velmora/informes");
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
}

QTEST_MAIN(TstCsvReport)
#include "tst_csv_report.moc"
