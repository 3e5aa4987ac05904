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
    // A marked table's definition, SHOW CREATE TABLE's text read under sql_mode '', before its
    // engine change goes out; or why it could not be read.
    virtual void DefinitionRead(const QString& database, const QString& table,
                                const QString& createTable) = 0;
    virtual void DefinitionUnread(const QString& database, const QString& table,
                                  const QString& why) = 0;
    // The definitions told so far are kept for good: an engine change is about to go out.
    virtual void DefinitionsDue() = 0;
    // The plan's entry index is done with (converted, refused, found converted), as it ended.
    virtual void RowEnded(std::int32_t index, const TableOutcome& table) = 0;
};

} // namespace velmora
