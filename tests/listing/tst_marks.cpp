// Changing the conversion marks: the toggle by space bar and double click, and mark or unmark
// every row.
#include "ListingWindow.h"

#include <QtTest>

using namespace listing_tests;

namespace {

const QString kSi = QStringLiteral("Sí");
const QString kNo = QStringLiteral("No");

} // namespace

class TstMarks : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keyOnCurrentRow_data();
    void keyOnCurrentRow();
    void doubleClick_data();
    void doubleClick();
    void spaceTypedInTheGrid();
    void allRows_data();
    void allRows();
    void fortyThousandRows();
    void headerOnly_data();
    void headerOnly();

private:
    std::unique_ptr<ListingWindow> w;
};

void TstMarks::init() {
    w = std::make_unique<ListingWindow>(std::make_shared<testing_support::FakeBasesDD>());
    QVERIFY(w->showActive());
}

void TstMarks::cleanup() {
    w.reset();
}

void TstMarks::keyOnCurrentRow_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");

    QTest::newRow("space on Sí") << kSi << 32 << kNo;
    QTest::newRow("space on No") << kNo << 32 << kSi;
    QTest::newRow("space on empty") << QString() << 32 << kSi;
    QTest::newRow("space on sí") << QStringLiteral("sí") << 32 << kSi;
    QTest::newRow("space on SI") << QStringLiteral("SI") << 32 << kSi;
    QTest::newRow("space on Si") << QStringLiteral("Si") << 32 << kSi;
    QTest::newRow("space on SÍ") << QStringLiteral("SÍ") << 32 << kSi;
    // The same letters with the accent as a combining mark are not the mark.
    QTest::newRow("space on decomposed Sí") << QStringLiteral("Si\u0301") << 32 << kSi;
    QTest::newRow("space on Sí with a trailing space") << QStringLiteral("Sí ") << 32 << kSi;
    QTest::newRow("letter on Sí") << kSi << int('a') << kSi;
    QTest::newRow("capital S on No") << kNo << int('S') << kNo;
    QTest::newRow("Enter on Sí") << kSi << 13 << kSi;
    QTest::newRow("code 0 on No") << kNo << 0 << kNo;
    QTest::newRow("backspace on Sí") << kSi << 8 << kSi;
    QTest::newRow("code 288 (32 in its low byte)") << kSi << 288 << kSi;
}

void TstMarks::keyOnCurrentRow() {
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(QString, after);

    w->fill({kSi, before, kNo});
    w->setCurrentRow(2);
    std::int16_t code = static_cast<std::int16_t>(key);
    w->form->mfgReja_KeyPress(code);

    QCOMPARE(int(code), key);
    QCOMPARE(w->column(3), (QStringList{kSi, after, kNo}));
    QCOMPARE(w->form->mfgReja->TextMatrix(0, 3), QStringLiteral("Convertir"));
    QCOMPARE(w->column(2), (QStringList{"tabla1", "tabla2", "tabla3"}));
}

void TstMarks::doubleClick_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("afterOne");

    QTest::newRow("on Sí") << kSi << kNo;
    QTest::newRow("on No") << kNo << kSi;
}

void TstMarks::doubleClick() {
    QFETCH(QString, before);
    QFETCH(QString, afterOne);

    w->fill({before, before, before});
    w->setCurrentRow(3);
    w->form->mfgReja_DblClick();
    QCOMPARE(w->column(3), (QStringList{before, before, afterOne}));
    w->form->mfgReja_DblClick();
    QCOMPARE(w->column(3), (QStringList{before, before, before}));
}

// Through the control itself: the typed space reaches the handler and toggles the current row.
void TstMarks::spaceTypedInTheGrid() {
    w->fill({kSi, kSi});
    w->setCurrentRow(2);
    w->form->mfgReja->SetFocus();
    QTest::keyClick(w->form->mfgReja->view(), Qt::Key_Space);
    QCOMPARE(w->column(3), (QStringList{kSi, kNo}));
    QTest::keyClick(w->form->mfgReja->view(), Qt::Key_Space);
    QCOMPARE(w->column(3), (QStringList{kSi, kSi}));
}

void TstMarks::allRows_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("buttons"); // M: Marcar todas, D: Desmarcarlas, in order
    QTest::addColumn<QString>("expected");

    const QStringList mixed = {kSi, kNo, QString(), QStringLiteral("sí"), kSi};
    QTest::newRow("mark a mixed grid") << mixed << "M" << kSi;
    QTest::newRow("unmark a mixed grid") << mixed << "D" << kNo;
    QTest::newRow("mark when all are Sí") << QStringList(4, kSi) << "M" << kSi;
    QTest::newRow("unmark twice") << QStringList(4, kSi) << "DD" << kNo;
    QTest::newRow("unmark then mark") << QStringList(4, kNo) << "DM" << kSi;
    QTest::newRow("one row") << QStringList{kNo} << "M" << kSi;
}

void TstMarks::allRows() {
    QFETCH(QStringList, before);
    QFETCH(QString, buttons);
    QFETCH(QString, expected);

    w->fill(before);
    for (QChar button : buttons) {
        if (button == QLatin1Char('M'))
            w->form->cmdMarcar_Click();
        else
            w->form->cmdDesmarcar_Click();
    }

    QCOMPARE(w->column(3), QStringList(before.size(), expected));
    QCOMPARE(w->form->mfgReja->Rows(), before.size() + 1);
    for (int col = 0; col < 4; ++col)
        QCOMPARE(w->form->mfgReja->TextMatrix(0, col),
                 (QStringList{"", "Base de datos", "Tabla", "Convertir"}.at(col)));
    QCOMPARE(w->column(0).last(), QString::number(before.size()));
}

// Past the 16-bit row counter: every row, the last one included, and the toggle on it.
void TstMarks::fortyThousandRows() {
    constexpr int kRows = 40000;
    w->fill(QStringList(kRows, kNo));

    w->form->cmdMarcar_Click();
    const QStringList marks = w->column(3);
    QCOMPARE(marks.size(), kRows);
    QCOMPARE(marks.count(kSi), kRows);
    QCOMPARE(w->form->mfgReja->TextMatrix(0, 3), QStringLiteral("Convertir"));

    w->setCurrentRow(kRows);
    std::int16_t space = 32;
    w->form->mfgReja_KeyPress(space);
    QCOMPARE(w->form->mfgReja->TextMatrix(kRows, 3), kNo);
    QCOMPARE(w->form->mfgReja->TextMatrix(kRows - 1, 3), kSi);

    w->form->cmdDesmarcar_Click();
    QCOMPARE(w->column(3).count(kNo), kRows);
}

void TstMarks::headerOnly_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("space") << "space";
    QTest::newRow("double click") << "dblclick";
    QTest::newRow("mark all") << "mark";
    QTest::newRow("unmark all") << "unmark";
}

void TstMarks::headerOnly() {
    QFETCH(QString, action);

    w->fill({});
    QCOMPARE(w->form->mfgReja->Rows(), 1);
    std::int16_t space = 32;
    if (action == QLatin1String("space"))
        w->form->mfgReja_KeyPress(space);
    else if (action == QLatin1String("dblclick"))
        w->form->mfgReja_DblClick();
    else if (action == QLatin1String("mark"))
        w->form->cmdMarcar_Click();
    else
        w->form->cmdDesmarcar_Click();

    QCOMPARE(space, std::int16_t{32});
    QCOMPARE(w->form->mfgReja->Rows(), 1);
    QCOMPARE(w->form->mfgReja->TextMatrix(0, 3), QStringLiteral("Convertir"));
}

QTEST_MAIN(TstMarks)
#include "tst_marks.moc"
