#include "base/Error.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"
#include "widgets/GridModel.h"
#include "widgets/TextFold.h"
#include "widgets/Twips.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <vector>

using kovra::ComError;
using kovra::FlexGrid;

namespace {

// Takes KeyPress directly and leaves in the code whatever the test's rule says.
class KeyReceiver : public QObject {
    Q_OBJECT
public:
    std::function<std::int16_t(std::int16_t)> rule = [](std::int16_t code) { return code; };
    std::vector<int> seen;

public slots:
    void onKeyPress(std::int16_t& code) {
        seen.push_back(code);
        code = rule(code);
    }
};

int pixels(int twips, const QWidget* widget) {
    return kovra::TwipsToPixels(twips, widget->logicalDpiX());
}

QStringList rowOf(const FlexGrid& grid, int row) {
    QStringList cells;
    for (int col = 0; col < 4; ++col)
        cells << grid.TextMatrix(row, col);
    return cells;
}

// Whether some dataChanged that the spy caught names the model cell.
bool covers(const QSignalSpy& changes, int row, int col) {
    for (const QList<QVariant>& change : changes) {
        const auto topLeft = change[0].value<QModelIndex>();
        const auto bottomRight = change[1].value<QModelIndex>();
        if (row >= topLeft.row() && row <= bottomRight.row() && col >= topLeft.column() &&
            col <= bottomRight.column())
            return true;
    }
    return false;
}

} // namespace

class TstFlexGrid : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlexGrid> grid;
    QAbstractItemModelTester* tester = nullptr;

    // A shown grid with the window's column layout and the given number of data rows.
    void listed(int dataRows) {
        grid->resize(450, 300);
        velmora::frmPrincipal::LayOutGrid(*grid);
        grid->setRows(1);
        for (int i = 1; i <= dataRows; ++i)
            grid->AddItem(QStringLiteral("%1\tdb\tt%1\tSí").arg(i));
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    }

private slots:
    void init() {
        grid = std::make_unique<FlexGrid>();
        tester = new QAbstractItemModelTester(
            grid->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, grid.get());
    }
    void cleanup() { grid.reset(); }

    // As the filter compares names: the ASCII ones by a quicker way, which must agree with the
    // general one.
    void foldedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("ASCII, mixed case") << "Ventas_2024-Q1 (copia)"
                                           << "ventas_2024-q1 (copia)";
        QTest::newRow("every printable ASCII character")
            << QString::fromLatin1(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~")
            << QString::fromLatin1(" !\"#$%&'()*+,-./0123456789:;<=>?@abcdefghijklmnopqrstuvwxyz"
                                   "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
        QTest::newRow("accents") << "Gestión ÁRBOL"
                                 << "gestion arbol";
        QTest::newRow("a tilde and an accent") << "ÑANDÚ"
                                               << "nandu";
        QTest::newRow("a tab, spelt out") << "ventas\tX"
                                          << "ventas<u+0009>x";
        QTest::newRow("DEL is no printable ASCII") << QString("a\x7f") << "a<u+007f>";
    }
    void foldedText() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(kovra::FoldedText(text), folded);
    }

    void startsWithHeaderAndOneEmptyRow() {
        QCOMPARE(grid->Rows(), 2);
        QCOMPARE(grid->Row(), 1);
        QCOMPARE(rowOf(*grid, 0), QStringList({"", "", "", ""}));
        QCOMPARE(rowOf(*grid, 1), QStringList({"", "", "", ""}));
        QCOMPARE(grid->model()->columnCount(), 3);
    }

    void addItemSplitsOnTabs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("four pieces")
            << "7\tventas\tfacturas\tSí" << QStringList{"7", "ventas", "facturas", "Sí"};
        QTest::newRow("one piece") << "7" << QStringList{"7", "", "", ""};
        QTest::newRow("empty") << "" << QStringList{"", "", "", ""};
        QTest::newRow("two pieces") << "7\tventas" << QStringList{"7", "ventas", "", ""};
        QTest::newRow("empty middle") << "7\t\tfacturas\t" << QStringList{"7", "", "facturas", ""};
        QTest::newRow("only tabs then mark") << "\t\t\tSí" << QStringList{"", "", "", "Sí"};
        QTest::newRow("extra pieces dropped")
            << "7\ta\tb\tc\td\te" << QStringList{"7", "a", "b", "c"};
        QTest::newRow("spaces kept") << " 7 \tmi base\t tabla `x` \tNo"
                                     << QStringList{" 7 ", "mi base", " tabla `x` ", "No"};
    }
    void addItemSplitsOnTabs() {
        QFETCH(QString, text);
        QFETCH(QStringList, cells);
        grid->setRows(1);
        grid->AddItem(QStringLiteral("1\tventas\tfacturas\tSí"));
        grid->AddItem(text);
        grid->AddItem(text); // a repeat of the row before reads the same
        grid->AddItem(QStringLiteral("9\tventas\tclientes\tNo"));
        QCOMPARE(grid->Rows(), 5);
        QCOMPARE(rowOf(*grid, 1), QStringList({"1", "ventas", "facturas", "Sí"}));
        QCOMPARE(rowOf(*grid, 2), cells);
        QCOMPARE(rowOf(*grid, 3), cells);
        QCOMPARE(rowOf(*grid, 4), QStringList({"9", "ventas", "clientes", "No"}));
        grid->show();
        QCOMPARE(grid->model()->rowCount(), 4);
        QCOMPARE(grid->model()->headerData(1, Qt::Vertical).toString(), cells[0]);
        for (int col = 1; col < 4; ++col)
            QCOMPARE(grid->model()->index(1, col - 1).data().toString(), cells[col]);
    }

    // The cells as stored and as drawn: control and invisible characters shown as symbols.
    void addRowKeepsEveryCharacter_data() {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("plain") << QStringList{"7", "ventas", "facturas", "Sí"}
                               << QStringList{"7", "ventas", "facturas", "Sí"};
        QTest::newRow("empty") << QStringList{"", "", "", ""} << QStringList{"", "", "", ""};
        QTest::newRow("tabs") << QStringList{"7\t8", "ventas\tclientes", "clientes\tSí", "\t"}
                              << QStringList{"7<U+0009>8", "ventas<U+0009>clientes",
                                             "clientes<U+0009>Sí", "<U+0009>"};
        QTest::newRow("line breaks")
            << QStringList{"7", "a\r\nb", "\nc\r", "Sí"}
            << QStringList{"7", "a<U+000D><U+000A>b", "<U+000A>c<U+000D>", "Sí"};
        QTest::newRow("other controls")
            << QStringList{"7", QString("\x01\x1b\x7f"), "a\u0085b", "Sí"}
            << QStringList{"7", "<U+0001><U+001B><U+007F>", "a<U+0085>b", "Sí"};
        QTest::newRow("invisible and reordering")
            << QStringList{"7", "a\u200bb", "\u202eatad", "x\u2028y\u2029"}
            << QStringList{"7", "a<U+200B>b", "<U+202E>atad", "x<U+2028>y<U+2029>"};
        QTest::newRow("beyond the first plane")
            << QStringList{"7", "año 😀", QStringLiteral("t\U000E0041"), "Sí"}
            << QStringList{"7", "año 😀", "t<U+E0041>", "Sí"};
    }
    void addRowKeepsEveryCharacter() {
        QFETCH(QStringList, cells);
        QFETCH(QStringList, shown);
        grid->setRows(1);
        grid->AddRow({"1", "ventas", "facturas", "Sí"});
        grid->AddRow({cells[0], cells[1], cells[2], cells[3]});
        grid->AddRow({cells[0], cells[1], cells[2], cells[3]}); // a repeat of the row before
        grid->AddRow({"9", "ventas", "clientes", "No"});
        grid->show();
        QCOMPARE(grid->Rows(), 5);
        QCOMPARE(rowOf(*grid, 1), QStringList({"1", "ventas", "facturas", "Sí"}));
        QCOMPARE(rowOf(*grid, 2), cells);
        QCOMPARE(rowOf(*grid, 3), cells);
        QCOMPARE(rowOf(*grid, 4), QStringList({"9", "ventas", "clientes", "No"}));
        QCOMPARE(grid->model()->rowCount(), 4);
        for (int row : {1, 2}) {
            QCOMPARE(grid->model()->headerData(row, Qt::Vertical).toString(), shown[0]);
            for (int col = 1; col < 4; ++col)
                QCOMPARE(grid->model()->index(row, col - 1).data().toString(), shown[col]);
        }
        // What the user reads and what TextMatrix gives agree after a change of the cell too.
        grid->setTextMatrix(2, 2, cells[2] + QStringLiteral("\t"));
        QCOMPARE(grid->TextMatrix(2, 2), cells[2] + QStringLiteral("\t"));
        QCOMPARE(grid->model()->index(1, 1).data().toString(),
                 shown[2] + QStringLiteral("<U+0009>"));
    }

    void rowsShrinksAndGrows() {
        listed(4);
        grid->setTextMatrix(4, 2, QStringLiteral("última"));
        grid->setRows(1);
        QCOMPARE(grid->Rows(), 1);
        QCOMPARE(grid->Row(), 0);
        QCOMPARE(grid->model()->rowCount(), 0);
        QCOMPARE(rowOf(*grid, 0), QStringList({"", "Base de datos", "Tabla", "Convertir"}));

        grid->setRows(5);
        QCOMPARE(grid->Rows(), 5);
        QCOMPARE(grid->model()->rowCount(), 4);
        QCOMPARE(rowOf(*grid, 4), QStringList({"", "", "", ""})); // nothing comes back
        QCOMPARE(grid->Row(), 1);

        grid->setTextMatrix(2, 1, QStringLiteral("queda"));
        grid->setRows(3);
        QCOMPARE(grid->Rows(), 3);
        QCOMPARE(grid->model()->rowCount(), 2);
        QCOMPARE(grid->TextMatrix(2, 1), QStringLiteral("queda"));
        QVERIFY_THROWS_EXCEPTION(ComError, grid->TextMatrix(3, 1));

        for (int bad : {0, -1}) {
            try {
                grid->setRows(bad);
                QFAIL("setRows accepted a count below 1");
            } catch (const ComError& error) {
                QCOMPARE(error.Number(), kovra::ErrorNumber::BadArgument);
            }
            QCOMPARE(grid->Rows(), 3);
        }
    }

    void textMatrixOutOfRange_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::newRow("row -1") << -1 << 1;
        QTest::newRow("row = Rows") << 3 << 1;
        QTest::newRow("col -1") << 1 << -1;
        QTest::newRow("col 4") << 1 << 4;
        QTest::newRow("header col 4") << 0 << 4;
    }
    void textMatrixOutOfRange() {
        QFETCH(int, row);
        QFETCH(int, col);
        grid->setRows(3);
        for (bool write : {false, true}) {
            try {
                if (write)
                    grid->setTextMatrix(row, col, QStringLiteral("x"));
                else
                    grid->TextMatrix(row, col);
                QFAIL("out-of-range cell accepted");
            } catch (const ComError& error) {
                QCOMPARE(error.Number(), kovra::ErrorNumber::BadArgument);
                QVERIFY2(error.Description().contains(QStringLiteral("fuera del intervalo")),
                         qPrintable(error.Description()));
            }
        }
        QCOMPARE(grid->Rows(), 3);
    }

    void headersShowRowZeroAndColumnZero() {
        listed(3);
        grid->setTextMatrix(0, 0, QStringLiteral("esquina"));
        grid->setTextMatrix(2, 0, QStringLiteral("dos"));
        QAbstractItemModel* model = grid->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Base de datos"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Convertir"));
        QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
        QCOMPARE(model->headerData(1, Qt::Vertical).toString(), QStringLiteral("dos"));
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("db"));
        QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("Sí"));
        QCOMPARE(grid->TextMatrix(0, 0), QStringLiteral("esquina"));
        for (int section = 0; section < 3; ++section)
            QVERIFY(model->headerData(section, Qt::Horizontal).toString() != "esquina");
    }

    void columnLayoutReachesTheView() {
        listed(3);
        QTableView* view = grid->view();
        QCOMPARE(view->verticalHeader()->width(), pixels(600, view));
        QCOMPARE(view->horizontalHeader()->sectionSize(0), pixels(2400, view));
        QCOMPARE(view->horizontalHeader()->sectionSize(1), pixels(2400, view));
        QCOMPARE(view->horizontalHeader()->sectionSize(2), pixels(900, view));
        QCOMPARE(pixels(600, view), view->logicalDpiX() == 96 ? 40 : pixels(600, view));
        QCOMPARE(grid->ColWidth(2), 2400);
        QCOMPARE(grid->ColAlignment(0), std::int16_t(7));
        const auto alignment = [&](Qt::Orientation o, int section) {
            return Qt::Alignment(
                grid->model()->headerData(section, o, Qt::TextAlignmentRole).toInt());
        };
        QCOMPARE(alignment(Qt::Vertical, 0), Qt::AlignRight | Qt::AlignVCenter);

        // Widths survive relisting.
        grid->setRows(1);
        grid->AddItem(QStringLiteral("1\ta\tb\tSí"));
        QCOMPARE(view->horizontalHeader()->sectionSize(0), pixels(2400, view));
        QCOMPARE(view->verticalHeader()->width(), pixels(600, view));

        grid->setColAlignment(2, 4);
        QCOMPARE(Qt::Alignment(grid->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt()),
                 Qt::AlignHCenter | Qt::AlignVCenter);
        // General alignment: numbers right, text left.
        grid->setTextMatrix(1, 1, QStringLiteral("2024"));
        QCOMPARE(Qt::Alignment(grid->model()->index(0, 0).data(Qt::TextAlignmentRole).toInt()),
                 Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(Qt::Alignment(grid->model()->index(0, 2).data(Qt::TextAlignmentRole).toInt()),
                 Qt::AlignLeft | Qt::AlignVCenter);

        for (int bad : {-1, grid->Cols()}) {
            QVERIFY_THROWS_EXCEPTION(ComError, grid->setColWidth(bad, 600));
            QVERIFY_THROWS_EXCEPTION(ComError, grid->ColWidth(bad));
            QVERIFY_THROWS_EXCEPTION(ComError, grid->setColAlignment(bad, 7));
        }
        QVERIFY_THROWS_EXCEPTION(ComError, grid->setColAlignment(1, 10));
        QVERIFY_THROWS_EXCEPTION(ComError, grid->setColWidth(1, -5));
    }

    void keyboardStaysOnDataCells_data() {
        QTest::addColumn<QList<int>>("keys"); // Qt::Key, optionally | Qt::ControlModifier
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        const int ctrl = int(Qt::ControlModifier);
        QTest::newRow("start") << QList<int>{} << 1 << 1;
        QTest::newRow("down") << QList<int>{Qt::Key_Down} << 2 << 1;
        QTest::newRow("up from first") << QList<int>{Qt::Key_Up, Qt::Key_Up} << 1 << 1;
        QTest::newRow("left from first") << QList<int>{Qt::Key_Left, Qt::Key_Left} << 1 << 1;
        QTest::newRow("right to last column") << QList<int>(8, Qt::Key_Right) << 1 << 6;
        QTest::newRow("page down, page up twice")
            << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageUp} << 1 << 1;
        QTest::newRow("ctrl+end") << QList<int>{Qt::Key_End | ctrl} << 60 << 6;
        // Home and End go to the first and the last row, as in a list.
        QTest::newRow("end") << QList<int>{Qt::Key_End} << 60 << 6;
        QTest::newRow("down, home") << QList<int>{Qt::Key_Down, Qt::Key_Home} << 1 << 1;
        QTest::newRow("ctrl+end, ctrl+home")
            << QList<int>{Qt::Key_End | ctrl, Qt::Key_Home | ctrl} << 1 << 1;
        QTest::newRow("end, home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 1 << 1;
    }
    void keyboardStaysOnDataCells() {
        QFETCH(QList<int>, keys);
        QFETCH(int, row);
        QFETCH(int, col);
        listed(60);
        grid->SetFocus();
        for (int key : keys)
            QTest::keyClick(grid->view(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
        QCOMPARE(grid->Row(), row);
        QCOMPARE(grid->view()->currentIndex().column() + 1, col);
    }

    void pageDownMovesAndRowFollows() {
        listed(60);
        grid->SetFocus();
        QTest::keyClick(grid->view(), Qt::Key_PageDown);
        QVERIFY(grid->Row() > 2);
        QVERIFY(grid->Row() <= 60);
    }

    // Tab from the rows reaches the column titles; the keys sort as clicks do, and the row
    // numbers stay the grid's own.
    void sortFromTheFocusedTitle() {
        listed(12);
        grid->SetFocus();
        QTest::keyClick(grid->view(), Qt::Key_Tab);
        QHeaderView* titles = grid->view()->horizontalHeader();
        QTRY_VERIFY(titles->hasFocus());
        QTest::keyClick(titles, Qt::Key_Right); // "Tabla"
        QTest::keyClick(titles, Qt::Key_Space);
        const std::vector<std::int32_t> byText{1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9};
        QCOMPARE(grid->ShownRows(), byText);
        QCOMPARE(grid->view()->model()->headerData(1, Qt::Vertical).toString(), "10");
        QTest::keyClick(titles, Qt::Key_Return);
        QCOMPARE(grid->ShownRows(), std::vector<std::int32_t>(byText.rbegin(), byText.rend()));
        QTest::keyClick(titles, Qt::Key_Space);
        QCOMPARE(grid->ShownRows().front(), 1);
        QCOMPARE(grid->ShownRows().back(), 12);
        QCOMPARE(titles->sortIndicatorSection(), -1);
    }

    void wholeRowSelection() {
        listed(5);
        QCOMPARE(grid->DispId23(), 0);
        grid->setDispId23(2);
        QCOMPARE(grid->DispId23(), 2);
        QCOMPARE(grid->view()->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->view()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QTest::keyClick(grid->view(), Qt::Key_Down);
        QModelIndexList selected = grid->view()->selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), grid->Cols() - 1);
        for (const QModelIndex& index : selected)
            QCOMPARE(index.row(), 1);
        grid->setDispId23(1);
        QCOMPARE(grid->view()->selectionBehavior(), QAbstractItemView::SelectItems);
        QCOMPARE(grid->view()->selectionModel()->selectedIndexes().size(), 1);
    }

    void keyPress_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("replacement"); // -1 leaves the code as it came
        QTest::addColumn<QList<int>>("seen");
        QTest::addColumn<bool>("activated"); // the view acted on an Enter
        QTest::newRow("enter passes")
            << int(Qt::Key_Return) << "\r" << -1 << QList<int>{13} << true;
        QTest::newRow("enter swallowed")
            << int(Qt::Key_Return) << "\r" << 0 << QList<int>{13} << false;
        QTest::newRow("enter becomes a letter")
            << int(Qt::Key_Return) << "\r" << int('x') << QList<int>{13} << false;
        QTest::newRow("letter becomes enter")
            << int(Qt::Key_X) << "x" << 13 << QList<int>{120} << true;
        QTest::newRow("space") << int(Qt::Key_Space) << " " << -1 << QList<int>{32} << false;
        QTest::newRow("backspace")
            << int(Qt::Key_Backspace) << "\b" << -1 << QList<int>{8} << false;
        QTest::newRow("escape") << int(Qt::Key_Escape) << "\x1b" << -1 << QList<int>{27} << false;
        QTest::newRow("accented") << int(Qt::Key_Ntilde) << "ñ" << -1 << QList<int>{0xF1} << false;
        QTest::newRow("arrow has no character")
            << int(Qt::Key_Down) << "" << -1 << QList<int>{} << false;
        QTest::newRow("tab leaves the grid")
            << int(Qt::Key_Tab) << "\t" << -1 << QList<int>{} << false;
    }
    void keyPress() {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, replacement);
        QFETCH(QList<int>, seen);
        QFETCH(bool, activated);
        listed(3);
        grid->SetFocus();
        KeyReceiver receiver;
        if (replacement >= 0)
            receiver.rule = [replacement](std::int16_t) { return std::int16_t(replacement); };
        connect(grid.get(), &FlexGrid::KeyPress, &receiver, &KeyReceiver::onKeyPress,
                Qt::DirectConnection);
        QSignalSpy activations(grid->view(), &QAbstractItemView::activated);
        QTest::sendKeyEvent(QTest::Press, grid->view(), Qt::Key(key), text, Qt::NoModifier);
        QCOMPARE(QList<int>(receiver.seen.begin(), receiver.seen.end()), seen);
        QCOMPARE(activations.size(), activated ? 1 : 0);
        QCOMPARE(grid->Row(), key == Qt::Key_Down ? 2 : 1);
    }

    void doubleClickAnywhere_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("row"); // the current row afterwards
        QTest::newRow("cell of row 2") << "cell" << 2;
        QTest::newRow("empty area") << "empty" << 1;
        QTest::newRow("header row") << "header" << 1;
        QTest::newRow("row numbers") << "numbers" << 3;
        QTest::newRow("corner") << "corner" << 1;
    }
    void doubleClickAnywhere() {
        QFETCH(QString, where);
        QFETCH(int, row);
        listed(3);
        QTableView* view = grid->view();
        QWidget* target = view->viewport();
        QPoint point;
        if (where == "cell") {
            point = view->visualRect(view->model()->index(1, 1)).center();
        } else if (where == "empty") {
            point = QPoint(10, view->viewport()->height() - 5);
            QVERIFY(!view->indexAt(point).isValid());
        } else if (where == "header") {
            target = view->horizontalHeader()->viewport();
            point = QPoint(20, target->height() / 2);
        } else if (where == "corner") {
            target = view->findChild<QAbstractButton*>();
            QVERIFY(target);
            point = target->rect().center();
        } else {
            target = view->verticalHeader()->viewport();
            point =
                QPoint(target->width() / 2, view->verticalHeader()->sectionViewportPosition(2) + 3);
        }
        QSignalSpy clicks(grid.get(), &FlexGrid::DblClick);
        // As the window system delivers it: the second press comes as the double click.
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(grid->Row(), row);
    }

    void hiddenAppendAnnouncesOnceWhenShown() {
        QSignalSpy inserted(grid->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(grid->model(), &QAbstractItemModel::dataChanged);
        grid->setRows(1);
        for (int i = 1; i <= 1000; ++i)
            grid->AddItem(QStringLiteral("%1\tdb\tt%1\tSí").arg(i));
        grid->setTextMatrix(500, 3, QStringLiteral("No"));
        QCOMPARE(grid->Rows(), 1001);
        QCOMPARE(grid->Row(), 1);
        QCOMPARE(grid->TextMatrix(1000, 2), QStringLiteral("t1000"));
        QCOMPARE(grid->model()->rowCount(), 0);
        QCOMPARE(inserted.size(), 0);

        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), 999);
        QCOMPARE(grid->view()->verticalHeader()->count(), 1000);
        QCOMPARE(grid->model()->index(499, 2).data().toString(), QStringLiteral("No"));
        QCOMPARE(grid->view()->currentIndex(), grid->view()->model()->index(0, 0));
        QCOMPARE(changed.size(), 0);

        // Shown, a new row reaches the view at once.
        grid->AddItem(QStringLiteral("1001\tdb\tt1001\tSí"));
        QCOMPARE(grid->model()->rowCount(), 1001);

        // Hidden again and relisted: the old rows go, the new ones wait for the next show.
        grid->hide();
        grid->setRows(1);
        QCOMPARE(grid->model()->rowCount(), 0);
        grid->AddItem(QStringLiteral("1\tnueva\tt\tSí"));
        QCOMPARE(grid->model()->rowCount(), 0);
        grid->show();
        QCOMPARE(grid->model()->rowCount(), 1);
        QCOMPARE(grid->model()->index(0, 0).data().toString(), QStringLiteral("nueva"));
        QCOMPARE(grid->Row(), 1);
    }

    void cellChangesReachTheView_data() {
        QTest::addColumn<QList<QPoint>>("writes"); // (row, col) in grid coordinates
        QTest::addColumn<int>("announcements");
        QList<QPoint> all;
        for (int row = 1; row <= 200; ++row)
            all << QPoint(row, 3);
        QTest::newRow("whole column, one range") << all << 1;
        QList<QPoint> down(all.rbegin(), all.rend());
        QTest::newRow("whole column upwards") << down << 1;
        QTest::newRow("scattered") << QList<QPoint>{{5, 3}, {150, 1}, {6, 3}, {2, 2}, {3, 2}} << 4;
        QTest::newRow("along a row") << QList<QPoint>{{7, 1}, {7, 2}, {7, 3}} << 1;
    }
    void cellChangesReachTheView() {
        QFETCH(QList<QPoint>, writes);
        QFETCH(int, announcements);
        listed(200);
        QSignalSpy changes(grid->model(), &QAbstractItemModel::dataChanged);
        for (const QPoint& cell : writes)
            grid->setTextMatrix(cell.x(), cell.y(), QStringLiteral("No"));
        for (const QPoint& cell : writes)
            QCOMPARE(grid->model()->index(cell.x() - 1, cell.y() - 1).data().toString(), "No");
        QCoreApplication::processEvents();
        QCOMPARE(changes.size(), announcements);
        for (const QPoint& cell : writes)
            QVERIFY2(covers(changes, cell.x() - 1, cell.y() - 1),
                     qPrintable(
                         QStringLiteral("cell %1,%2 never announced").arg(cell.x()).arg(cell.y())));
        // Writing the same text again tells nobody.
        changes.clear();
        grid->setTextMatrix(writes[0].x(), writes[0].y(), QStringLiteral("No"));
        QCoreApplication::processEvents();
        QCOMPARE(changes.size(), 0);
    }

    void pendingChangesSentBeforeRowsGo() {
        listed(50);
        QSignalSpy changes(grid->model(), &QAbstractItemModel::dataChanged);
        for (int row = 1; row <= 50; ++row)
            grid->setTextMatrix(row, 3, QStringLiteral("No"));
        grid->setRows(10); // the tester checks that no change names a removed row
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][1].value<QModelIndex>().row(), 49);
        QCoreApplication::processEvents();
        QCOMPARE(changes.size(), 1);
    }

    void setFocusGoesToTheView() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QPushButton(QStringLiteral("otro"), &window);
        layout->addWidget(other);
        auto* inWindow = new FlexGrid(&window);
        layout->addWidget(inWindow);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QCOMPARE(inWindow->focusProxy(), inWindow->view());
        inWindow->SetFocus();
        QTRY_VERIFY(inWindow->view()->hasFocus());
        QVERIFY(inWindow->hasFocus());
    }
};

QTEST_MAIN(TstFlexGrid)
#include "tst_flexgrid.moc"
