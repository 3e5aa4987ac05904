#pragma once

#include <QString>

namespace velmora {

// The names of what an online conversion puts beside a table in its database: the new table, the
// old one between the swap and its drop, and the three triggers. Each is the prefix, a hash of
// the table's whole name (so that two long names sharing their start differ) and as much of the
// name as fits in the server's 64 characters; the same table always gets the same names, so that
// what a killed run left is found again by them.
struct OnlineNames {
    static constexpr int kMaxLength = 64;
    static constexpr const char* kPrefix = "_vlm_";

    static OnlineNames For(const QString& table);
    // The name has the prefix of every one of ours: it is none of a user's tables to convert.
    static bool LooksOurs(const QString& name);

    QString newTable;
    QString oldTable;
    QString insertTrigger;
    QString updateTrigger;
    QString deleteTrigger;
};

} // namespace velmora
