/*
 * Finds out, for each entry of a plan, whether its table can be converted online and what an
 * interrupted conversion left beside it. Read turns the plan's databases into one IN list, asks
 * about keys, triggers and foreign keys for all of them at once, gathers the answers by database
 * and table, and then has WhyNotOnline judge each entry. The reasons are kept by plan index, so
 * WhyNot and MarkedCounts make sense only for the plan that was read, with its entries in the same
 * order. ReadLeftovers takes the short way, through leftoversOf alone.
 */
#include "run/OnlinePlan.h"

#include "run/OnlineNames.h"
#include "run/OnlineVerdict.h"
#include "run/RunPlan.h"
#include "text/TextHelpers.h"
#include "text/VisibleText.h"

#include <map>
#include <set>
#include <utility>

namespace velmora {

namespace {

using TableKey = std::pair<QString, QString>;

QString field(const kovra::RecordsetRef& rows, std::int16_t index) {
    return rows->Fields(index).Value.toString();
}

// A trigger of ours on the table: one of its names, writing to its new table.
bool isOurs(const QString& table, const QString& trigger, const QString& body) {
    // The name alone does not settle it: the body must also name the new table, quoted. A user's
    // trigger that merely shares one of the names still counts as the user's own.
    const OnlineNames names = OnlineNames::For(table);
    return (trigger == names.insertTrigger || trigger == names.updateTrigger ||
            trigger == names.deleteTrigger) &&
           body.contains(kovra::QuotedIdentifier(names.newTable));
}

// The listing's databases as an IN list of literals; empty for an empty listing.
QString schemasOf(const RunPlan& plan) {
    // The set drops repeats: entries in databases a, b and a give two literals, not three.
    std::set<QString> databases;
    for (std::int32_t index = 0; index < plan.Size(); ++index)
        databases.insert(plan.Database(index));
    QStringList schemas;
    for (const QString& database : databases)
        schemas << kovra::HexLiteral(database);
    return schemas.join(QStringLiteral(", "));
}

// Both callbacks are empty, so callers with no wait of their own can still use the code that needs
// one.
class QuietWait final : public kovra::ServerWait {
public:
    void Pending() override {}
    void Progress(const kovra::ServerProgress&) override {}
};

} // namespace

OnlinePlan OnlinePlan::Read(kovra::Connection& session, const RunPlan& plan) {
    QuietWait wait;
    return Read(session, wait, plan);
}

OnlinePlan OnlinePlan::Read(kovra::Connection& session, kovra::ServerWait& wait,
                            const RunPlan& plan) {
    OnlinePlan result;
    // Sized before the early return, so that each index of the plan has a place, with an empty
    // reason until one is set.
    result.whyNot_.resize(static_cast<std::size_t>(plan.Size()));
    const QString in = schemasOf(plan);
    // IN () with nothing inside is a syntax error, so an empty plan must return before the first
    // question.
    if (in.isEmpty())
        return result;

    // The order of the rows matters, because UsableKey takes a change of index name as the end of
    // the index before. The comparison with 'PRIMARY' gives 0 for the primary key and 1 for the
    // others, which puts the primary key first; seq_in_index then keeps each index's columns
    // together and in order.
    std::map<TableKey, UsableKey> keys;
    const kovra::RecordsetRef keyRows = session.OpenRecordset(
        QStringLiteral("SELECT table_schema, table_name, index_name, column_name, nullable, "
                       "sub_part, index_type FROM information_schema.statistics WHERE non_unique "
                       "= 0 AND table_schema IN (%1) ORDER BY table_schema, table_name, "
                       "index_name <> 'PRIMARY', index_name, seq_in_index")
            .arg(in),
        wait);
    // The nullable column holds YES or an empty string, so any text means the column takes nulls.
    // sub_part is NULL when the whole column is indexed, and a number only for a prefix.
    for (; keyRows && !keyRows->Eof(); keyRows->MoveNext())
        keys[{field(keyRows, 0), field(keyRows, 1)}].Add(
            field(keyRows, 2), field(keyRows, 3), !field(keyRows, 4).isEmpty(),
            !keyRows->Fields(5).Value.isNull(), field(keyRows, 6));

    // Each table's triggers of the user's own: ours are told apart by their names and the table
    // their bodies write to.
    std::set<TableKey> ownTriggers;
    const kovra::RecordsetRef triggerRows = session.OpenRecordset(
        QStringLiteral("SELECT event_object_schema, event_object_table, trigger_name, "
                       "action_statement FROM information_schema.triggers WHERE "
                       "event_object_schema IN (%1)")
            .arg(in),
        wait);
    for (; triggerRows && !triggerRows->Eof(); triggerRows->MoveNext()) {
        const TableKey table{field(triggerRows, 0), field(triggerRows, 1)};
        // Triggers left by a killed run are not counted here, so they do not by themselves keep
        // the table from going online again.
        if (!isOurs(table.second, field(triggerRows, 2), field(triggerRows, 3)))
            ownTriggers.insert(table);
    }
    result.leftovers_ = leftoversOf(session, wait, plan, in);

    kovra::ServerFacts server;
    const kovra::RecordsetRef wsrep =
        session.OpenRecordset(QStringLiteral("SHOW GLOBAL VARIABLES LIKE 'wsrep_on'"), wait);
    // SHOW VARIABLES answers with name and value, so field 1 is the value. A server that does not
    // know the variable returns no row and counts as not being in a cluster.
    server.galera = wsrep && !wsrep->Eof() &&
                    field(wsrep, 1).compare(QStringLiteral("ON"), Qt::CaseInsensitive) == 0;

    // Both ends of each constraint go into the set. The OR also finds a constraint whose child
    // lies in an unlisted database: if shop.orders refers to crm.clients and only crm is listed,
    // the row still comes back and marks crm.clients.
    std::set<TableKey> foreignKeys;
    const kovra::RecordsetRef foreignRows = session.OpenRecordset(
        QStringLiteral("SELECT constraint_schema, table_name, unique_constraint_schema, "
                       "referenced_table_name FROM information_schema.referential_constraints "
                       "WHERE constraint_schema IN (%1) OR unique_constraint_schema IN (%1)")
            .arg(in),
        wait);
    for (; foreignRows && !foreignRows->Eof(); foreignRows->MoveNext()) {
        foreignKeys.insert({field(foreignRows, 0), field(foreignRows, 1)});
        foreignKeys.insert({field(foreignRows, 2), field(foreignRows, 3)});
    }

    for (std::int32_t index = 0; index < plan.Size(); ++index) {
        const TableKey table{plan.Database(index), plan.Table(index)};
        kovra::CatalogueFacts facts = plan.FactsOf(index);
        // The set mixes parents and children, which does no harm: WhyNotOnline gives the same
        // reason for either. The facts are a local copy, so the plan's own stay unchanged.
        facts.foreignKeyChild = facts.foreignKeyChild || foreignKeys.count(table) > 0;
        const auto key = keys.find(table);
        // A table may have unique keys and still no usable one; its entry is then found, but with
        // an empty Name.
        const OnlineFacts online{key != keys.end() && !key->second.Name().isEmpty(),
                                 ownTriggers.count(table) > 0};
        result.whyNot_[static_cast<std::size_t>(index)] = WhyNotOnline(facts, server, online);
    }
    return result;
}

std::vector<OnlinePlan::Leftover> OnlinePlan::ReadLeftovers(kovra::Connection& session,
                                                            const RunPlan& plan) {
    QuietWait wait;
    const QString in = schemasOf(plan);
    return in.isEmpty() ? std::vector<Leftover>{} : leftoversOf(session, wait, plan, in);
}

std::vector<OnlinePlan::Leftover> OnlinePlan::leftoversOf(kovra::Connection& session,
                                                          kovra::ServerWait& wait,
                                                          const RunPlan& plan,
                                                          const QString& schemas) {
    // In LIKE a bare underscore matches any character, hence the escapes. The pattern only narrows
    // the rows; isOurs decides.
    std::map<TableKey, QStringList> ourTriggers;
    const kovra::RecordsetRef triggerRows = session.OpenRecordset(
        QStringLiteral("SELECT event_object_schema, event_object_table, trigger_name, "
                       "action_statement FROM information_schema.triggers WHERE "
                       "event_object_schema IN (%1) AND trigger_name LIKE '\\_vlm\\_%'")
            .arg(schemas),
        wait);
    for (; triggerRows && !triggerRows->Eof(); triggerRows->MoveNext()) {
        const TableKey table{field(triggerRows, 0), field(triggerRows, 1)};
        if (isOurs(table.second, field(triggerRows, 2), field(triggerRows, 3)))
            ourTriggers[table] << field(triggerRows, 2);
    }
    std::set<TableKey> ourTables;
    const kovra::RecordsetRef tableRows = session.OpenRecordset(
        QStringLiteral("SELECT table_schema, table_name FROM information_schema.tables WHERE "
                       "table_schema IN (%1) AND table_name LIKE '\\_vlm\\_%'")
            .arg(schemas),
        wait);
    for (; tableRows && !tableRows->Eof(); tableRows->MoveNext())
        ourTables.insert({field(tableRows, 0), field(tableRows, 1)});

    // Going through the plan gives the leftovers in the listing's order and leaves out whatever
    // lies beside tables that are not listed.
    std::vector<Leftover> leftovers;
    for (std::int32_t index = 0; index < plan.Size(); ++index) {
        const TableKey table{plan.Database(index), plan.Table(index)};
        const OnlineNames names = OnlineNames::For(table.second);
        Leftover left{table.first, table.second, {}, {}};
        if (const auto found = ourTriggers.find(table); found != ourTriggers.end())
            left.triggers = found->second;
        // erase tells whether the table was there and takes it out in the same step, so a leftover
        // table is reported once. Tables with our prefix that match neither name are not reported.
        for (const QString* ours : {&names.newTable, &names.oldTable})
            if (ourTables.erase({table.first, *ours}) > 0)
                left.tables << *ours;
        if (!left.triggers.isEmpty() || !left.tables.isEmpty())
            leftovers.push_back(std::move(left));
    }
    return leftovers;
}

// An index out of range gets the same empty answer as a table that can go online, so an empty
// answer proves nothing for an entry added after the reading.
QString OnlinePlan::WhyNot(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < whyNot_.size()
               ? whyNot_[static_cast<std::size_t>(index)]
               : QString();
}

// With five entries, three of them marked and one of those with a reason, this gives online 2 and
// blocked 1. Unmarked entries count in neither.
OnlinePlan::Counts OnlinePlan::MarkedCounts(const RunPlan& plan) const {
    Counts counts;
    for (std::int32_t index = 0; index < plan.Size(); ++index) {
        if (!plan.Marked(index))
            continue;
        if (WhyNot(index).isEmpty())
            ++counts.online;
        else
            ++counts.blocked;
    }
    return counts;
}

QString OnlineCountsText(const OnlinePlan::Counts& counts) {
    const auto tables = [](std::int32_t count) {
        return count == 1 ? QStringLiteral("1 tabla") : QStringLiteral("%1 tablas").arg(count);
    };
    // The first part stays even at zero: 0 and 2 give "0 tablas en línea, 2 con las escrituras
    // bloqueadas".
    const QString online = tables(counts.online) + QStringLiteral(" en línea");
    if (counts.blocked == 0)
        return online;
    return online + QStringLiteral(", %1 con las escrituras bloqueadas").arg(counts.blocked);
}

QString LeftoversText(const std::vector<OnlinePlan::Leftover>& leftovers) {
    if (leftovers.empty())
        return QString();
    QStringList names;
    for (const OnlinePlan::Leftover& each : leftovers)
        names << kovra::VisibleText(each.database) + QLatin1Char('.') +
                     kovra::VisibleText(each.table);
    // Singular or plural goes by the tables affected, not by the objects left: one table with
    // three triggers and a new table beside it still reads as one conversion.
    return (leftovers.size() == 1
                ? QStringLiteral("Una conversión en línea interrumpida dejó disparadores o "
                                 "tablas junto a %1")
                : QStringLiteral("Conversiones en línea interrumpidas dejaron disparadores o "
                                 "tablas junto a %1"))
               .arg(names.join(QStringLiteral(", "))) +
           QStringLiteral("; se quitan antes de convertir esa tabla.");
}

} // namespace velmora
