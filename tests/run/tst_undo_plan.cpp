// A report read back and the way back over its run: only a file of ours is taken, and only the
// tables it says were changed go back, if they are still where the run left them.
#include "run/CsvReport.h"
#include "run/ReportReader.h"
#include "run/RunPlan.h"
#include "run/RunReport.h"
#include "run/TableSelection.h"
#include "run/UndoPlan.h"

#include <QTest>

using namespace velmora;

namespace {

// A row as RunReport writes it, with the fields an undo reads.
QStringList row(const QString& database, const QString& table, const QString& result,
                const QString& message = QString(), const QString& reasons = QString(),
                const QString& from = QStringLiteral("InnoDB"),
                const QString& to = QStringLiteral("MyISAM")) {
    // The fields stand in the order of the report's columns: the result is at index 7, the message
    // at 9 and the milliseconds at 10. Other tests here index rows by these positions, so a change
    // of order must reach them too.
    return {database, table,  from,      to,      QStringLiteral("sí"), QStringLiteral("cambiará"),
            reasons,  result, QString(), message, QStringLiteral("12")};
}

// With no rows this gives the header alone, which the refusal cases use to cut the header off and
// to build broken documents by hand.
QByteArray report(const std::vector<QStringList>& rows) {
    return kovra::CsvDocument(ReportHeader(), rows);
}

} // namespace

// Documents are built in memory with the writer's own CSV code, or by hand where they must be
// broken, then pass through ReadReport and, for most tests, into an UndoPlan. Fill then sets that
// plan against a lookup of the engines the tables have now and loads a RunPlan. Nothing here
// touches a server or a file.
class TstUndoPlan : public QObject {
    Q_OBJECT
private slots:
    // What the writer writes, the reader reads back field for field: names with every character
    // that quoting must carry.
    void readsBackWhatTheReportWrites() {
        // The third row is written out in full because row() always gives a marked table and a
        // time; this one is unmarked and has neither message nor time.
        const std::vector<QStringList> rows{
            row(QStringLiteral("ventas, 2024"), QStringLiteral("di \"hola\""),
                QStringLiteral("cambiada con avisos"),
                QStringLiteral("Nota 1071: Specified key was too long | Aviso 1265: Data")),
            row(QStringLiteral("línea\r\ndos"), QStringLiteral("tab\tla"),
                QStringLiteral("rechazada")),
            {QStringLiteral("b"), QStringLiteral("t"), QStringLiteral("MyISAM"),
             QStringLiteral("MyISAM"), QStringLiteral("no"), QStringLiteral("sin comprobar"),
             QString(), QStringLiteral("no marcada"), QString(), QString(), QString()}};
        const std::vector<ReportRow> read = ReadReport(report(rows));
        QCOMPARE(read.size(), rows.size());
        QCOMPARE(read[0].database, rows[0][0]);
        QCOMPARE(read[0].table, rows[0][1]);
        QCOMPARE(read[0].message, rows[0][9]);
        QCOMPARE(read[0].milliseconds, std::optional<qint64>(12));
        QCOMPARE(read[1].line, 3);
        QCOMPARE(read[1].database, rows[1][0]);
        QCOMPARE(read[1].table, rows[1][1]);
        // The first row's name holds a line break, so the third starts two lines on.
        QCOMPARE(read[2].line, 5);
        QVERIFY(!read[2].marked);
        // An empty time reads as no value, not as zero milliseconds.
        QCOMPARE(read[2].milliseconds, std::nullopt);
        // Blank lines that an editor left at the end are no rows.
        QCOMPARE(ReadReport(report(rows) + "\r\n\n").size(), rows.size());
    }

    void refusesWhatIsNotOurs_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("saying");
        const QByteArray header = report({});
        const QByteArray good = report({row("b", "t", "cambiada")}).mid(header.size());
        QTest::newRow("empty") << QByteArray() << 1 << "vacío";
        // Between rows an empty line counts as a record with one field, while at the end of the
        // document it is passed over.
        QTest::newRow("a blank line between rows")
            << header + good + "\r\n" + good << 3 << "1 campos";
        QTest::newRow("another header") << QByteArray("id,nombre\r\n1,x\r\n") << 1 << "cabecera";
        QTest::newRow("a field too few")
            << header + good + "b,t,InnoDB,MyISAM,sí,cambiará,,cambiada,,\r\n"
            << 3 << "10 campos";
        QTest::newRow("unknown result")
            << header + good + good + "b,u,InnoDB,MyISAM,sí,cambiará,,hecha,,,1\r\n"
            << 4 << "«hecha»";
        QTest::newRow("unknown mark")
            << header + "b,t,InnoDB,MyISAM,quizá,cambiará,,cambiada,,,1\r\n"
            << 2 << "«quizá»";
        QTest::newRow("milliseconds not a number")
            << header + "b,t,InnoDB,MyISAM,sí,cambiará,,cambiada,,,1.5\r\n"
            << 2 << "«1.5»";
        QTest::newRow("quote inside a bare field")
            << header + "b,t\"x,InnoDB,MyISAM,sí,cambiará,,cambiada,,,1\r\n"
            << 2 << "comillas";
        QTest::newRow("quote left open, named where it opens")
            << header + good + "b,\"t\r\nx,InnoDB\r\n"
            << 3 << "no se cierran";
        // The byte 0xFF never occurs in valid UTF-8. The error still names the line that holds it.
        QTest::newRow("not UTF-8") << header + good + "b,t\xff,InnoDB\r\n" << 3 << "UTF-8";
        // The first changed row goes to MyISAM and the second to InnoDB. A plan has a single
        // target, so the row that disagrees is the one refused.
        QTest::newRow("two directions")
            << report({row("b", "t", "cambiada"),
                       row("b", "u", "cambiada", {}, {}, QStringLiteral("MyISAM"),
                           QStringLiteral("InnoDB"))})
            << 3 << "en un informe de tablas cambiadas a MyISAM";
        QTest::newRow("an engine no run goes to")
            << report({row("b", "t", "cambiada", {}, {}, QStringLiteral("InnoDB"),
                           QStringLiteral("Aria"))})
            << 2 << "«Aria»";
        QTest::newRow("a table twice")
            << report({row("b", "t", "cambiada"), row("c", "t", "cambiada"),
                       row("b", "t", "cambiada con avisos")})
            << 4 << "línea 2";
    }
    void refusesWhatIsNotOurs() {
        QFETCH(QByteArray, document);
        QFETCH(int, line);
        QFETCH(QString, saying);
        // Both the reader and the constructor of UndoPlan are inside the try, since a document may
        // be refused at either stage with the same error type. Reaching QFAIL means that neither
        // refused it.
        try {
            const UndoPlan plan(ReadReport(document));
            QFAIL("taken");
        } catch (const ReportFormatError& error) {
            QCOMPARE(error.line, line);
            // Text() puts the line in front, while why holds the reason alone, so the two are
            // checked apart.
            QVERIFY2(error.Text().startsWith(QStringLiteral("línea %1: ").arg(line)),
                     qPrintable(error.Text()));
            QVERIFY2(error.why.contains(saying), qPrintable(error.why));
        }
    }

    // Only changed tables go back, and only where they still are in the engine the run left
    // them in; the rest are skipped with why.
    void goesBackOverChangedTablesStillThere() {
        // Of the eight rows, the three whose result is not a change drop out without a word, and
        // the selection removes the last. Four remain: two go back and two are skipped with a
        // reason.
        const QByteArray document = report({
            row("b", "cambiada", "cambiada"),
            row("b", "avisos", "cambiada con avisos"),
            row("b", "rechazada", "rechazada"),
            row("b", "sin procesar", "sin procesar"),
            row("b", "ya", "ya convertida", {}, {}, QStringLiteral("MyISAM")),
            row("b", "borrada", "cambiada"),
            row("b", "otra", "cambiada"),
            row("otra base", "cambiada", "cambiada"),
        });
        TableSelection selection;
        // The lookup below would find this table in MyISAM, so the exclusion alone keeps it out.
        // It is not listed among the skipped either.
        selection.AddExcluded(QStringLiteral("otra base.*"));
        const UndoPlan undo(ReadReport(document), &selection);
        // The target is the engine the tables came from, the reverse of the report's direction.
        QCOMPARE(undo.Target(), kovra::TargetEngine::InnoDb);
        QCOMPARE(undo.LeftIn(), QStringLiteral("MyISAM"));
        // Stands in for asking the server: no value means the table is gone, and otherwise it
        // gives the engine of the moment.
        const EngineLookup now = [](const QString&,
                                    const QString& table) -> std::optional<QString> {
            if (table == QLatin1String("borrada"))
                return std::nullopt;
            if (table == QLatin1String("otra"))
                return QStringLiteral("Aria");
            return QStringLiteral("MyISAM");
        };
        RunPlan plan;
        // An entry from before, to show that Fill replaces what the plan held: two tables are
        // expected afterwards, not three.
        plan.Add(QStringLiteral("vieja"), QStringLiteral("entrada"));
        const UndoPlan::Filled filled = undo.Fill(plan, now);
        QCOMPARE(plan.Target(), kovra::TargetEngine::InnoDb);
        QCOMPARE(plan.Size(), 2);
        QCOMPARE(plan.Table(0), QStringLiteral("cambiada"));
        QCOMPARE(plan.Table(1), QStringLiteral("avisos"));
        QCOMPARE(plan.MarkedCount(), 2);
        QCOMPARE(filled.skipped.size(), std::size_t(2));
        QCOMPARE(filled.skipped[0].table, QStringLiteral("borrada"));
        QCOMPARE(filled.skipped[0].why, QStringLiteral("ya no existe"));
        QCOMPARE(filled.skipped[1].why, QStringLiteral("ahora es Aria, no MyISAM"));
    }

    void saysWhatWasLostForGood_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reasons");
        QTest::addColumn<QStringList>("losses");
        QTest::newRow("nothing") << "Aviso 1265: Data truncated"
                                 << "" << QStringList();
        // The message is cut at its bars and only the part with note 1071 counts as a loss, quoted
        // whole in the text. The two truncation warnings around it are left out.
        QTest::newRow("a key cut, among others")
            << "Aviso 1265: Data truncated | Nota 1071: Specified key was too long; max key "
               "length is 1000 bytes | Aviso 1366: x"
            << ""
            << QStringList{"una clave quedó recortada a un prefijo (Nota 1071: Specified key was "
                           "too long; max key length is 1000 bytes)"};
        QTest::newRow("two keys cut")
            << "Nota 1071: uno | Nota 1071: dos"
            << ""
            << QStringList{"una clave quedó recortada a un prefijo (Nota 1071: uno)",
                           "una clave quedó recortada a un prefijo (Nota 1071: dos)"};
        // The number is followed by a colon here too, but inside a warning with another number, so
        // searching the message for 1071: would be wrong.
        QTest::newRow("a text that only mentions the number") << "Aviso 1265: see note 1071: later"
                                                              << "" << QStringList();
        // Going back, the server makes it the key it was again.
        QTest::newRow("a unique key made a hash key is not lost")
            << ""
            << "la clave única «k» pasará a ser una clave hash (USING HASH); el servidor no avisa "
               "de ello"
            << QStringList();
    }
    void saysWhatWasLostForGood() {
        QFETCH(QString, message);
        QFETCH(QString, reasons);
        QFETCH(QStringList, losses);
        ReportRow reported;
        reported.message = message;
        reported.reasons = reasons;
        QCOMPARE(LossesOf(reported), losses);
        // And the plan keeps them for the table, once it is there to go back.
        const UndoPlan undo(
            ReadReport(report({row("b", "t", "cambiada con avisos", message, reasons)})));
        RunPlan plan;
        // The lookup puts the table in MyISAM, where the report left it, so it is never skipped
        // and its losses can be kept.
        const UndoPlan::Filled filled = undo.Fill(
            plan, [](const QString&, const QString&) { return QStringLiteral("MyISAM"); });
        // A table that lost nothing gets no entry at all, rather than one with an empty list.
        QCOMPARE(filled.losing.size(), losses.isEmpty() ? std::size_t(0) : std::size_t(1));
        // front() on an empty vector is undefined, so the entry is read only when one is expected.
        if (!losses.isEmpty())
            QCOMPARE(filled.losing.front().losses, losses);
    }
};

QTEST_GUILESS_MAIN(TstUndoPlan)
#include "tst_undo_plan.moc"
