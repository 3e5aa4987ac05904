#include "run/UndoPlan.h"

#include "run/Listing.h"
#include "run/RunOutcome.h"
#include "run/RunPlan.h"
#include "run/TableSelection.h"

#include <QHash>
#include <QRegularExpression>

#include <utility>

namespace velmora {

namespace {

constexpr int kKeyTooLong = 1071;

std::optional<kovra::TargetEngine> engineNamed(const QString& name) {
    for (const kovra::TargetEngine engine :
         {kovra::TargetEngine::InnoDb, kovra::TargetEngine::MyIsam})
        if (name == kovra::EngineName(engine))
            return engine;
    return std::nullopt;
}

bool changed(const ReportRow& row) {
    return row.result == ResultWord(TableResult::Converted) ||
           row.result == ResultWord(TableResult::ConvertedWithWarnings);
}

} // namespace

QStringList LossesOf(const ReportRow& row) {
    QStringList losses;
    // The messages as MessagesLine joins them: "Nota 1071: …", each after " | ".
    static const QRegularExpression cutKey(
        QStringLiteral("(?:^|\\s\\|\\s)((?:Nota|Aviso|Error) %1: .*?)(?=\\s\\|\\s(?:Nota|Aviso|"
                       "Error) \\d+: |$)")
            .arg(kKeyTooLong),
        QRegularExpression::DotMatchesEverythingOption);
    for (auto match = cutKey.globalMatch(row.message); match.hasNext();)
        losses << QStringLiteral("una clave quedó recortada a un prefijo (%1)")
                      .arg(match.next().captured(1));
    // A unique key that MyISAM made a hash key is not among them: going back, the server makes it
    // the key it was again.
    return losses;
}

UndoPlan::UndoPlan(const std::vector<ReportRow>& rows, const TableSelection* selection) {
    std::optional<kovra::TargetEngine> leftIn;
    QHash<std::pair<QString, QString>, int> seen;
    for (const ReportRow& row : rows) {
        if (!changed(row))
            continue;
        const auto fail = [&](const QString& why) { throw ReportFormatError{row.line, why}; };
        const std::optional<kovra::TargetEngine> to = engineNamed(row.targetEngine);
        const std::optional<kovra::TargetEngine> from = engineNamed(row.sourceEngine);
        if (!to || !from || *to == *from)
            fail(QStringLiteral("una tabla cambiada de «%1» a «%2»: Velmora solo cambia de InnoDB "
                                "a MyISAM o de MyISAM a InnoDB")
                     .arg(row.sourceEngine, row.targetEngine));
        if (leftIn && *leftIn != *to)
            fail(QStringLiteral("una tabla cambiada a %1 en un informe de tablas cambiadas a %2")
                     .arg(row.targetEngine, kovra::EngineName(*leftIn)));
        leftIn = to;
        const std::pair<QString, QString> name{row.database, row.table};
        if (const auto before = seen.constFind(name); before != seen.constEnd())
            fail(QStringLiteral("la tabla ya figura en la línea %1").arg(*before));
        seen.insert(name, row.line);
        if (selection && !selection->Takes(row.database, row.table))
            continue;
        tables_.push_back({row.line, row.database, row.table, LossesOf(row)});
    }
    if (leftIn)
        target_ = *leftIn == kovra::TargetEngine::InnoDb ? kovra::TargetEngine::MyIsam
                                                         : kovra::TargetEngine::InnoDb;
}

QString UndoPlan::LeftIn() const {
    return SourceEngine(target_);
}

UndoPlan::Filled UndoPlan::Fill(RunPlan& plan, const EngineLookup& engineNow) const {
    plan.Clear();
    plan.SetTarget(target_);
    Filled filled;
    const QString leftIn = LeftIn();
    for (const UndoTable& table : tables_) {
        const std::optional<QString> engine = engineNow(table.database, table.table);
        if (!engine) {
            filled.skipped.push_back({table.database, table.table, QStringLiteral("ya no existe")});
        } else if (*engine != leftIn) {
            filled.skipped.push_back(
                {table.database, table.table,
                 QStringLiteral("ahora es %1, no %2")
                     .arg(engine->isEmpty() ? QStringLiteral("de un motor desconocido") : *engine,
                          leftIn)});
        } else {
            plan.Add(table.database, table.table);
            if (!table.losses.isEmpty())
                filled.losing.push_back(table);
        }
    }
    return filled;
}

} // namespace velmora
