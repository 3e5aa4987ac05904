#include "run/OnlineCopy.h"

#include "base/Error.h"
#include "run/OnlineVerdict.h"
#include "run/RunClock.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

using Kind = OnlineStatement::Kind;

// A lock wait timeout, or a deadlock with a writer: the chunk is worth another try.
bool worthRetrying(int code) {
    return code == 1205 || code == 1213;
}

// A row the triggers brought over before its chunk was copied.
bool duplicate(int code) {
    return code == 1062 || code == 1586;
}

const QString kPlainInsert = QStringLiteral("INSERT INTO");
const QString kSkippingInsert = QStringLiteral("INSERT IGNORE INTO");

QString text(const kovra::RecordsetRef& rows, std::int16_t field) {
    return rows && !rows->Eof() ? rows->Fields(field).Value.toString() : QString();
}

} // namespace

OnlineCopy::Settings OnlineCopy::SettingsFor(int activeSessionsMax) {
    Settings settings;
    settings.activeSessionsMax = activeSessionsMax;
    return settings;
}

OnlineCopy::OnlineCopy(QString database, QString table, QString engine, Settings settings,
                       const RunClock& clock)
    : database_(std::move(database)), table_(std::move(table)), engine_(std::move(engine)),
      settings_(settings), clock_(clock), names_(OnlineNames::For(table_)),
      chunkRows_(std::max<std::int64_t>(1, settings.firstChunkRows)) {
    inspect();
}

void OnlineCopy::push(Kind kind, QString statement, bool rows, Handler then) {
    steps_.push_back({{kind, std::move(statement), rows}, std::move(then)});
}

QString OnlineCopy::qualified(const QString& name) const {
    return kovra::QualifiedName(database_, name);
}

std::optional<OnlineStatement> OnlineCopy::Next() {
    current_.reset();
    if (steps_.empty())
        return std::nullopt;
    current_ = std::move(steps_.front());
    steps_.pop_front();
    if (current_->statement.kind == Kind::Copy)
        chunkStartMs_ = clock_.NowMs();
    return current_->statement;
}

void OnlineCopy::Answered(const kovra::RecordsetRef& rows) {
    if (!current_)
        return;
    const Step step = std::move(*current_);
    current_.reset();
    if (step.then)
        step.then(rows);
}

void OnlineCopy::Failed(const kovra::ComError& error) {
    if (!current_)
        return;
    const Step step = std::move(*current_);
    current_.reset();
    const int code = error.NativeCode();
    switch (step.statement.kind) {
    case Kind::Inspect:
        refuse(error.Description(), code);
        return;
    case Kind::Leftover:
        leftBehind_ = true;
        refuse(QStringLiteral("no pudo quitarse lo que dejó una conversión interrumpida: ") +
                   error.Description(),
               code);
        return;
    case Kind::Create:
        // The new table itself refused: the plain change would meet the same refusal and tell it.
        if (created_) {
            reason_ = error.Description();
            code_ = code;
            undo(Outcome::NotOnline);
            return;
        }
        break;
    case Kind::Copy:
        if (duplicate(code) && step.statement.text.startsWith(kPlainInsert)) {
            // The rows this one put in stay, each as it was read under the chunk's locks: the
            // chunk again, skipping what is there, leaves the same as one that skipped at once.
            Step skipping = step;
            skipping.statement.text.replace(0, kPlainInsert.size(), kSkippingInsert);
            steps_.push_front(std::move(skipping));
            return;
        }
        if (worthRetrying(code) && ++chunkTries_ <= settings_.chunkRetries) {
            steps_.push_front(step);
            return;
        }
        break;
    case Kind::Swap:
        if (code == 1205 && ++swapTries_ < settings_.swapAttempts) {
            steps_.push_front(step);
            return;
        }
        if (code == 1205) {
            reason_ = QStringLiteral("otra sesión retuvo la tabla %1 veces durante %2 s; se "
                                     "dejó como estaba")
                          .arg(swapTries_)
                          .arg(settings_.lockWaitSeconds);
            code_ = code;
            undo(Outcome::Refused);
            return;
        }
        break;
    case Kind::DropOld:
        leftBehind_ = true;
        notes_ << QStringLiteral("no pudo borrarse la copia anterior %1: %2")
                      .arg(names_.oldTable, error.Description());
        return;
    case Kind::Cleanup:
        leftBehind_ = true;
        notes_ << QStringLiteral("quedó en el servidor lo que quitaba «%1»: %2")
                      .arg(step.statement.text, error.Description());
        return;
    case Kind::Trigger:
    case Kind::Keys:
    case Kind::Status:
    case Kind::Pause:
    case Kind::Bound:
        break;
    }
    reason_ = error.Description();
    code_ = code;
    undo(Outcome::Refused);
}

void OnlineCopy::Stop() {
    stopAsked_ = true;
}

void OnlineCopy::refuse(const QString& reason, int code) {
    steps_.clear();
    reason_ = reason;
    code_ = code;
    outcome_ = Outcome::Refused;
}

void OnlineCopy::notOnline(const QString& reason) {
    steps_.clear();
    reason_ = reason;
    outcome_ = Outcome::NotOnline;
}

void OnlineCopy::undo(Outcome outcome) {
    steps_.clear();
    outcome_ = outcome;
    if (cleaning_)
        return;
    cleaning_ = true;
    // The triggers go first: a write that fired one after its table went would fail.
    if (triggersMade_ > 0)
        for (const QString* trigger :
             {&names_.insertTrigger, &names_.updateTrigger, &names_.deleteTrigger})
            push(Kind::Cleanup, QStringLiteral("DROP TRIGGER IF EXISTS ") + qualified(*trigger),
                 false);
    if (created_)
        push(Kind::Cleanup, QStringLiteral("DROP TABLE IF EXISTS ") + qualified(names_.newTable),
             false);
}

QStringList OnlineCopy::CleanupStatements() const {
    QStringList statements;
    for (const QString* trigger :
         {&names_.insertTrigger, &names_.updateTrigger, &names_.deleteTrigger})
        statements << QStringLiteral("DROP TRIGGER IF EXISTS ") + qualified(*trigger);
    statements << QStringLiteral("DROP TABLE IF EXISTS ") + qualified(names_.newTable);
    return statements;
}

void OnlineCopy::inspect() {
    const QString schema = kovra::HexLiteral(database_);
    const QString name = kovra::HexLiteral(table_);
    push(Kind::Inspect,
         QStringLiteral(
             "SELECT column_name, is_generated, data_type FROM information_schema.columns WHERE "
             "table_schema = %1 AND table_name = %2 ORDER BY ordinal_position")
             .arg(schema, name),
         true, [this](const kovra::RecordsetRef& rows) { takeColumns(rows); });
    // The primary key first; a prefix or a hash cannot stand for the whole value.
    push(Kind::Inspect,
         QStringLiteral("SELECT index_name, column_name, nullable, sub_part, index_type FROM "
                        "information_schema.statistics WHERE table_schema = %1 AND table_name = "
                        "%2 AND non_unique = 0 ORDER BY index_name <> 'PRIMARY', index_name, "
                        "seq_in_index")
             .arg(schema, name),
         true, [this](const kovra::RecordsetRef& rows) { takeKeys(rows); });
    push(Kind::Inspect,
         QStringLiteral("SELECT trigger_name, action_statement FROM information_schema.triggers "
                        "WHERE event_object_schema = %1 AND event_object_table = %2")
             .arg(schema, name),
         true, [this](const kovra::RecordsetRef& rows) { takeTriggers(rows); });
    push(Kind::Inspect,
         QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                        "%1 AND table_name IN (%2, %3)")
             .arg(schema, kovra::HexLiteral(names_.newTable), kovra::HexLiteral(names_.oldTable)),
         true, [this](const kovra::RecordsetRef& rows) { takeTables(rows); });
    push(Kind::Inspect,
         QStringLiteral("SELECT auto_increment, table_rows FROM information_schema.tables WHERE "
                        "table_schema = %1 AND table_name = %2")
             .arg(schema, name),
         true, [this](const kovra::RecordsetRef& rows) {
             if (!rows || rows->Eof()) {
                 refuse(QStringLiteral("la tabla ya no existe"), 1146);
                 return;
             }
             const QVariant next = rows->Fields(0).Value;
             if (!next.isNull())
                 autoIncrement_ = next.toString();
             bool known = false;
             const qlonglong estimate = rows->Fields(1).Value.toLongLong(&known);
             if (known)
                 estimatedRows_ = estimate;
         });
    // A parent's children would follow it to the old copy at the rename; a child's keys are not
    // made again by LIKE.
    push(Kind::Inspect,
         QStringLiteral("SELECT COUNT(*) FROM information_schema.referential_constraints WHERE "
                        "(constraint_schema = %1 AND table_name = %2) OR "
                        "(unique_constraint_schema = %1 AND referenced_table_name = %2)")
             .arg(schema, name),
         true, [this](const kovra::RecordsetRef& rows) {
             if (text(rows, 0).toLongLong() > 0) {
                 kovra::CatalogueFacts facts;
                 facts.foreignKeyChild = true;
                 notOnline(WhyNotOnline(facts, {}, {}));
             }
         });
    push(Kind::Inspect, QStringLiteral("SHOW GLOBAL VARIABLES LIKE 'wsrep_on'"), true,
         [this](const kovra::RecordsetRef& rows) {
             galera_ = text(rows, 1).compare(QStringLiteral("ON"), Qt::CaseInsensitive) == 0;
             prepare();
         });
}

void OnlineCopy::takeColumns(const kovra::RecordsetRef& rows) {
    static const QStringList integers{QStringLiteral("tinyint"), QStringLiteral("smallint"),
                                      QStringLiteral("mediumint"), QStringLiteral("int"),
                                      QStringLiteral("bigint")};
    for (; rows && !rows->Eof(); rows->MoveNext()) {
        // A generated column is the server's to fill.
        if (rows->Fields(1).Value.toString() == QStringLiteral("NEVER"))
            columns_ << rows->Fields(0).Value.toString();
        if (integers.contains(rows->Fields(2).Value.toString().toLower()))
            integerColumns_ << rows->Fields(0).Value.toString();
    }
}

void OnlineCopy::takeKeys(const kovra::RecordsetRef& rows) {
    UsableKey key;
    for (; rows && !rows->Eof(); rows->MoveNext())
        key.Add(rows->Fields(0).Value.toString(), rows->Fields(1).Value.toString(),
                !rows->Fields(2).Value.toString().isEmpty(), !rows->Fields(3).Value.isNull(),
                rows->Fields(4).Value.toString());
    keyName_ = key.Name();
    key_ = key.Columns();
}

void OnlineCopy::takeTriggers(const kovra::RecordsetRef& rows) {
    const QStringList ours{names_.insertTrigger, names_.updateTrigger, names_.deleteTrigger};
    for (; rows && !rows->Eof(); rows->MoveNext()) {
        const QString name = rows->Fields(0).Value.toString();
        const QString body = rows->Fields(1).Value.toString();
        // Ours by its name and by the table its body writes to.
        if (ours.contains(name) && body.contains(kovra::QuotedIdentifier(names_.newTable)))
            ourTriggers_ << name;
        else
            userTriggers_ << name;
    }
}

void OnlineCopy::takeTables(const kovra::RecordsetRef& rows) {
    for (; rows && !rows->Eof(); rows->MoveNext())
        ourTables_ << rows->Fields(0).Value.toString();
}

void OnlineCopy::prepare() {
    if (columns_.isEmpty()) {
        refuse(QStringLiteral("la tabla ya no existe"), 1146);
        return;
    }
    kovra::ServerFacts server;
    server.galera = galera_;
    const QString whyNot =
        WhyNotOnline(kovra::CatalogueFacts{}, server, {!key_.isEmpty(), !userTriggers_.isEmpty()});
    if (!whyNot.isEmpty())
        return notOnline(whyNot);
    if (stopAsked_) {
        outcome_ = Outcome::Stopped;
        return;
    }
    for (const QString& trigger : std::as_const(ourTriggers_))
        push(Kind::Leftover, QStringLiteral("DROP TRIGGER IF EXISTS ") + qualified(trigger), false,
             [this](const kovra::RecordsetRef&) { ++leftoversRemoved_; });
    for (const QString& table : std::as_const(ourTables_))
        push(Kind::Leftover, QStringLiteral("DROP TABLE IF EXISTS ") + qualified(table), false,
             [this](const kovra::RecordsetRef&) { ++leftoversRemoved_; });
    push(Kind::Create,
         QStringLiteral("CREATE TABLE %1 LIKE %2")
             .arg(qualified(names_.newTable), qualified(table_)),
         false, [this](const kovra::RecordsetRef&) { created_ = true; });
    // Empty, the new table changes engine at once; its counter goes on from the original's, and
    // every later value comes through the triggers, which move it on.
    QString alter =
        QStringLiteral("ALTER TABLE %1 ENGINE=%2").arg(qualified(names_.newTable), engine_);
    if (autoIncrement_)
        alter +=
            QStringLiteral(", AUTO_INCREMENT=") + QString::number(autoIncrement_->toULongLong());
    push(Kind::Create, alter, false);
    // Either engine builds its other keys by sorting far quicker than row by row; the unique keys
    // stay, for the chunks and the triggers to find rows by.
    if (myisamTarget()) {
        push(Kind::Create,
             QStringLiteral("ALTER TABLE %1 DISABLE KEYS").arg(qualified(names_.newTable)), false);
        return pushTriggers();
    }
    push(Kind::Keys, QStringLiteral("SHOW CREATE TABLE ") + qualified(names_.newTable), true,
         [this](const kovra::RecordsetRef& rows) {
             plainKeys_ = OnlineKeys::From(text(rows, 1));
             if (!plainKeys_.Empty()) {
                 QStringList drops;
                 for (const QString& name : std::as_const(plainKeys_.names))
                     drops << QStringLiteral("DROP KEY ") + name;
                 push(Kind::Keys,
                      QStringLiteral("ALTER TABLE %1 %2")
                          .arg(qualified(names_.newTable), drops.join(QStringLiteral(", "))),
                      false);
             }
             pushTriggers();
         });
}

void OnlineCopy::pushTriggers() {
    push(Kind::Trigger, insertTrigger(), false,
         [this](const kovra::RecordsetRef&) { ++triggersMade_; });
    push(Kind::Trigger, updateTrigger(), false,
         [this](const kovra::RecordsetRef&) { ++triggersMade_; });
    push(Kind::Trigger, deleteTrigger(), false, [this](const kovra::RecordsetRef&) {
        ++triggersMade_;
        startCopy();
    });
}

QString OnlineCopy::keyList(const QString& prefix) const {
    QStringList parts;
    for (const QString& column : key_)
        parts << prefix + kovra::QuotedIdentifier(column);
    return parts.join(QStringLiteral(", "));
}

QString OnlineCopy::matchOld(const QString& row) const {
    QStringList parts;
    for (const QString& column : key_) {
        const QString quoted = kovra::QuotedIdentifier(column);
        parts << quoted + QStringLiteral(" <=> ") + row + quoted;
    }
    return parts.join(QStringLiteral(" AND "));
}

QString OnlineCopy::insertTrigger() const {
    QStringList values;
    for (const QString& column : columns_)
        values << QStringLiteral("NEW.") + kovra::QuotedIdentifier(column);
    QStringList names;
    for (const QString& column : columns_)
        names << kovra::QuotedIdentifier(column);
    return QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 FOR EACH ROW REPLACE INTO %3 "
                          "(%4) VALUES (%5)")
        .arg(qualified(names_.insertTrigger), qualified(table_), qualified(names_.newTable),
             names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

QString OnlineCopy::updateTrigger() const {
    QStringList values;
    QStringList names;
    for (const QString& column : columns_) {
        values << QStringLiteral("NEW.") + kovra::QuotedIdentifier(column);
        names << kovra::QuotedIdentifier(column);
    }
    QStringList same;
    for (const QString& column : key_) {
        const QString quoted = kovra::QuotedIdentifier(column);
        same << QStringLiteral("NEW.") + quoted + QStringLiteral(" <=> OLD.") + quoted;
    }
    // A change of the key leaves no row under the old one.
    return QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 FOR EACH ROW BEGIN IF NOT (%3) "
                          "THEN DELETE FROM %4 WHERE %5; END IF; REPLACE INTO %4 (%6) VALUES "
                          "(%7); END")
        .arg(qualified(names_.updateTrigger), qualified(table_), same.join(QStringLiteral(" AND ")),
             qualified(names_.newTable), matchOld(QStringLiteral("OLD.")),
             names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

QString OnlineCopy::deleteTrigger() const {
    return QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 FOR EACH ROW DELETE FROM %3 "
                          "WHERE %4")
        .arg(qualified(names_.deleteTrigger), qualified(table_), qualified(names_.newTable),
             matchOld(QStringLiteral("OLD.")));
}

QString OnlineCopy::above(const QString& variable) const {
    return keyCompared(variable, QStringLiteral(">"), QStringLiteral(">"));
}

QString OnlineCopy::notAbove(const QString& variable) const {
    return keyCompared(variable, QStringLiteral("<="), QStringLiteral("<"));
}

QString OnlineCopy::keyCompared(const QString& variable, const QString& lastColumn,
                                const QString& earlierColumn) const {
    // (k1, k2) against (@v1, @v2) spelt out column by column, which the optimizer reads as a
    // range of the key.
    QString condition;
    for (auto column = key_.size(); column-- > 0;) {
        const QString quoted = kovra::QuotedIdentifier(key_.at(column));
        const QString value = variable + QString::number(column + 1);
        condition = condition.isEmpty()
                        ? quoted + QLatin1Char(' ') + lastColumn + QLatin1Char(' ') + value
                        : QStringLiteral("%1 %4 %2 OR (%1 = %2 AND (%3))")
                              .arg(quoted, value, condition, earlierColumn);
    }
    return QLatin1Char('(') + condition + QLatin1Char(')');
}

void OnlineCopy::nextChunk(bool lookAgain) {
    if (stopAsked_)
        return undo(Outcome::Stopped);
    chunkTries_ = 0;
    // How busy the server is changes over seconds, not between two chunks of a few milliseconds.
    if (!lookAgain && lastLookMs_ && clock_.NowMs() - *lastLookMs_ < settings_.lookEveryMs)
        return pushBound();
    push(Kind::Status, QStringLiteral("SHOW GLOBAL STATUS LIKE 'Threads_running'"), true,
         [this](const kovra::RecordsetRef& rows) { takeStatus(rows); });
}

void OnlineCopy::takeStatus(const kovra::RecordsetRef& rows) {
    lastLookMs_ = clock_.NowMs();
    bool known = false;
    const int running = text(rows, 1).toInt(&known);
    if (known && running > settings_.activeSessionsMax) {
        // The wait is the server's, so that a caller serving other sessions goes on meanwhile.
        push(Kind::Pause, QStringLiteral("DO SLEEP(%1)").arg(settings_.pauseMs / 1000.0, 0, 'f', 3),
             false, [this](const kovra::RecordsetRef&) { nextChunk(true); });
        return;
    }
    pushBound();
}

QString OnlineCopy::lowerVariable() const {
    // Each chunk's upper bound is the next one's lower: the two take turns, with nothing to copy.
    return chunks_ % 2 ? QStringLiteral("@vlm_a") : QStringLiteral("@vlm_b");
}

QString OnlineCopy::upperVariable() const {
    return chunks_ % 2 ? QStringLiteral("@vlm_b") : QStringLiteral("@vlm_a");
}

void OnlineCopy::startCopy() {
    if (key_.size() != 1 || !integerColumns_.contains(key_.front()))
        return nextChunk();
    // An integer key is copied by ranges of its values, with no chunk's bound to read first. A
    // row above the maximum read now comes after the triggers, which carry it.
    const QString key = kovra::QuotedIdentifier(key_.front());
    push(Kind::Bound, QStringLiteral("SELECT MIN(%1), MAX(%1) FROM %2").arg(key, qualified(table_)),
         true, [this](const kovra::RecordsetRef& rows) {
             bool knownLow = false;
             bool knownHigh = false;
             const QString low = text(rows, 0);
             const QString high = text(rows, 1);
             if (low.isEmpty() && high.isEmpty())
                 return swap();
             const qlonglong from = low.toLongLong(&knownLow);
             const qlonglong to = high.toLongLong(&knownHigh);
             // Beyond 64 signed bits: by the chunks' bounds, as any other key.
             if (knownLow && knownHigh && from <= to)
                 range_ = Range{from, to, from};
             nextChunk();
         });
}

void OnlineCopy::rangeChunk() {
    Range& range = *range_;
    const std::int64_t span = chunkRows_;
    const bool last = range.next > range.high - (span - 1);
    const std::int64_t high = last ? range.high : range.next + span - 1;
    QStringList names;
    for (const QString& column : columns_)
        names << kovra::QuotedIdentifier(column);
    const QString key = kovra::QuotedIdentifier(key_.front());
    const QString condition =
        last ? QStringLiteral("%1 >= %2").arg(key).arg(range.next)
             : QStringLiteral("%1 BETWEEN %2 AND %3").arg(key).arg(range.next).arg(high);
    push(Kind::Copy,
         QStringLiteral("%1 %2 (%3) SELECT %3 FROM %4 FORCE INDEX (%5) WHERE %6 LOCK IN SHARE MODE")
             .arg(copyVerb(), qualified(names_.newTable), names.join(QStringLiteral(", ")),
                  qualified(table_), kovra::QuotedIdentifier(keyName_), condition),
         false, [this, last, high, span](const kovra::RecordsetRef&) {
             if (last)
                 return swap();
             Range& done = *range_;
             // Rows as far as the values go, against the catalogue's estimate.
             const double share = static_cast<double>(high - done.low + 1) /
                                  static_cast<double>(done.high - done.low + 1);
             rowsCopied_ = static_cast<std::int64_t>(share * static_cast<double>(estimatedRows_));
             done.next = high + 1;
             const std::int64_t spent = clock_.NowMs() - chunkStartMs_;
             const std::int64_t wanted = spent <= 0 ? span * 2 : span * chunkBudgetMs() / spent;
             // At most maxChunkRows rows, as far as the values' spread tells.
             const std::int64_t spread = std::max<std::int64_t>(
                 1, (done.high - done.low + 1) / std::max<std::int64_t>(1, estimatedRows_));
             const std::int64_t most =
                 std::min<std::int64_t>(std::int64_t{1} << 40, settings_.maxChunkRows * spread);
             const std::int64_t bottom = std::max<std::int64_t>(1, span / 8);
             chunkRows_ = std::clamp(wanted, bottom, std::max(bottom, std::min(most, span * 2)));
             ++chunks_;
             nextChunk();
         });
}

void OnlineCopy::pushBound() {
    if (range_)
        return rangeChunk();
    QStringList bounds;
    QStringList nulls;
    QStringList variables;
    QStringList aliases;
    for (qsizetype column = 0; column < key_.size(); ++column) {
        const QString alias =
            QStringLiteral("`_vlm_") + QString::number(column + 1) + QLatin1Char('`');
        bounds << kovra::QuotedIdentifier(key_.at(column)) + QStringLiteral(" AS ") + alias;
        nulls << QStringLiteral("NULL");
        variables << upperVariable() + QString::number(column + 1);
        aliases << alias;
    }
    // The chunk's last key, or NULL past the end: the key's columns are never NULL.
    push(Kind::Bound,
         QStringLiteral("SELECT %1 INTO %2 FROM ((SELECT %3, 0 AS `_vlm_o` FROM %4 FORCE INDEX "
                        "(%5) WHERE %6 ORDER BY %7 LIMIT 1 OFFSET %8) UNION ALL (SELECT %9, 1)) "
                        "AS `_vlm_b` ORDER BY `_vlm_o` LIMIT 1")
             .arg(aliases.join(QStringLiteral(", ")), variables.join(QStringLiteral(", ")),
                  bounds.join(QStringLiteral(", ")), qualified(table_),
                  kovra::QuotedIdentifier(keyName_),
                  chunks_ > 0 ? above(lowerVariable()) : QStringLiteral("TRUE"), keyList(QString()),
                  QString::number(chunkRows_ - 1), nulls.join(QStringLiteral(", "))),
         false);
    push(Kind::Bound, QStringLiteral("SELECT ") + upperVariable() + QStringLiteral("1 IS NULL"),
         true, [this](const kovra::RecordsetRef& answer) {
             copyChunk(text(answer, 0) == QStringLiteral("1"));
         });
}

void OnlineCopy::copyChunk(bool last) {
    QStringList names;
    for (const QString& column : columns_)
        names << kovra::QuotedIdentifier(column);
    QStringList conditions;
    if (chunks_ > 0)
        conditions << above(lowerVariable());
    if (!last)
        conditions << notAbove(upperVariable());
    if (conditions.isEmpty())
        conditions << QStringLiteral("TRUE");
    // A row the triggers brought over first is newer than the one read here. The shared locks
    // keep a row from being deleted between its read and its copy, whatever the isolation level.
    const std::int64_t rows = chunkRows_;
    push(Kind::Copy,
         QStringLiteral("%1 %2 (%3) SELECT %3 FROM %4 FORCE INDEX (%5) WHERE %6 LOCK IN SHARE MODE")
             .arg(copyVerb(), qualified(names_.newTable), names.join(QStringLiteral(", ")),
                  qualified(table_), kovra::QuotedIdentifier(keyName_),
                  conditions.join(QStringLiteral(" AND "))),
         false, [this, last, rows](const kovra::RecordsetRef&) {
             if (last) {
                 swap();
                 return;
             }
             rowsCopied_ += rows;
             const std::int64_t spent = clock_.NowMs() - chunkStartMs_;
             const std::int64_t wanted = spent <= 0 ? rows * 2 : rows * chunkBudgetMs() / spent;
             const std::int64_t bottom = std::max<std::int64_t>(10, rows / 8);
             chunkRows_ = std::clamp(wanted, bottom,
                                     std::max(bottom, std::min(settings_.maxChunkRows, rows * 2)));
             ++chunks_;
             nextChunk();
         });
}

std::int64_t OnlineCopy::chunkBudgetMs() const {
    // A MyISAM chunk that meets a duplicate is copied again at half the speed, holding the
    // writes for about three times its first try: it is sized so that the two fit the time.
    return myisamTarget() ? std::max<std::int64_t>(1, settings_.chunkMs / 2) : settings_.chunkMs;
}

QString OnlineCopy::copyVerb() const {
    // A MyISAM table that skips duplicates writes each row by itself, at half the speed of one
    // that does not. Its writers wait for the chunk's table lock, so only the rows the triggers
    // brought over before the chunk can collide, and a chunk that meets one is copied again.
    return myisamTarget() ? kPlainInsert : kSkippingInsert;
}

bool OnlineCopy::myisamTarget() const {
    return engine_.compare(QStringLiteral("MyISAM"), Qt::CaseInsensitive) == 0;
}

void OnlineCopy::swap() {
    if (stopAsked_)
        return undo(Outcome::Stopped);
    if (!keysBuilt_ && (myisamTarget() || !plainKeys_.Empty())) {
        QString build;
        if (myisamTarget()) {
            // The writes' triggers wait meanwhile, as for a chunk.
            build = QStringLiteral("ALTER TABLE %1 ENABLE KEYS").arg(qualified(names_.newTable));
        } else {
            // InnoDB takes the triggers' writes while it sorts; one that would wait is refused.
            QStringList adds;
            for (const QString& clause : std::as_const(plainKeys_.clauses))
                adds << QStringLiteral("ADD ") + clause;
            build = QStringLiteral("ALTER TABLE %1 %2, ALGORITHM=INPLACE, LOCK=NONE")
                        .arg(qualified(names_.newTable), adds.join(QStringLiteral(", ")));
        }
        push(Kind::Keys, build, false, [this](const kovra::RecordsetRef&) {
            keysBuilt_ = true;
            swap();
        });
        return;
    }
    push(Kind::Swap,
         QStringLiteral("SET STATEMENT lock_wait_timeout=%1 FOR RENAME TABLE %2 TO %3, %4 TO %2")
             .arg(settings_.lockWaitSeconds)
             .arg(qualified(table_), qualified(names_.oldTable), qualified(names_.newTable)),
         false, [this](const kovra::RecordsetRef&) {
             swapped_ = true;
             outcome_ = Outcome::Converted;
             if (estimatedRows_ > rowsCopied_)
                 rowsCopied_ = estimatedRows_;
             // Its triggers go with it.
             push(Kind::DropOld, QStringLiteral("DROP TABLE ") + qualified(names_.oldTable), false);
         });
}

} // namespace velmora
