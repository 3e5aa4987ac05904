// The listing of a direction's tables against stand-ins: bar steps, window states, the query, the
// rows, and the key handler of the options.
#include "ListingWindow.h"

#include <QtTest>

using namespace listing_tests;
using testing_support::FakeBasesDD;
using testing_support::FakeRecordset;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

std::shared_ptr<FakeBasesDD> basesListing(Rows rows, int reportedCount = -2) {
    auto bases = std::make_shared<FakeBasesDD>();
    bases->recordsetFor = [rows = std::move(rows), reportedCount](const QString&) {
        return std::make_shared<FakeRecordset>(rows, reportedCount);
    };
    return bases;
}

// InnoDB and MyISAM answer with rows of their own.
std::shared_ptr<FakeBasesDD> basesByEngine(Rows innodb, Rows myisam) {
    auto bases = std::make_shared<FakeBasesDD>();
    bases->recordsetFor = [innodb = std::move(innodb),
                           myisam = std::move(myisam)](const QString& source) {
        if (source.contains(QStringLiteral("Engine='InnoDB'")))
            return std::make_shared<FakeRecordset>(innodb);
        if (source.contains(QStringLiteral("Engine='MyISAM'")))
            return std::make_shared<FakeRecordset>(myisam);
        throw testing_support::DatabaseError(QStringLiteral("unexpected source ") + source);
    };
    return bases;
}

QStringList numbered(int n) {
    QStringList numbers;
    for (int i = 1; i <= n; ++i)
        numbers << QString::number(i);
    return numbers;
}

} // namespace

class TstListing : public QObject {
    Q_OBJECT
private slots:
    void barSequence_data();
    void barSequence();
    void trailOfARelisting_data();
    void trailOfARelisting();
    void windowStates_data();
    void windowStates();
    void relistingKeepsOnlyFreshRows();
    void queryText_data();
    void queryText();
    void connectionHandedBackIsKept();
    void nullFieldGivesEmptyPiece();
    void namesKeepEveryCharacter_data();
    void namesKeepEveryCharacter();
    void failuresReachTheCaller_data();
    void failuresReachTheCaller();
    void keysGoToEnter_data();
    void keysGoToEnter();
    void keysTypedOnAnOptionReachEnter();
};

void TstListing::barSequence_data() {
    QTest::addColumn<int>("delivered");
    QTest::addColumn<int>("reported"); // RecordCount
    QTest::addColumn<std::vector<int>>("head");
    QTest::addColumn<std::vector<int>>("tail");

    QTest::newRow("no table") << 0 << 0 << std::vector<int>{0, 100} << std::vector<int>{};
    QTest::newRow("one table") << 1 << 1 << std::vector<int>{0, 100, 100} << std::vector<int>{};
    QTest::newRow("eight tables") << 8 << 8
                                  << std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 100, 100}
                                  << std::vector<int>{};
    // Rows 197 to 200 give 98.5, 99, 99.5 and 100: halves to the even neighbour at the top too.
    QTest::newRow("two hundred tables") << 200 << 200 << std::vector<int>{0, 0, 1, 2, 2, 2, 3, 4}
                                        << std::vector<int>{98, 99, 100, 100, 100};
    QTest::newRow("more rows than counted")
        << 5 << 3 << std::vector<int>{0, 33, 67, 100, 100, 100, 100} << std::vector<int>{};
    QTest::newRow("fewer rows than counted")
        << 2 << 4 << std::vector<int>{0, 25, 50, 100} << std::vector<int>{};
    QTest::newRow("cannot count (-1)")
        << 3 << -1 << std::vector<int>{0, 100, 100, 100, 100} << std::vector<int>{};
    QTest::newRow("counted 0 but has rows")
        << 3 << 0 << std::vector<int>{0, 100, 100, 100, 100} << std::vector<int>{};
}

void TstListing::barSequence() {
    QFETCH(int, delivered);
    QFETCH(int, reported);
    QFETCH(std::vector<int>, head);
    QFETCH(std::vector<int>, tail);

    ListingWindow w(basesListing(tables(delivered), reported));
    w.form->optTipo_Click(0);

    const std::vector<int>& drawn = w.percentages;
    QCOMPARE(drawn.size(), static_cast<std::size_t>(delivered + 2));
    QCOMPARE(std::vector<int>(drawn.begin(), drawn.begin() + head.size()), head);
    QCOMPARE(std::vector<int>(drawn.end() - tail.size(), drawn.end()), tail);
    for (int percent : drawn)
        QVERIFY2(percent >= 0 && percent <= 100, qPrintable(QString::number(percent)));

    QCOMPARE(w.form->mfgReja->Rows(), delivered + 1);
    QCOMPARE(w.column(0), numbered(delivered));
    QCOMPARE(w.column(3), QStringList(delivered, QStringLiteral("Sí")));
    if (delivered > 0)
        QCOMPARE(w.form->mfgReja->TextMatrix(delivered, 2), QStringLiteral("t%1").arg(delivered));
}

void TstListing::trailOfARelisting_data() {
    QTest::addColumn<int>("tables");
    QTest::addColumn<QStringList>("expected");

    const QStringList start = {"hide:cmdProceder", "hide:cmdMarcar", "hide:cmdDesmarcar",
                               "hide:Label1",      "hide:mfgReja",   "show:Picture1",
                               "pointer:11",       "query@rows1",    "bar:0@rows1"};
    const QStringList restore = {"hide:Picture1", "show:Label1", "show:mfgReja"};
    const QStringList end = {"pointer:0", "grid has the focus", "released"};

    QTest::newRow("two tables")
        << 2
        << start + QStringList{"bar:50@rows2", "bar:100@rows3", "bar:100@rows3"} + restore +
               QStringList{"show:cmdMarcar", "show:cmdDesmarcar", "show:cmdProceder"} + end;
    QTest::newRow("no table") << 0 << start + QStringList{"bar:100@rows1"} + restore + end;
}

// A second listing, after one that showed everything, so that every hide and show is seen.
void TstListing::trailOfARelisting() {
    QFETCH(int, tables);
    QFETCH(QStringList, expected);

    auto bases = std::make_shared<FakeBasesDD>();
    ListingWindow w(bases);
    int listings = 0;
    bases->recordsetFor = [&](const QString&) {
        w.trail << QStringLiteral("query@rows%1").arg(w.form->mfgReja->Rows());
        return std::make_shared<FakeRecordset>(listing_tests::tables(listings++ == 0 ? 3 : tables));
    };
    QVERIFY(w.showActive());
    w.form->optTipo_Click(0);
    w.trail.clear();

    w.form->optTipo_Click(1);
    QCOMPARE(w.trail, expected);
}

void TstListing::windowStates_data() {
    QTest::addColumn<int>("tables");
    QTest::addColumn<bool>("shown"); // the window on screen, or not yet shown

    QTest::newRow("tables, window shown") << 3 << true;
    QTest::newRow("no table, window shown") << 0 << true;
    QTest::newRow("tables, window not yet shown") << 3 << false;
    QTest::newRow("no table, window not yet shown") << 0 << false;
}

void TstListing::windowStates() {
    QFETCH(int, tables);
    QFETCH(bool, shown);

    ListingWindow w(basesListing(listing_tests::tables(tables)));
    if (shown)
        QVERIFY(w.showActive());
    velmora::frmPrincipal& f = *w.form;
    // The controls' own visibility flags: they are what a hidden window keeps for later.
    auto flags = [&] {
        return QList<bool>{!f.mfgReja->isHidden(),   !f.Label1->isHidden(),
                           !f.Picture1->isHidden(),  !f.cmdProceder->isHidden(),
                           !f.cmdMarcar->isHidden(), !f.cmdDesmarcar->isHidden()};
    };
    QList<QList<bool>> whileDrawing;
    std::vector<std::vector<int>> pointersWhileDrawing;
    w.factory.Register(QString::fromLatin1(kovra::ProgId::DeControles), [&] {
        struct Observer : kovra::DeControles {
            std::function<void()> onDraw;
            void BarraPorcentaje(kovra::PictureBox*, std::int16_t) override { onDraw(); }
        };
        auto bar = std::make_shared<Observer>();
        bar->onDraw = [&] {
            whileDrawing << flags();
            pointersWhileDrawing.push_back(w.ui.pointers);
        };
        return bar;
    });

    f.optTipo_Click(0);

    QCOMPARE(whileDrawing.size(), tables + 2);
    for (const QList<bool>& state : whileDrawing)
        QCOMPARE(state, (QList<bool>{false, false, true, false, false, false}));
    for (const std::vector<int>& pointers : pointersWhileDrawing)
        QCOMPARE(pointers, std::vector<int>{kovra::MousePointer::Hourglass});

    const bool buttons = tables > 0;
    QCOMPARE(flags(), (QList<bool>{true, true, false, buttons, buttons, buttons}));
    QCOMPARE(w.ui.pointers,
             (std::vector<int>{kovra::MousePointer::Hourglass, kovra::MousePointer::Default}));
    if (shown) {
        QVERIFY(w.gridHasFocus());
        QCOMPARE(f.mfgReja->isVisible(), true);
        QCOMPARE(f.cmdProceder->isVisible(), buttons);
    }
}

void TstListing::relistingKeepsOnlyFreshRows() {
    ListingWindow w(basesByEngine({{"a", "i1"}, {"b", "i2"}}, tables(5, QStringLiteral("m"))));
    velmora::frmPrincipal& f = *w.form;
    QVERIFY(w.showActive());

    f.optTipo_Click(0);
    f.cmdDesmarcar_Click();
    f.optTipo_Click(1);
    QCOMPARE(w.column(2), (QStringList{"t1", "t2", "t3", "t4", "t5"}));
    f.cmdDesmarcar_Click();
    w.setCurrentRow(5);
    std::int16_t space = 32;
    f.mfgReja_KeyPress(space);
    f.optTipo_Click(0);

    QCOMPARE(f.mfgReja->Rows(), 3);
    QCOMPARE(w.column(0), (QStringList{"1", "2"}));
    QCOMPARE(w.column(1), (QStringList{"a", "b"}));
    QCOMPARE(w.column(2), (QStringList{"i1", "i2"}));
    QCOMPARE(w.column(3), (QStringList{"Sí", "Sí"}));
    QCOMPARE(f.mfgReja->TextMatrix(0, 3), QStringLiteral("Convertir"));
    // One bar object per listing, each released when its listing ends.
    QCOMPARE(w.barsCreated, 3);
    QCOMPARE(w.trail.count(QStringLiteral("released")), 3);
}

void TstListing::queryText_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("source");

    QTest::newRow("InnoDB a MyISAM")
        << 0
        << "information_schema.tables where Engine='InnoDB' and BINARY "
           "Table_schema<>'information_schema' and BINARY Table_schema<>'mysql' and "
           "Table_type<>'SEQUENCE'";
    QTest::newRow("MyISAM a InnoDB")
        << 1
        << "information_schema.tables where Engine='MyISAM' and BINARY "
           "Table_schema<>'information_schema' and BINARY Table_schema<>'mysql' and "
           "Table_type<>'SEQUENCE'";
}

void TstListing::queryText() {
    QFETCH(int, index);
    QFETCH(QString, source);

    auto bases = std::make_shared<FakeBasesDD>();
    ListingWindow w(bases);
    w.form->optTipo_Click(static_cast<std::int16_t>(index));

    QCOMPARE(bases->queries.size(), std::size_t{1});
    QCOMPARE(bases->queries[0].source, source);
    QCOMPARE(bases->queries[0].fields, QStringLiteral("Table_schema,Table_Name"));
}

void TstListing::connectionHandedBackIsKept() {
    struct Replacing : FakeBasesDD {
        void AbrirTabla(kovra::RecordsetRef& rs, kovra::ConnectionRef& cn, const QString& source,
                        const QString& fields) override {
            received.push_back(cn);
            cn = std::make_shared<testing_support::FakeConnection>();
            handedBack.push_back(cn);
            FakeBasesDD::AbrirTabla(rs, cn, source, fields);
        }
        std::vector<kovra::ConnectionRef> received, handedBack;
    };
    auto bases = std::make_shared<Replacing>();
    ListingWindow w(bases);
    const auto original = std::make_shared<testing_support::FakeConnection>();
    w.form->cnConexion = original;

    w.form->optTipo_Click(0);
    w.form->optTipo_Click(1);

    QCOMPARE(bases->received.size(), std::size_t{2});
    QCOMPARE(bases->received[0], kovra::ConnectionRef(original));
    QCOMPARE(bases->received[1], bases->handedBack[0]);
    QCOMPARE(w.form->cnConexion, bases->handedBack[1]);
}

void TstListing::nullFieldGivesEmptyPiece() {
    ListingWindow w(basesListing({{QVariant(), "sin base"}, {"con base", QVariant()}, {"x", "y"}}));
    w.form->optTipo_Click(0);

    QCOMPARE(w.form->mfgReja->Rows(), 4);
    QCOMPARE(w.column(0), (QStringList{"1", "2", "3"}));
    QCOMPARE(w.column(1), (QStringList{"", "con base", "x"}));
    QCOMPARE(w.column(2), (QStringList{"sin base", "", "y"}));
    QCOMPARE(w.column(3), (QStringList{"Sí", "Sí", "Sí"}));
}

void TstListing::namesKeepEveryCharacter_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("table");
    QTest::newRow("mark after a tab in the table") << "ventas"
                                                   << "clientes\tSí";
    QTest::newRow("table after a tab in the database") << "ventas\tclientes"
                                                       << "Sí";
    QTest::newRow("tabs only") << "\t"
                               << "\t\t\t";
    QTest::newRow("line breaks") << "ventas\r\nviejas"
                                 << "cli\rentes\nSí";
}

void TstListing::namesKeepEveryCharacter() {
    QFETCH(QString, database);
    QFETCH(QString, table);
    // Plain rows on both sides, which a name that spills would reach.
    ListingWindow w(basesListing({{"antes", "uno"}, {database, table}, {"después", "dos"}}));
    w.form->optTipo_Click(1);

    QCOMPARE(w.form->mfgReja->Rows(), 4);
    QCOMPARE(w.column(0), (QStringList{"1", "2", "3"}));
    QCOMPARE(w.column(1), (QStringList{"antes", database, "después"}));
    QCOMPARE(w.column(2), (QStringList{"uno", table, "dos"}));
    QCOMPARE(w.column(3), (QStringList{"Sí", "Sí", "Sí"}));
}

void TstListing::failuresReachTheCaller_data() {
    QTest::addColumn<bool>("barUncreatable");
    QTest::addColumn<bool>("noRecordset"); // the query leaves an empty reference
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("queries");

    QTest::newRow("DeControles cannot be created")
        << true << false << kovra::ErrorNumber::CannotCreateObject << 0;
    QTest::newRow("the query fails") << false << false << kovra::ErrorNumber::Database << 1;
    QTest::newRow("the query leaves no recordset")
        << false << true << kovra::ErrorNumber::TypeMismatch << 1;
}

void TstListing::failuresReachTheCaller() {
    QFETCH(bool, barUncreatable);
    QFETCH(bool, noRecordset);
    QFETCH(int, number);
    QFETCH(int, queries);

    auto bases = std::make_shared<FakeBasesDD>();
    bases->recordsetFor = [noRecordset](const QString&) -> kovra::RecordsetRef {
        if (noRecordset)
            return nullptr;
        throw testing_support::DatabaseError(QStringLiteral("Table 'information_schema.tables' "
                                                            "doesn't exist"),
                                             1146);
    };
    ListingWindow w(bases);
    if (barUncreatable)
        w.factory.MakeUncreatable(QString::fromLatin1(kovra::ProgId::DeControles));
    // A listing that fails before it starts leaves the last one's row in the grid.
    w.fill({QStringLiteral("Sí")});

    try {
        w.form->optTipo_Click(1);
        QFAIL("the listing swallowed the error");
    } catch (const kovra::ComError& error) {
        QCOMPARE(error.Number(), number);
    }
    QCOMPARE(static_cast<int>(bases->queries.size()), queries);
    QVERIFY(w.percentages.empty());
    QCOMPARE(w.form->mfgReja->Rows(), barUncreatable ? 2 : 1);
}

void TstListing::keysGoToEnter_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("typed");
    QTest::addColumn<int>("after"); // the code the option goes on with

    QTest::newRow("Enter on the first option") << 0 << 13 << 0;
    QTest::newRow("Enter on the second option") << 1 << 13 << 0;
    QTest::newRow("a letter") << 0 << int('m') << int('m');
    QTest::newRow("space") << 1 << 32 << 32;
}

void TstListing::keysGoToEnter() {
    QFETCH(int, index);
    QFETCH(int, typed);
    QFETCH(int, after);

    auto bases = std::make_shared<FakeBasesDD>();
    ListingWindow w(bases);
    std::int16_t code = static_cast<std::int16_t>(typed);
    w.form->optTipo_KeyPress(static_cast<std::int16_t>(index), code);

    QCOMPARE(w.tkcm->entered, std::vector<int>{typed});
    QCOMPARE(int(code), after);
    QVERIFY(bases->queries.empty());
    QCOMPARE(w.barsCreated, 0);
}

void TstListing::keysTypedOnAnOptionReachEnter() {
    auto bases = std::make_shared<FakeBasesDD>();
    ListingWindow w(bases);
    QVERIFY(w.showActive());
    w.form->optTipo[1]->setFocus();

    QTest::keyClick(w.form->optTipo[1], Qt::Key_X);
    QTest::keyClick(w.form->optTipo[1], Qt::Key_Return);

    QCOMPARE(w.tkcm->entered, (std::vector<int>{'x', 13}));
    QVERIFY(bases->queries.empty());
}

QTEST_MAIN(TstListing)
#include "tst_listing.moc"
