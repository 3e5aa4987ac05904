// Which tables a terminal's run takes from the listing: shell-style patterns over the names
// exactly as the server gives them.
#include "run/TableSelection.h"

#include <QTest>

using namespace velmora;

// Each test function takes its cases from the function of the same name ending in _data, which Qt
// Test runs first. The three pairs build on one another: one name against one pattern, then a
// database and table against a dotted pattern, then whole lists of patterns put into a
// TableSelection. A case added to a table needs no other change, as long as its values follow the
// order and types of the columns.
class TstTableSelection : public QObject {
    Q_OBJECT
private slots:
    void nameMatches_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << "ventas"
                               << "ventas" << true;
        // Letters are compared as they are, with no folding: v against V is already a mismatch.
        QTest::newRow("case counts") << "ventas"
                                     << "Ventas" << false;
        QTest::newRow("accent counts") << "almacen"
                                       << "almacén" << false;
        QTest::newRow("star, any run") << "v*s"
                                       << "ventas" << true;
        QTest::newRow("star, empty run") << "ventas*"
                                         << "ventas" << true;
        // The only a in the name is followed by an s, so the pattern is used up with a letter left
        // over. A match must cover the whole name, not just its start.
        QTest::newRow("star must reach the end") << "v*a"
                                                 << "ventas" << false;
        // The first star takes b, and the second must take nan for the last a to fall on the end.
        // Taking only n would leave na over, so the matcher has to try longer runs before it gives
        // up.
        QTest::newRow("star backtracks") << "*a*a"
                                         << "banana" << true;
        QTest::newRow("question, one character") << "t?bla"
                                                 << "tabla" << true;
        // The five letters use up the name and the question mark finds nothing to take.
        QTest::newRow("question, not zero") << "tabla?"
                                            << "tabla" << false;
        QTest::newRow("question takes an accented letter") << "almac?n"
                                                           << "almacén" << true;
        // The emoji is four bytes in UTF-8 and two UTF-16 units in a QString, so stepping unit by
        // unit would need two question marks. The literal is cut before the b because b is a hex
        // digit and would otherwise be read as part of the last escape.
        QTest::newRow("question takes an emoji whole") << "a?b"
                                                       << QString::fromUtf8("a\xF0\x9F\x93\xA6"
                                                                            "b")
                                                       << true;
        QTest::newRow("tab is a character") << "a?b"
                                            << "a\tb" << true;
        QTest::newRow("tab matched as itself") << "a\tb"
                                               << "a\tb" << true;
        QTest::newRow("tab is not a space") << "a b"
                                            << "a\tb" << false;
        // C++ takes one of the two backslashes, so the matcher sees a single one before the star.
        QTest::newRow("escaped star is a star") << "b\\*c"
                                                << "b*c" << true;
        QTest::newRow("escaped star is not any run") << "b\\*c"
                                                     << "bxc" << false;
        // Escaped, the question mark stands only for itself, and x is not one.
        QTest::newRow("escaped question") << "b\\?"
                                          << "bx" << false;
        QTest::newRow("bare star matches a star too") << "b*c"
                                                      << "b*c" << true;
    }
    void nameMatches() {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(NameMatches(pattern, name), matches);
    }

    void qualifiedMatches_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("matches");
        QTest::newRow("both exact") << "ventas.clientes"
                                    << "ventas"
                                    << "clientes" << true;
        QTest::newRow("other database") << "ventas.clientes"
                                        << "rrhh"
                                        << "clientes" << false;
        QTest::newRow("any table") << "ventas.*"
                                   << "ventas"
                                   << "facturas" << true;
        // The dot is tried at each place: a dot inside a name needs no escape.
        QTest::newRow("dot in the table") << "ventas.a.b"
                                          << "ventas"
                                          << "a.b" << true;
        // Cut at the first dot, the pattern asks for database v and table 1.t, which fails; cut at
        // the second, it asks for v.1 and t, which matches. One cut that fits is enough.
        QTest::newRow("dot in the database") << "v.1.t"
                                             << "v.1"
                                             << "t" << true;
        // Without a dot there is nowhere to cut the pattern, so it matches no table at all,
        // although the star could take .t from the joined name.
        QTest::newRow("star never crosses into the table by itself") << "ventas*"
                                                                     << "ventas"
                                                                     << "t" << false;
        // The only dot is escaped, so it belongs to a name and leaves no place to cut.
        QTest::newRow("escaped dot is no split") << "a\\.b"
                                                 << "a"
                                                 << "b" << false;
    }
    void qualifiedMatches() {
        QFETCH(QString, pattern);
        QFETCH(QString, database);
        QFETCH(QString, table);
        QFETCH(bool, matches);
        QCOMPARE(QualifiedMatches(pattern, database, table), matches);
    }

    void selection_data() {
        QTest::addColumn<QStringList>("databases");
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("taken");
        const QStringList all{"ventas.clientes", "ventas.facturas", "rrhh.nominas"};
        QTest::newRow("nothing asked: all")
            << QStringList{} << QStringList{} << QStringList{} << all;
        QTest::newRow("a database") << QStringList{"ventas"} << QStringList{} << QStringList{}
                                    << QStringList{"ventas.clientes", "ventas.facturas"};
        // A table is taken when either list matches it: nominas through its database, facturas
        // through ventas.f*, and clientes through neither. The expected order is that of the
        // listing, not that of the patterns.
        QTest::newRow("database or table")
            << QStringList{"rrhh"} << QStringList{"ventas.f*"} << QStringList{}
            << QStringList{"ventas.facturas", "rrhh.nominas"};
        QTest::newRow("excluded wins")
            << QStringList{"ventas"} << QStringList{} << QStringList{"*.clientes"}
            << QStringList{"ventas.facturas"};
        // With nothing asked for, an exclusion takes away from the full listing rather than from
        // an empty choice.
        QTest::newRow("excluded alone") << QStringList{} << QStringList{} << QStringList{"rrhh.*"}
                                        << QStringList{"ventas.clientes", "ventas.facturas"};
    }
    void selection() {
        QFETCH(QStringList, databases);
        QFETCH(QStringList, tables);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, taken);
        TableSelection selection;
        for (const QString& pattern : databases)
            selection.AddDatabase(pattern);
        for (const QString& pattern : tables)
            selection.AddTable(pattern);
        for (const QString& pattern : excluded)
            selection.AddExcluded(pattern);
        QStringList got;
        for (const QString name : {"ventas.clientes", "ventas.facturas", "rrhh.nominas"}) {
            // Each name here holds exactly one dot, so the split gives the database and the table.
            const QStringList parts = name.split('.');
            if (selection.Takes(parts[0], parts[1]))
                got << name;
        }
        QCOMPARE(got, taken);
    }
};

QTEST_GUILESS_MAIN(TstTableSelection)
#include "tst_table_selection.moc"
