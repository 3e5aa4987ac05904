// velmora-convertir's command line and what documents it: every option it takes is in --ayuda,
// both manual pages and the completion; every exit code in the help and the pages; and how undoing
// a run and an option file combine with the other options.
#include "velmora-convertir/CommandLine.h"

#include <QFile>
#include <QTest>

using namespace velmora;

namespace {

// Returns the whole text of a file named relative to VELMORA_SOURCE_DIR. It throws when the file
// cannot be opened, since an empty text would read as a page that merely lacks the option looked
// for.
QString source(const QString& path) {
    QFile file(QStringLiteral(VELMORA_SOURCE_DIR "/") + path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return QString::fromUtf8(file.readAll());
}

// An option as a manual page's source writes it: every '-' escaped.
QString inGroff(QString option) {
    // --a-innodb becomes \-\-a\-innodb. The replacement works in place, so the option is taken by
    // value and the caller's stays as it was.
    return option.replace(QLatin1Char('-'), QStringLiteral("\\-"));
}

} // namespace

class TstCliDocumented : public QObject {
    Q_OBJECT
private slots:
    // The rows come from the parser's own two lists, so an option added to either is checked here
    // without a change to this test.
    void everyOptionDocumented_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("withValue");
        for (const QString& option : OptionsWithValue())
            QTest::newRow(qPrintable(option)) << option << true;
        for (const QString& option : Flags())
            QTest::newRow(qPrintable(option)) << option << false;
    }
    void everyOptionDocumented() {
        QFETCH(QString, option);
        QFETCH(bool, withValue);
        QVERIFY2(QString::fromUtf8(kHelpText).contains(option), "not in --ayuda");
        // The page's path doubles as the failure message, and says which of the two languages
        // lacks the option.
        for (const char* page :
             {"packaging/debian/velmora-convertir.es.1", "packaging/debian/velmora-convertir.en.1"})
            QVERIFY2(source(QString::fromLatin1(page)).contains(inGroff(option)), page);
        const QString completion =
            source(QStringLiteral("packaging/debian/velmora-convertir.bash-completion"));
        // What follows the option counts too: a space, a line's end or a closing quote, after the
        // "=" when it takes a value. Without it, --si would also be found at the start of a longer
        // option. The last form, with the quote and no "=", serves both kinds.
        QVERIFY2(completion.contains(option +
                                     (withValue ? QStringLiteral("= ") : QStringLiteral(" "))) ||
                     completion.contains(
                         option + (withValue ? QStringLiteral("=\n") : QStringLiteral("\n"))) ||
                     completion.contains(option + QStringLiteral("\"")),
                 "not in the completion");
    }

    void everyExitCodeDocumented() {
        const QString help = QString::fromUtf8(kHelpText);
        // The range is written here, not taken from the program: a new exit code needs this bound
        // raised. For 3 the help must have a line starting "  3  ", two spaces on each side.
        for (int code = 0; code <= 4; ++code) {
            QVERIFY2(help.contains(QStringLiteral("\n  %1  ").arg(code)),
                     qPrintable(QString::number(code)));
            // The pages give each code as a tagged paragraph with the number alone in bold on its
            // own line, so a 3 elsewhere in the text does not count.
            for (const char* page : {"packaging/debian/velmora-convertir.es.1",
                                     "packaging/debian/velmora-convertir.en.1"})
                QVERIFY2(source(QString::fromLatin1(page))
                             .contains(QStringLiteral(".TP\n.B %1\n").arg(code)),
                         page);
        }
    }

    // error is how the message must begin, and empty when the command line must be taken. The last
    // two columns are compared only when it is taken.
    void undoAndOptionFile_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("undoReport");
        QTest::addColumn<QString>("defaultsFile");
        QTest::newRow("undo takes the report's direction")
            << QStringList{"--deshacer=informe.csv"} << ""
            << "informe.csv"
            << "";
        // The value may stand apart from its option, and an undo still goes with a check and a
        // choice of tables.
        QTest::newRow("undo, value as the next argument")
            << QStringList{"--deshacer", "informe.csv", "--comprobar", "--tabla=b.*"} << ""
            << "informe.csv"
            << "";
        QTest::newRow("undo with a direction")
            << QStringList{"--deshacer=informe.csv", "--a-myisam"}
            << "--deshacer toma la dirección del informe: sobra --a-myisam"
            << ""
            << "";
        // Two things are wrong here, and the missing report must be the one told, not the
        // direction that is one too many.
        QTest::newRow("undo of nothing")
            << QStringList{"--deshacer=", "--a-myisam"} << "--deshacer necesita"
            << ""
            << "";
        QTest::newRow("neither a direction nor an undo")
            << QStringList{"--si"} << "indique la dirección"
            << ""
            << "";
        QTest::newRow("option file with a run")
            << QStringList{"--defaults-file=mi.cnf", "--a-innodb"} << ""
            << ""
            << "mi.cnf";
        QTest::newRow("option file with an undo")
            << QStringList{"--deshacer=i.csv", "--defaults-file", "mi.cnf"} << ""
            << "i.csv"
            << "mi.cnf";
        QTest::newRow("option file without its name")
            << QStringList{"--a-innodb", "--defaults-file"} << "falta el valor de --defaults-file"
            << ""
            << "";
    }
    // Each row either parses or throws UsageError, and both ways out are checked.
    void undoAndOptionFile() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(QString, undoReport);
        QFETCH(QString, defaultsFile);
        try {
            const Options options = ParseCommandLine(arguments);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            QVERIFY2(error.isEmpty(), "taken");
            QCOMPARE(options.undoReport, undoReport);
            QCOMPARE(options.defaultsFile, defaultsFile);
            // The direction is set exactly when there is no undo: an undo leaves it to the report.
            QVERIFY(options.target.has_value() == undoReport.isEmpty());
        } catch (const UsageError& usage) {
            // Every message starts with the empty text, so without the first condition an
            // unexpected error would pass in the rows that expect none.
            QVERIFY2(!error.isEmpty() && usage.message.startsWith(error),
                     qPrintable(usage.message));
        }
    }
};

// No window is made here, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TstCliDocumented)
#include "tst_cli_documented.moc"
