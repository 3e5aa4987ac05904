#pragma once

#include "run/RunOutcome.h"

#include <QString>

#include <cstdint>

namespace velmora {

// What a conversion run keeps as it goes, for whoever keeps it on disk (ReportFiles). Whatever
// it raises is no reason to stop the run, and is not told to it.
class RunJournal {
public:
    virtual ~RunJournal() = default;
    // The definition of the plan's entry index (database.table), SHOW CREATE TABLE's text read
    // under sql_mode '', ahead of its engine change; or why it could not be read.
    virtual void DefinitionRead(std::int32_t index, const QString& database, const QString& table,
                                const QString& createTable) = 0;
    virtual void DefinitionUnread(std::int32_t index, const QString& database, const QString& table,
                                  const QString& why) = 0;
    // The entry's engine change is about to go out: its definition, told before, is kept for
    // good first.
    virtual void DefinitionDue(std::int32_t index) = 0;
    // The plan's entry index is done with (converted, refused, found converted), as it ended.
    virtual void RowEnded(std::int32_t index, const TableOutcome& table) = 0;
};

} // namespace velmora
