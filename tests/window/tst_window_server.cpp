// The window's grid over a real server's listing: sorting by each column, the filter, marking
// through it, ranges and the space bar, a row's note from the keyboard, the confirmation's
// counts, stopping a run from its button, and the listing read again after a run.
#include "ListingWindow.h"
#include "RunServerFixture.h"
#include "RunStatements.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"
#include "text/VisibleText.h"
#include "ui/RowNotes.h"
#include "widgets/BarDeControles.h"
#include "widgets/GridModel.h"

#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <map>

using listing_tests::ListingWindow;
using testing_support::AdminSession;
using testing_support::ServerParams;
using namespace velmora::GridRows;

namespace {

// Both database names begin with this, so the same text serves as the filter that narrows the grid
// to the fixture and as the test that picks the fixture's rows out of the server's.
const QString kPrefix = QStringLiteral("velmora_win_");
const QString kStore = QStringLiteral("velmora_win_almacén");
const QString kOther = QStringLiteral("velmora_win_otra");
// The tab inside the name is deliberate: the filter has to find this table both by its raw name
// and by the form the grid displays.
const QString kTab = QStringLiteral("tarifas\t2023");

// Each table's rows, all distinct, so that sorting by rows or by size has one answer. As text,
// neither sorts as its numbers do: "20.000" comes before "200", "2,1 MB" before "2,2 KB".
struct FixtureTable {
    QString database;
    QString table;
    int rows;
};
// Seven tables that, with kWide added by createFixture, make the eight rows several tests count.
// Five are in kStore and two in kOther; adding one here changes those counts and the expected
// lists. No name repeats across the two databases, so a table can be looked up by name alone.
const QList<FixtureTable> kTables = {
    {kStore, QStringLiteral("pequeña"), 2},
    {kStore, QStringLiteral("Árbol"), 3},
    {kStore, kTab, 5},
    {kStore, QStringLiteral("mediana"), 200},
    {kStore, QStringLiteral("grande"), 20000},
    {kOther, QStringLiteral("clientes"), 7},
    {kOther, QStringLiteral("pedidos"), 11},
};
// A MyISAM row too wide for an InnoDB page: the server refuses it (1118).
const QString kWide = QStringLiteral("ancha");

std::shared_ptr<kovra::MariaBasesDD> pointedAt(const ServerParams& params) {
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params, QString(), QString());
    return bases;
}

// A listing window whose connection goes to the test server, with helpers that speak in grid rows.
// Those count from 1 in the listing's order, whatever the sort or filter, while the plan and the
// Qt models count from 0; hence the "- 1" throughout.
class ServerWindow : public ListingWindow {
public:
    explicit ServerWindow(const ServerParams& params) : ListingWindow(pointedAt(params)) {
        // The controls bar is registered before the connection is opened on the form, which the
        // base class has already built by the time this body runs.
        factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                         [] { return std::make_shared<kovra::BarDeControles>(); });
        comun.oBases->AbrirBdD(form->cnConexion);
    }

    // The MyISAM tables listed with their verdicts, and only the fixture's shown.
    bool listMyIsam() {
        // setChecked does not emit clicked, so the handler is called by hand to start the listing.
        form->optTipo[1]->setChecked(true);
        form->optTipo_Click(1);
        // Verdicts arrive while the event loop runs, hence a wait that keeps processing events.
        // After two minutes it gives up and returns false, which the callers turn into a failure
        // through QVERIFY.
        if (!QTest::qWaitFor([this] { return !form->VerdictsPending(); }, 120000))
            return false;
        form->txtFiltro->setText(kPrefix);
        return true;
    }

    kovra::FlexGrid& grid() { return *form->mfgReja; }
    QTableView& view() { return *grid().view(); }

    QString nameOf(int row) { return form->Plan().Table(row - 1); }
    // Of the fixture's rows: the server may hold others.
    QStringList shownTables() {
        QStringList names;
        for (const int row : grid().ShownRows())
            if (form->Plan().Database(row - 1).startsWith(kPrefix))
                names << nameOf(row);
        return names;
    }
    // Searches every listed row, hidden by the filter or not. Returns 0 when the table is not
    // listed, which is no table's row; the last test uses that to see that a converted table has
    // gone.
    int rowOf(const QString& table) {
        for (int row = 1; row < grid().Rows(); ++row)
            if (form->Plan().Database(row - 1).startsWith(kPrefix) && nameOf(row) == table)
                return row;
        return 0;
    }
    // The table must be listed: a missing one gives row 0, which holds no table's mark.
    QString markOf(const QString& table) { return grid().TextMatrix(rowOf(table), kMarkColumn); }

    // Sorts as a user would, with a real click on the header. Grid columns count from 1 and header
    // sections from 0, so column 1 is section 0.
    void clickHeader(int col) {
        QHeaderView* header = view().horizontalHeader();
        const int section = col - 1;
        // Brings the column into view first, as the click below is placed in viewport coordinates
        // and would miss a section scrolled out. The index is only valid if at least one row is
        // shown.
        view().scrollTo(view().model()->index(0, section));
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, Qt::NoModifier,
            QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    }
};

} // namespace

// Each test, and each of its data rows, rebuilds the fixture and opens its own window, so marks,
// converted tables and sort order never carry over from one to the next.
class TstWindowServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sortsEachColumn_data();
    void sortsEachColumn();
    void filter_data();
    void filter();
    void marksThroughTheFilter();
    void rangesAndTheSpaceBar();
    void noteFromTheKeyboard_data();
    void noteFromTheKeyboard();
    void confirmationCounts();
    void stopFromTheButtonThenReadAgain();

private:
    void createFixture();
    // Null until initTestCase has got its parameters; cleanupTestCase checks it before dropping
    // anything.
    std::unique_ptr<AdminSession> admin_;
    ServerParams params_;
};

void TstWindowServer::initTestCase() {
    // The macro itself declares the local params that is copied into the member below.
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params_);
}

void TstWindowServer::cleanupTestCase() {
    if (admin_)
        run_tests::dropFixture(*admin_, QStringLiteral("velmora\\_win\\_"), {});
}

// Drops what an earlier test or an interrupted run left before creating anything, so it can be
// called at any time and the CREATE statements never meet an existing name. The underscores in the
// pattern are escaped because a bare one matches any character in a LIKE pattern.
void TstWindowServer::createFixture() {
    run_tests::dropFixture(*admin_, QStringLiteral("velmora\\_win\\_"), {});
    for (const QString& database : {kStore, kOther})
        admin_->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4")
                         .arg(testing_support::quoteIdentifier(database)));
    for (const FixtureTable& t : kTables) {
        const QString name = run_tests::qualified(t.database, t.table);
        admin_->exec(
            QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, nombre CHAR(100)) ENGINE=MyISAM")
                .arg(name));
        // seq_1_to_N is a virtual table of MariaDB's SEQUENCE engine holding the numbers 1 to N,
        // so "pequeña" reads seq_1_to_2 and gets ids 1 and 2. The first arg call fills %1 and %2
        // together, leaving %3 for the row count.
        admin_->exec(QStringLiteral("INSERT INTO %1 SELECT seq, 'x' FROM %2.seq_1_to_%3")
                         .arg(name, testing_support::quoteIdentifier(t.database))
                         .arg(t.rows));
    }
    QString wide;
    // Yields ", c1 CHAR(60) ..." up to c40, each piece with its leading comma, so the whole can
    // follow the id column directly.
    for (int i = 1; i <= 40; ++i)
        wide += QStringLiteral(", c%1 CHAR(60) NOT NULL DEFAULT ''").arg(i);
    admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY%2) ENGINE=MyISAM")
                     .arg(run_tests::qualified(kOther, kWide), wide));
    // Exact sizes and rows in the catalogue.
    for (const FixtureTable& t : kTables)
        admin_->exec(
            QStringLiteral("ANALYZE TABLE %1").arg(run_tests::qualified(t.database, t.table)));
}

void TstWindowServer::sortsEachColumn_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<QStringList>("ascending"); // the tables, by the column's values
    const QString tab = kTab;
    // Without accents and case: "Árbol" first; ties keep the listing's order.
    QTest::newRow("Tabla") << int(kTableColumn)
                           << QStringList{"ancha",   "Árbol",   "clientes", "grande",
                                          "mediana", "pedidos", "pequeña",  tab};
    QTest::newRow("Filas") << int(kRowsColumn)
                           << QStringList{"ancha",    "pequeña", "Árbol",   tab,
                                          "clientes", "pedidos", "mediana", "grande"};
    // The same order as by rows: the seven filled tables share one definition, so more rows means
    // more bytes, and "ancha" has none.
    QTest::newRow("Tamaño") << int(kSizeColumn)
                            << QStringList{"ancha",    "pequeña", "Árbol",   tab,
                                           "clientes", "pedidos", "mediana", "grande"};
}

void TstWindowServer::sortsEachColumn() {
    QFETCH(int, col);
    QFETCH(QStringList, ascending);
    createFixture();
    ServerWindow w(params_);
    QVERIFY(w.showActive());
    QVERIFY(w.listMyIsam());
    // Kept to compare with the order after the third click. It must already be ascending, which
    // shows that the view starts in the listing's order.
    const std::vector<std::int32_t> listed = w.grid().ShownRows();
    QCOMPARE(listed.size(), std::size_t(8));
    QVERIFY(std::is_sorted(listed.begin(), listed.end()));

    w.clickHeader(col);
    QCOMPARE(w.shownTables(), ascending);
    // The row numbers stay the listing's.
    const std::vector<std::int32_t> sorted = w.grid().ShownRows();
    // viewRow is the position on screen and sorted[viewRow] the grid row found there. By rows, the
    // first header must show the listing's number for "ancha", not 1.
    for (int viewRow = 0; viewRow < int(sorted.size()); ++viewRow)
        QCOMPARE(w.view().model()->headerData(viewRow, Qt::Vertical).toString(),
                 QString::number(sorted[std::size_t(viewRow)]));

    w.clickHeader(col);
    // An exact reversal is right only because the fixture's values are all distinct; tied tables
    // could keep their order in both directions.
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(w.shownTables(), descending);

    // A third click gives back the listing's order, which the run keeps whatever the view shows.
    w.clickHeader(col);
    QCOMPARE(w.grid().ShownRows(), listed);
}

void TstWindowServer::filter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tables"); // in the listing's order, as sorted by name here
    const QStringList store{"grande", "mediana", "pequeña", kTab, "Árbol"};
    // The text is found in kStore's name, not in any table's, so all five of its tables stay and
    // none of kOther's.
    QTest::newRow("database without its accent") << "ALMACEN" << store;
    QTest::newRow("database with its accent") << "almacén" << store;
    QTest::newRow("table with an accent, typed without") << "arbol" << QStringList{"Árbol"};
    QTest::newRow("table with a ñ") << "PEQUENA" << QStringList{"pequeña"};
    QTest::newRow("a name pasted with its tab") << kTab << QStringList{kTab};
    // The tab is not displayed raw, so this text differs from the row above yet must find the same
    // table.
    QTest::newRow("a name copied from the grid") << kovra::VisibleText(kTab) << QStringList{kTab};
    QTest::newRow("nothing") << "zzz-ninguna" << QStringList{};
}

void TstWindowServer::filter() {
    QFETCH(QString, text);
    QFETCH(QStringList, tables);
    createFixture();
    ServerWindow w(params_);
    QVERIFY(w.showActive());
    QVERIFY(w.listMyIsam());
    // Sorted first, so that the filter is tried over a view that is no longer in the listing's
    // order.
    w.clickHeader(kTableColumn);
    // Ctrl+F has to move the focus to the filter box; focusWidget is only meaningful because
    // showActive made the window active.
    QTest::keyClick(w.form.get(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.form->txtFiltro));
    w.form->txtFiltro->setText(text);

    QStringList shown = w.shownTables();
    QStringList expected = tables;
    // Both sides are sorted by code unit, so only which tables are shown is compared here, not
    // their order.
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(shown, expected);
    // With no row left to show, the grid must have no current row, which it reports as 0.
    if (tables.isEmpty())
        QCOMPARE(w.grid().Row(), 0);
}

void TstWindowServer::marksThroughTheFilter() {
    createFixture();
    ServerWindow w(params_);
    QVERIFY(w.showActive());
    QVERIFY(w.listMyIsam());
    // The captions follow the filter: "estas" while listMyIsam's filter is on, "todas" once it is
    // cleared, because the buttons act on the rows shown.
    QCOMPARE(w.form->cmdMarcar->text(), QStringLiteral("Marcar es&tas"));
    w.form->txtFiltro->setText(kOther);
    QCOMPARE(w.form->cmdDesmarcar->text(), QStringLiteral("Desmarcar est&as"));
    w.form->cmdDesmarcar->click();
    w.form->txtFiltro->clear();
    QCOMPARE(w.form->cmdMarcar->text(), QStringLiteral("Marcar &todas"));
    QCOMPARE(w.form->cmdDesmarcar->text(), QStringLiteral("Desm&arcarlas"));

    // Only the rows shown changed; every other row of the server kept its mark.
    for (int row = 1; row < w.grid().Rows(); ++row) {
        const bool shown = w.form->Plan().Database(row - 1) == kOther;
        QCOMPARE(w.grid().TextMatrix(row, kMarkColumn), shown ? kUnmarked : kMarked);
    }
    // Unmarks "Árbol" alone, so that the next step has to bring back marks from both databases:
    // this one and the three removed in kOther.
    w.form->txtFiltro->setText(QStringLiteral("ÁRBOL"));
    w.form->cmdDesmarcar->click();
    w.form->txtFiltro->setText(QStringLiteral("a"));
    w.form->cmdMarcar->click();
    w.form->txtFiltro->clear();
    // Every fixture's database has an "a".
    for (const QString& table : {"Árbol", "clientes", "pedidos", "ancha"})
        QCOMPARE(w.markOf(table), kMarked);
}

void TstWindowServer::rangesAndTheSpaceBar() {
    createFixture();
    ServerWindow w(params_);
    QVERIFY(w.showActive());
    QVERIFY(w.listMyIsam());
    w.clickHeader(kTableColumn); // ancha, Árbol, clientes, grande, mediana, pedidos, ...
    w.grid().SetFocus();
    // Row and SetRow use the listing's row numbers, not positions on screen, so they are compared
    // with rowOf even though the view is sorted by name.
    w.grid().SetRow(w.rowOf(QStringLiteral("grande")));
    // From the keyboard, so that a range starts at clientes.
    QTest::keyClick(&w.view(), Qt::Key_Up);
    QCOMPARE(w.grid().Row(), w.rowOf(QStringLiteral("clientes")));
    QTest::keyClick(&w.view(), Qt::Key_Space);
    QCOMPARE(w.markOf(QStringLiteral("clientes")), kUnmarked);

    // Shift+Up twice from clientes: ancha, Árbol, clientes; each flips as one row does.
    QTest::keyClick(&w.view(), Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&w.view(), Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(&w.view(), Qt::Key_Space);
    QCOMPARE(w.markOf(QStringLiteral("ancha")), kUnmarked);
    QCOMPARE(w.markOf(QStringLiteral("Árbol")), kUnmarked);
    QCOMPARE(w.markOf(QStringLiteral("clientes")), kMarked);
    QCOMPARE(w.markOf(QStringLiteral("grande")), kMarked);

    // A click, then Shift+click: grande to pedidos.
    auto centreOf = [&](const QString& table) {
        // The view only knows indexes of its own sorted and filtered model, so the source index
        // has to be mapped through the proxy before visualRect can place it.
        const QModelIndex source = w.grid().model()->index(w.rowOf(table) - 1, 0);
        auto* proxy = static_cast<QAbstractProxyModel*>(w.view().model());
        return w.view().visualRect(proxy->mapFromSource(source)).center();
    };
    QTest::mouseClick(w.view().viewport(), Qt::LeftButton, Qt::NoModifier,
                      centreOf(QStringLiteral("grande")));
    QTest::mouseClick(w.view().viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      centreOf(QStringLiteral("pedidos")));
    // In name order the range is "grande", "mediana" and "pedidos". All three are still marked at
    // this point, so the space bar unmarks them, and "pequeña", the next row, must not change.
    QCOMPARE(w.grid().SelectedRows().size(), std::size_t(3));
    QTest::keyClick(&w.view(), Qt::Key_Space);
    for (const QString& table : {"grande", "mediana", "pedidos"})
        QCOMPARE(w.markOf(table), kUnmarked);
    QCOMPARE(w.markOf(QStringLiteral("pequeña")), kMarked);

    // Home and End reach the first and last rows shown; with Shift, all of them.
    QTest::keyClick(&w.view(), Qt::Key_End);
    QCOMPARE(w.grid().Row(), w.grid().ShownRows().back());
    QTest::keyClick(&w.view(), Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(w.grid().Row(), w.grid().ShownRows().front());
    // From the last row, Shift+Home extends the selection to the first: the seven tables of
    // kTables plus kWide.
    QCOMPARE(w.grid().SelectedRows().size(), std::size_t(8));
}

void TstWindowServer::noteFromTheKeyboard_data() {
    // Key and modifiers travel as plain ints and are turned back into Qt's types in the test.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void TstWindowServer::noteFromTheKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    createFixture();
    ServerWindow w(params_);
    QVERIFY(w.showActive());
    QVERIFY(w.listMyIsam());
    // The server is certain to refuse this table, so the wording of its note is known beforehand.
    const int row = w.rowOf(kWide);
    w.grid().SetFocus();
    w.grid().SetRow(row);
    QTest::keyClick(&w.view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(w.ui.messages.size(), std::size_t(1));
    const auto& note = w.ui.messages.front();
    QCOMPARE(note.prompt, w.grid().RowToolTip(row));
    QVERIFY2(note.prompt.contains(QStringLiteral("Previsto: rechazará")), qPrintable(note.prompt));
    // The title carries the listing's row number, the same one the vertical header shows.
    QCOMPARE(note.title, QStringLiteral("Fila %1").arg(row));
    // What a screen reader says of the row, and the column that says it in words.
    const QString description =
        w.grid().model()->index(row - 1, 0).data(Qt::AccessibleDescriptionRole).toString();
    QVERIFY2(description.startsWith(QStringLiteral("Previsto: rechazará (1118)")),
             qPrintable(description));
    QCOMPARE(w.grid().TextMatrix(row, kForecastColumn), QStringLiteral("rechazará (1118)"));
}

// Calls the button handlers directly and needs no focus, so the window is never shown as active.
void TstWindowServer::confirmationCounts() {
    createFixture();
    ServerWindow w(params_);
    QVERIFY(w.listMyIsam());
    // Only the fixture's tables, whatever else the server holds.
    w.form->txtFiltro->clear();
    w.form->cmdDesmarcar_Click();
    w.ui.messages.clear();
    w.form->cmdProceder_Click();
    // With nothing marked there is a single message and no question, and the engine read
    // afterwards shows that nothing was converted.
    QCOMPARE(w.ui.messages.size(), std::size_t(1));
    QCOMPARE(w.ui.messages.front().prompt, QStringLiteral("No hay tablas marcadas."));
    QCOMPARE(admin_->engineOf(kStore, QStringLiteral("grande")), QStringLiteral("MyISAM"));

    w.form->txtFiltro->setText(kStore);
    w.form->cmdMarcar_Click();
    w.ui.messages.clear();
    // The answer is queued before the call because the question is asked and answered inside it.
    // Answering No lets the counts be read without converting a table.
    w.ui.answers.push_back(kovra::MsgBoxResult::No);
    w.form->cmdProceder_Click();
    // The expected size is summed from the same catalogue figures, data plus indexes, and
    // formatted with the program's own SizeText, so the test holds no fixed number.
    const qint64 bytes =
        admin_
            ->query(QStringLiteral("SELECT SUM(data_length + index_length) FROM "
                                   "information_schema.tables WHERE table_schema = '%1'")
                        .arg(kStore))
            .value(0)
            .value(0)
            .toLongLong();
    QCOMPARE(w.ui.messages.size(), std::size_t(1));
    QCOMPARE(w.ui.messages.front().informative,
             QStringLiteral("5 tablas marcadas\n%1 de datos (estimación del catálogo)\n1 sesión")
                 .arg(velmora::SizeText(bytes)));
    QCOMPARE(admin_->engineOf(kStore, QStringLiteral("grande")), QStringLiteral("MyISAM"));
}

void TstWindowServer::stopFromTheButtonThenReadAgain() {
    createFixture();
    ServerWindow w(params_);
    QVERIFY(w.showActive());
    QVERIFY(w.listMyIsam());
    w.form->txtFiltro->clear();
    // Marks end up on "clientes" and "pedidos" alone: everything is unmarked without a filter,
    // kOther's three tables are marked, and kWide is then taken out.
    w.form->cmdDesmarcar_Click();
    w.form->txtFiltro->setText(kOther);
    w.form->cmdMarcar_Click();
    w.form->txtFiltro->setText(kPrefix);
    // The refused table stays unmarked through the listing read again.
    w.form->Plan().SetMarked(w.rowOf(kWide) - 1, false);
    // The mark was changed in the plan directly, so the grid has to be told that its rows changed.
    w.grid().RowsChanged(1, w.grid().Rows() - 1);

    // The first marked table's statement waits on a lock until the user has asked to stop.
    QString first;
    for (int row = 1; row < w.grid().Rows() && first.isEmpty(); ++row)
        if (w.form->Plan().Marked(row - 1))
            first = w.nameOf(row);
    QVERIFY(!first.isEmpty());
    // The open transaction keeps a metadata lock on the table, even a MyISAM one, until it ends.
    // The ALTER has to wait for it, which holds the run at a known point.
    AdminSession holder(params_);
    holder.exec(QStringLiteral("START TRANSACTION"));
    holder.exec(
        QStringLiteral("SELECT * FROM %1 FOR UPDATE").arg(run_tests::qualified(kOther, first)));
    AdminSession watcher(params_);
    // Compared with the processlist's info column, so it has to be the very text the run sends.
    const QString statement = testing_support::alter(kOther, first);
    bool asked = false;
    QString captionDuring;
    bool barShown = false;
    int selectedDuring = 0;
    // Called again and again while the run waits. It does nothing until the processlist shows the
    // ALTER held by the lock, then acts once.
    w.ui.onDoEvents = [&] {
        if (asked || watcher
                         .query(QStringLiteral("SELECT id FROM information_schema.processlist "
                                               "WHERE state = 'Waiting for table metadata "
                                               "lock' AND info = '%1'")
                                    .arg(statement))
                         .isEmpty())
            return;
        // Set before the click below, because handling the click can process events and enter this
        // function again.
        asked = true;
        captionDuring = w.form->cmdProceder->text();
        barShown = w.form->prgProceso->isVisible();
        selectedDuring = w.grid().Row();
        w.ui.answers.push_back(kovra::MsgBoxResult::Yes); // to the stop question
        // The same button starts and stops a run, so a click now asks to stop. The lock is
        // released only after that: released sooner, the run could go on to the second table
        // before the request.
        w.form->cmdProceder->click();
        holder.exec(QStringLiteral("ROLLBACK"));
    };
    w.ui.messages.clear();
    // Answers the opening confirmation; the answer to the stop question is queued later, from the
    // hook.
    w.ui.answers.push_back(kovra::MsgBoxResult::Yes);
    w.form->cmdProceder_Click(); // returns: the window stays open after a stop from its button

    QVERIFY(asked);
    QCOMPARE(captionDuring, QStringLiteral("&Detener"));
    QVERIFY(barShown);
    QCOMPARE(selectedDuring, w.rowOf(first));
    // In order: the confirmation, the stop question and the closing summary.
    QCOMPARE(w.ui.messages.size(), std::size_t(3));
    QCOMPARE(w.ui.messages[1].prompt,
             QStringLiteral("¿Detener la conversión al terminar la tabla actual?"));
    QVERIFY(w.ui.messages[2].prompt.startsWith(QStringLiteral("Proceso terminado")));
    QCOMPARE(w.form->cmdProceder->text(), QStringLiteral("&Proceder"));
    QVERIFY(w.form->optTipo[1]->isEnabled());
    QVERIFY(!w.form->prgProceso->isVisible());
    // Stopping takes effect between tables: the one under way is finished and becomes InnoDB,
    // while the second is never started and stays MyISAM.
    QCOMPARE(admin_->engineOf(kOther, first), QStringLiteral("InnoDB"));
    const QString second = first == QStringLiteral("clientes") ? QStringLiteral("pedidos")
                                                               : QStringLiteral("clientes");
    QCOMPARE(admin_->engineOf(kOther, second), QStringLiteral("MyISAM"));
    QCOMPARE(w.grid().TextMatrix(w.rowOf(first), kForecastColumn), QStringLiteral("cambiada"));

    // F5 reads the listing again: the converted table is gone, a new one comes marked, and the
    // others keep their marks.
    run_tests::createTable(*admin_, kOther, QStringLiteral("nueva"));
    w.grid().SetFocus();
    QTest::keyClick(&w.view(), Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);
    // An InnoDB table no longer belongs in the listing, so the lookup gives 0.
    QCOMPARE(w.rowOf(first), 0);
    QCOMPARE(w.markOf(second), kMarked);
    QCOMPARE(w.markOf(kWide), kUnmarked);
    QCOMPARE(w.markOf(QStringLiteral("nueva")), kMarked);
    QCOMPARE(w.markOf(QStringLiteral("grande")), kUnmarked);
    // The filter stays.
    QCOMPARE(w.shownTables().size(), 8);
}

QTEST_MAIN(TstWindowServer)
#include "tst_window_server.moc"
