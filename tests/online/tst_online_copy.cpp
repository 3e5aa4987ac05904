// The online conversion's own decisions, over scripted answers and a clock the test drives: how
// big the next chunk is, when the copy waits for a busy server, and how the swap gives up.
#include "Standins.h"
#include "base/Error.h"
#include "run/OnlineCopy.h"
#include "run/OnlineKeys.h"
#include "run/RunClock.h"

#include <QTest>

#include <functional>
#include <memory>

using velmora::OnlineCopy;
using velmora::OnlineStatement;
using Kind = velmora::OnlineStatement::Kind;

namespace {

// Time passes when a test adds to now and at no other moment, so the duration measured for a chunk
// is exact and the same on any machine.
class TestClock final : public velmora::RunClock {
public:
    std::int64_t NowMs() const override { return now; }
    std::int64_t now = 0;
};

// Each inner vector is one row of the answer; rows({}) is an answer without rows.
kovra::RecordsetRef rows(std::vector<std::vector<QVariant>> values) {
    return std::make_shared<testing_support::FakeRecordset>(std::move(values));
}

// The answers of a server holding `id VARCHAR PRIMARY KEY, v TEXT, g` (g generated), 1,000 rows.
kovra::RecordsetRef inspected(const QString& text) {
    // The statement is recognised by a piece of its text and the first match wins. A test that
    // needs another answer looks at the statement first and falls back to this one.
    if (text.contains(QLatin1String("information_schema.columns")))
        // A text key: chunked by the bounds read before each chunk.
        return rows({{QStringLiteral("id"), QStringLiteral("NEVER"), QStringLiteral("varchar")},
                     {QStringLiteral("v"), QStringLiteral("NEVER"), QStringLiteral("text")},
                     {QStringLiteral("g"), QStringLiteral("ALWAYS"), QStringLiteral("int")}});
    if (text.contains(QLatin1String("information_schema.statistics")))
        return rows({{QStringLiteral("PRIMARY"), QStringLiteral("id"), QString(), QVariant(),
                      QStringLiteral("BTREE")}});
    if (text.contains(QLatin1String("auto_increment")))
        return rows({{QStringLiteral("51"), QStringLiteral("1000")}});
    if (text.contains(QLatin1String("COUNT(*)")))
        return rows({{QStringLiteral("0")}});
    if (text.contains(QLatin1String("wsrep_on")))
        return rows({{QStringLiteral("wsrep_on"), QStringLiteral("OFF")}});
    // What is not recognised, such as the creation of tables and triggers, succeeds with nothing
    // to read.
    return rows({});
}

// Sends every statement to answer (which may throw) and keeps what was sent.
struct Driver {
    explicit Driver(std::function<kovra::RecordsetRef(const OnlineStatement&)> answerWith)
        : answer(std::move(answerWith)) {}

    std::function<kovra::RecordsetRef(const OnlineStatement&)> answer;
    QList<OnlineStatement> sent;

    // Each statement from Next gets one reply before the next is asked for: Answered, or Failed
    // when answer throws. It is noted in sent beforehand, so a statement that failed is listed as
    // well, and a repeated one appears twice.
    void run(OnlineCopy& copy) {
        while (const auto statement = copy.Next()) {
            sent << *statement;
            // A conversion that kept repeating a step would hang the test. This check leaves run
            // alone, not the calling test, which then goes on to its own checks.
            QVERIFY2(sent.size() < 500, "the conversion does not end");
            try {
                copy.Answered(answer(*statement));
            } catch (const kovra::ComError& error) {
                copy.Failed(error);
            }
        }
    }
    // The texts come back in the order they were sent, which the tests rely on when they look at a
    // chunk or a cleanup step by its position.
    QStringList texts(Kind kind) const {
        QStringList found;
        for (const OnlineStatement& each : sent)
            if (each.kind == kind)
                found << each.text;
        return found;
    }
};

// Number is the same for all of these errors; code is the server's own, which the conversion can
// tell apart, such as 1205 for a lock wait that timed out or 1062 for a duplicate key.
kovra::ComError serverError(int code) {
    return kovra::ComError(kovra::ErrorNumber::Database, QStringLiteral("error del servidor"),
                           code);
}

} // namespace

// Each test runs a whole conversion of db.t through a Driver and then examines the statements
// sent; the key parser is tested directly on texts. No server takes part.
class TstOnlineCopy : public QObject {
    Q_OBJECT
private slots:
    void chunkFollowsTheTimeItHolds_data();
    void chunkFollowsTheTimeItHolds();
    void waitsWhileTheServerIsBusy_data();
    void waitsWhileTheServerIsBusy();
    void swapGivesUpAfterItsTries_data();
    void swapGivesUpAfterItsTries();
    void generatedColumnsAreTheServers();
    void integerKeyByRanges_data();
    void integerKeyByRanges();
    void plainKeysOfADefinition_data();
    void plainKeysOfADefinition();
    void innodbKeysBuiltAfterTheRows();
    void myisamChunkMeetingATriggersRow();
};

void TstOnlineCopy::chunkFollowsTheTimeItHolds_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<qint64>("spentMs");
    // The second chunk is the first one scaled by wanted over spent time. Into MyISAM the wanted
    // time is halved, so 40 ms spent against 20 wanted turns 100 rows into 50.
    QTest::addColumn<qint64>("secondRows");
    // 100 rows first, 40 ms wanted, at most 150 rows.
    const QString innodb = QStringLiteral("INNODB");
    QTest::newRow("as wanted") << innodb << qint64(40) << qint64(100);
    // 100 rows times 40 wanted over 80 spent is 50.
    QTest::newRow("twice as long: half") << innodb << qint64(80) << qint64(50);
    // The proportion alone gives 400 rows; doubling at most brings it to 200, and the maximum in
    // the settings to 150.
    QTest::newRow("quicker: grows, at most twice") << innodb << qint64(10) << qint64(150);
    // A chunk of 0 ms offers nothing to divide by; it counts as quick and grows to the same 150.
    QTest::newRow("no measurable time") << innodb << qint64(0) << qint64(150);
    // The proportion would give a tenth of a row. An eighth of 100 is 12.5, cut to 12, so one long
    // wait does not reduce the copy to single rows.
    QTest::newRow("held by a writer: an eighth at least") << innodb << qint64(40000) << qint64(12);
    // Room left for the chunk copied again should it meet a trigger's row.
    QTest::newRow("into MyISAM: half the time")
        << QStringLiteral("MYISAM") << qint64(40) << qint64(50);
}

void TstOnlineCopy::chunkFollowsTheTimeItHolds() {
    QFETCH(QString, target);
    QFETCH(qint64, spentMs);
    QFETCH(qint64, secondRows);
    TestClock clock;
    OnlineCopy::Settings settings;
    settings.firstChunkRows = 100;
    settings.maxChunkRows = 150;
    settings.chunkMs = 40;
    OnlineCopy copy(QStringLiteral("db"), QStringLiteral("t"), target, settings, clock);
    int bounds = 0;
    Driver driver([&](const OnlineStatement& statement) {
        // Copying is the one step that takes time here, so the size of the next chunk depends on
        // spentMs alone.
        if (statement.kind == Kind::Copy)
            clock.now += spentMs;
        // One running thread keeps the copy from pausing.
        if (statement.kind == Kind::Status)
            return rows({{QStringLiteral("Threads_running"), QStringLiteral("1")}});
        // Bound statements that return rows ask whether the end has been reached: 0 means another
        // chunk follows, 1 that this is the last. The other Bound statements go on to the general
        // answer.
        if (statement.kind == Kind::Bound && statement.rows)
            // Three chunks: the third reaches the end.
            return rows({{QString::number(++bounds >= 3 ? 1 : 0)}});
        return inspected(statement.text);
    });
    driver.run(copy);
    QCOMPARE(copy.Result(), OnlineCopy::Outcome::Converted);
    const QStringList offsets = driver.texts(Kind::Bound).filter(QStringLiteral("OFFSET"));
    QCOMPARE(offsets.size(), 3);
    // The bound is the key of the chunk's last row, so 100 rows are found by skipping 99. The same
    // goes for the second chunk, hence secondRows - 1.
    QVERIFY2(offsets.at(0).contains(QStringLiteral("OFFSET 99)")), qPrintable(offsets.at(0)));
    QVERIFY2(offsets.at(1).contains(QStringLiteral("OFFSET %1)").arg(secondRows - 1)),
             qPrintable(offsets.at(1)));
    // The last chunk has no upper bound; the others stop at the bound read before them.
    const QStringList copies = driver.texts(Kind::Copy);
    QCOMPARE(copies.size(), 3);
    // Two server variables take turns. @vlm_a1 closes the first chunk and opens the second, while
    // @vlm_b1 closes the second and opens the third; with a single one, reading a new upper bound
    // would overwrite the lower bound still in use.
    QVERIFY(copies.at(0).contains(QStringLiteral("`id` <= @vlm_a1")));
    QVERIFY(!copies.at(0).contains(QStringLiteral("`id` > ")));
    QVERIFY(copies.at(1).contains(QStringLiteral("`id` > @vlm_a1")));
    QVERIFY(copies.at(1).contains(QStringLiteral("`id` <= @vlm_b1")));
    QVERIFY(copies.at(2).contains(QStringLiteral("`id` > @vlm_b1")));
    QVERIFY(!copies.at(2).contains(QStringLiteral("`id` <= ")));
}

void TstOnlineCopy::waitsWhileTheServerIsBusy_data() {
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<int>("pauses");
    QTest::newRow("quiet") << QStringList{QStringLiteral("3")} << 0;
    // The limit itself does not count as busy: with 25 allowed, 25 goes ahead and 26 waits.
    QTest::newRow("at the limit") << QStringList{QStringLiteral("25")} << 0;
    // Looks at 26 and 40 each bring a pause and the look at 2 lets the chunk go: two pauses, three
    // looks.
    QTest::newRow("busy, then quiet")
        << QStringList{QStringLiteral("26"), QStringLiteral("40"), QStringLiteral("2")} << 2;
}

void TstOnlineCopy::waitsWhileTheServerIsBusy() {
    QFETCH(QStringList, running);
    QFETCH(int, pauses);
    TestClock clock;
    OnlineCopy copy(QStringLiteral("db"), QStringLiteral("t"), QStringLiteral("INNODB"),
                    OnlineCopy::SettingsFor(25), clock);
    int asked = 0;
    Driver driver([&](const OnlineStatement& statement) {
        // Past the end of the list the last value is repeated, so the server stays as quiet as it
        // last was.
        if (statement.kind == Kind::Status)
            return rows({{QStringLiteral("Threads_running"),
                          running.at(std::min<int>(asked++, running.size() - 1))}});
        // The first chunk is already the last one, so the looks counted below all belong to it.
        if (statement.kind == Kind::Bound && statement.rows)
            return rows({{QStringLiteral("1")}});
        return inspected(statement.text);
    });
    driver.run(copy);
    QCOMPARE(copy.Result(), OnlineCopy::Outcome::Converted);
    QCOMPARE(driver.texts(Kind::Pause).size(), pauses);
    // Each wait is followed by another look before the chunk.
    QCOMPARE(driver.texts(Kind::Status).size(), pauses + 1);
}

void TstOnlineCopy::swapGivesUpAfterItsTries_data() {
    QTest::addColumn<int>("refusals");
    QTest::addColumn<int>("outcome");
    QTest::newRow("free at the first try") << 0 << int(OnlineCopy::Outcome::Converted);
    // Two refusals use up two of the three attempts, and the third one gets through.
    QTest::newRow("free at the last try") << 2 << int(OnlineCopy::Outcome::Converted);
    QTest::newRow("held throughout") << 3 << int(OnlineCopy::Outcome::Refused);
}

void TstOnlineCopy::swapGivesUpAfterItsTries() {
    QFETCH(int, refusals);
    QFETCH(int, outcome);
    TestClock clock;
    OnlineCopy::Settings settings;
    settings.swapAttempts = 3;
    OnlineCopy copy(QStringLiteral("db"), QStringLiteral("t"), QStringLiteral("INNODB"), settings,
                    clock);
    int swaps = 0;
    Driver driver([&](const OnlineStatement& statement) {
        // The count goes up for Swap statements alone, because the kind is tested first, and it
        // includes the attempt that succeeds. 1205 is the server's lock wait timeout, the answer
        // when someone else holds the table.
        if (statement.kind == Kind::Swap && swaps++ < refusals)
            throw serverError(1205);
        if (statement.kind == Kind::Status)
            return rows({{QStringLiteral("Threads_running"), QStringLiteral("1")}});
        if (statement.kind == Kind::Bound && statement.rows)
            return rows({{QStringLiteral("1")}});
        return inspected(statement.text);
    });
    driver.run(copy);
    QCOMPARE(int(copy.Result()), outcome);
    // One attempt more than the refusals, up to the three allowed: 1, 3 and 3 for the cases above.
    QCOMPARE(swaps, std::min(refusals + 1, 3));
    // The old table is dropped once the swap has succeeded and not otherwise; after a refusal it
    // is still the table in use, and what has to go is what the conversion added.
    if (outcome == int(OnlineCopy::Outcome::Converted)) {
        QCOMPARE(driver.texts(Kind::DropOld).size(), 1);
        QCOMPARE(driver.texts(Kind::Cleanup).size(), 0);
    } else {
        QCOMPARE(copy.Code(), 1205);
        QCOMPARE(driver.texts(Kind::DropOld).size(), 0);
        // The triggers first, then the new table.
        const QStringList cleanup = driver.texts(Kind::Cleanup);
        // Three triggers and the new table. If the table went first, a trigger still in place
        // would write to a table that is gone, and the application's own writes would fail with
        // it.
        QCOMPARE(cleanup.size(), 4);
        QVERIFY(cleanup.at(0).startsWith(QStringLiteral("DROP TRIGGER")));
        QVERIFY(cleanup.at(3).startsWith(QStringLiteral("DROP TABLE")));
    }
}

void TstOnlineCopy::generatedColumnsAreTheServers() {
    TestClock clock;
    OnlineCopy copy(QStringLiteral("db"), QStringLiteral("t"), QStringLiteral("INNODB"), {}, clock);
    Driver driver([&](const OnlineStatement& statement) {
        // One chunk is enough, as the columns named do not depend on how many there are.
        if (statement.kind == Kind::Bound && statement.rows)
            return rows({{QStringLiteral("1")}});
        return inspected(statement.text);
    });
    driver.run(copy);
    QCOMPARE(copy.Result(), OnlineCopy::Outcome::Converted);
    // Triggers and chunks both write rows into the new table, and the server refuses a value given
    // for a generated column, so both need a column list without g.
    for (const Kind kind : {Kind::Trigger, Kind::Copy})
        for (const QString& text : driver.texts(kind)) {
            // Every statement that writes whole rows names the other columns.
            if (!text.contains(QStringLiteral("AFTER DELETE")))
                QVERIFY2(text.contains(QStringLiteral("`v`")), qPrintable(text));
            // The delete trigger is exempt from naming v, as it needs no more than the key, but it
            // must not mention g either.
            QVERIFY2(!text.contains(QStringLiteral("`g`")), qPrintable(text));
        }
}

void TstOnlineCopy::integerKeyByRanges_data() {
    QTest::addColumn<QVariant>("low");
    QTest::addColumn<QVariant>("high");
    QTest::addColumn<QStringList>("copies"); // each chunk's condition on the key
    // From 1 the ranges are 1 to 100 and 101 to 200; the next would reach 300, past the highest
    // value of 250, so it becomes the open one from 201.
    QTest::newRow("values 1 to 250, 100 a chunk")
        << QVariant(QStringLiteral("1")) << QVariant(QStringLiteral("250"))
        << QStringList{QStringLiteral("`id` BETWEEN 1 AND 100"),
                       QStringLiteral("`id` BETWEEN 101 AND 200"), QStringLiteral("`id` >= 201")};
    // The first range holds 100 values, -150 to -51. The second would end at 49, beyond the
    // highest value of -1, and is left open from -50.
    QTest::newRow("negative values")
        << QVariant(QStringLiteral("-150")) << QVariant(QStringLiteral("-1"))
        << QStringList{QStringLiteral("`id` BETWEEN -150 AND -51"), QStringLiteral("`id` >= -50")};
    // MIN and MAX of a table without rows are null, so there is no range to start from and no
    // chunk is sent.
    QTest::newRow("empty table: straight to the swap") << QVariant() << QVariant() << QStringList{};
}

// An integer key is copied by ranges of its values, with no bound to read before each chunk;
// the last range is open, for what the triggers may have added above it.
void TstOnlineCopy::integerKeyByRanges() {
    QFETCH(QVariant, low);
    QFETCH(QVariant, high);
    QFETCH(QStringList, copies);
    TestClock clock;
    OnlineCopy::Settings settings;
    settings.firstChunkRows = 100;
    settings.chunkMs = 40;
    OnlineCopy copy(QStringLiteral("db"), QStringLiteral("t"), QStringLiteral("INNODB"), settings,
                    clock);
    Driver driver([&](const OnlineStatement& statement) {
        // Exactly the time wanted, so the ranges stay at 100 values and the expected limits can be
        // worked out by hand.
        if (statement.kind == Kind::Copy)
            clock.now += 40;
        // The same table with an int key in place of the text one; this column type is what
        // changes the way of copying. The index still comes from the general answer.
        if (statement.text.contains(QLatin1String("information_schema.columns")))
            return rows({{QStringLiteral("id"), QStringLiteral("NEVER"), QStringLiteral("int")},
                         {QStringLiteral("v"), QStringLiteral("NEVER"), QStringLiteral("text")}});
        if (statement.text.startsWith(QLatin1String("SELECT MIN(")))
            return rows({{low, high}});
        return inspected(statement.text);
    });
    driver.run(copy);
    QCOMPARE(copy.Result(), OnlineCopy::Outcome::Converted);
    QCOMPARE(driver.texts(Kind::Bound).filter(QStringLiteral("OFFSET")), QStringList());
    const QStringList sent = driver.texts(Kind::Copy);
    QCOMPARE(sent.size(), copies.size());
    // WHERE before and LOCK after enclose the condition, so an extra bound on either side would
    // not go unnoticed. The sizes were compared first, which keeps copies.at inside its list.
    for (qsizetype each = 0; each < sent.size(); ++each)
        QVERIFY2(sent.at(each).contains(QStringLiteral("WHERE ") + copies.at(each) +
                                        QStringLiteral(" LOCK")),
                 qPrintable(sent.at(each)));
    // The swap comes once, also for the empty table that had no chunk.
    QCOMPARE(driver.texts(Kind::Swap).size(), 1);
}

void TstOnlineCopy::plainKeysOfADefinition_data() {
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("clauses");
    // A split at every comma or a count of every parenthesis would go wrong in the table's name,
    // in the default of v, which even holds the word KEY, or in the comment with its escaped
    // quote. The primary and unique keys are left out, and the names keep their backticks, the
    // inner ones doubled.
    QTest::newRow("names, strings and parentheses hold their commas")
        << QStringLiteral("CREATE TABLE `t, (x` (\n  `id` int(11) NOT NULL,\n  `v` varchar(9) "
                          "DEFAULT 'KEY `z`, (''q'')',\n  PRIMARY KEY (`id`),\n  UNIQUE KEY `u` "
                          "(`v`),\n  KEY `a, ``b``` (`v`(3),`id`) COMMENT 'c, \\' (d',\n  KEY "
                          "`n` (`id`) USING BTREE\n) ENGINE=InnoDB DEFAULT CHARSET=latin1")
        << QStringList{QStringLiteral("`a, ``b```"), QStringLiteral("`n`")}
        << QStringList{QStringLiteral("KEY `a, ``b``` (`v`(3),`id`) COMMENT 'c, \\' (d'"),
                       QStringLiteral("KEY `n` (`id`) USING BTREE")};
    // One full-text key empties both lists, although k on its own would qualify.
    QTest::newRow("a full-text key: none put off")
        << QStringLiteral("CREATE TABLE `t` (\n  `id` int NOT NULL,\n  `v` text,\n  PRIMARY KEY "
                          "(`id`),\n  KEY `k` (`id`),\n  FULLTEXT KEY `f` (`v`)\n) ENGINE=InnoDB")
        << QStringList{} << QStringList{};
    QTest::newRow("only unique keys")
        << QStringLiteral("CREATE TABLE `t` (\n  `id` int NOT NULL,\n  PRIMARY KEY (`id`)\n)")
        << QStringList{} << QStringList{};
    // A definition that ends in the middle of a key gives nothing at all, rather than half a
    // clause.
    QTest::newRow("cut short") << QStringLiteral("CREATE TABLE `t` (\n  `id` int,\n  KEY `k` (`id`")
                               << QStringList{} << QStringList{};
}

void TstOnlineCopy::plainKeysOfADefinition() {
    QFETCH(QString, definition);
    QFETCH(QStringList, names);
    QFETCH(QStringList, clauses);
    const velmora::OnlineKeys keys = velmora::OnlineKeys::From(definition);
    // The two lists go in step: a name is what DROP KEY takes, and the clause at the same position
    // is what ADD KEY puts back.
    QCOMPARE(keys.names, names);
    QCOMPARE(keys.clauses, clauses);
}

// An InnoDB target's plain keys leave the empty table before the triggers write to it and come
// back, online, between the last chunk and the swap.
void TstOnlineCopy::innodbKeysBuiltAfterTheRows() {
    TestClock clock;
    OnlineCopy copy(QStringLiteral("db"), QStringLiteral("t"), QStringLiteral("InnoDB"), {}, clock);
    Driver driver([&](const OnlineStatement& statement) {
        // The definition is read from the second column of the answer, after the table's name. It
        // has one plain key, k, to be put off.
        if (statement.text.startsWith(QLatin1String("SHOW CREATE TABLE")))
            return rows({{QStringLiteral("x"),
                          QStringLiteral("CREATE TABLE `x` (\n  `id` varchar(9) NOT NULL,\n  "
                                         "PRIMARY KEY (`id`),\n  KEY `k` (`v`(4))\n)")}});
        if (statement.kind == Kind::Bound && statement.rows)
            return rows({{QStringLiteral("1")}});
        return inspected(statement.text);
    });
    driver.run(copy);
    QCOMPARE(copy.Result(), OnlineCopy::Outcome::Converted);
    QStringList order;
    // Keys statements that return rows just read the definition and are skipped. Those that change
    // keys are kept as text, and the other steps as the number of their kind, which is enough to
    // see the order.
    for (const OnlineStatement& each : std::as_const(driver.sent))
        if (each.kind == Kind::Keys && !each.rows)
            order << each.text;
        else if (each.kind == Kind::Trigger || each.kind == Kind::Copy || each.kind == Kind::Swap)
            order << QString::number(static_cast<int>(each.kind));
    const QString trigger = QString::number(static_cast<int>(Kind::Trigger));
    const QString chunk = QString::number(static_cast<int>(Kind::Copy));
    // With the key gone first, neither the three triggers nor the chunk has to maintain it. It is
    // built before the swap, so the table that goes into use already has it, and LOCK=NONE lets
    // the triggers go on writing meanwhile.
    QCOMPARE(order, (QStringList{
                        QStringLiteral("ALTER TABLE `db`.`") + copy.Names().newTable +
                            QStringLiteral("` DROP KEY `k`"),
                        trigger, trigger, trigger, chunk,
                        QStringLiteral("ALTER TABLE `db`.`") + copy.Names().newTable +
                            QStringLiteral("` ADD KEY `k` (`v`(4)), ALGORITHM=INPLACE, LOCK=NONE"),
                        QString::number(static_cast<int>(Kind::Swap))}));
}

// A chunk into MyISAM goes in without skipping duplicates; one that meets a row the triggers
// brought over is copied again skipping them, and the copy goes on.
void TstOnlineCopy::myisamChunkMeetingATriggersRow() {
    TestClock clock;
    OnlineCopy copy(QStringLiteral("db"), QStringLiteral("t"), QStringLiteral("MyISAM"), {}, clock);
    int bounds = 0;
    int copies = 0;
    Driver driver([&](const OnlineStatement& statement) {
        // The second chunk fails once, with the server's code for a duplicate key. Its repetition
        // is the third Copy statement and goes through.
        if (statement.kind == Kind::Copy && ++copies == 2)
            throw serverError(1062);
        if (statement.kind == Kind::Bound && statement.rows)
            return rows({{QString::number(++bounds >= 3 ? 1 : 0)}});
        return inspected(statement.text);
    });
    driver.run(copy);
    QCOMPARE(copy.Result(), OnlineCopy::Outcome::Converted);
    const QStringList sent = driver.texts(Kind::Copy);
    // Three chunks and one repetition.
    QCOMPARE(sent.size(), 4);
    // The chunk after the repeated one is plain again: skipping duplicates applies to the chunk
    // that met one and not to the rest of the copy.
    for (const int plain : {0, 1, 3})
        QVERIFY2(sent.at(plain).startsWith(QStringLiteral("INSERT INTO ")),
                 qPrintable(sent.at(plain)));
    // The first 11 characters are INSERT INTO. With them replaced, the texts must be equal, so the
    // repetition covers the same columns and the same range of keys as the chunk that failed.
    QCOMPARE(sent.at(2), QString(sent.at(1)).replace(0, 11, QStringLiteral("INSERT IGNORE INTO")));
}

QTEST_MAIN(TstOnlineCopy)
#include "tst_online_copy.moc"
