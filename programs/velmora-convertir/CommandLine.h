#pragma once

#include "run/TableSelection.h"
#include "run/VerdictRules.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// What the command line asks of velmora-convertir.
struct Options {
    enum class Format { Table, Csv, Json };

    bool help = false;
    bool version = false;
    std::optional<kovra::TargetEngine> target;
    TableSelection selection;
    bool check = false;
    // Without --formato: a readable table on a terminal, CSV otherwise.
    std::optional<Format> format;
    bool yes = false;
    std::optional<int> sessions;
    // --en-linea: converts online whatever the settings file says.
    bool online = false;
    QString reportFile;
    // A client option file for the connection instead of Velmora.ini and the store.
    QString defaultsFile;
    // A report whose run is to be undone; the direction is the report's.
    QString undoReport;
};

struct UsageError {
    QString message;
};

// The arguments after the program's name; raises UsageError saying what is wrong. Each option
// with a value takes it as --opción=VALOR or as the next argument.
Options ParseCommandLine(const QStringList& arguments);

// Every option the command line takes: those with a value, and the others.
const QStringList& OptionsWithValue();
const QStringList& Flags();

extern const char* const kHelpText;

} // namespace velmora
