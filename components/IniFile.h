#pragma once

#include <QFileDevice>
#include <QString>

#include <optional>

namespace kovra {

// A Windows-style profile file: "[section]" lines and "key=value" lines, sections and keys
// matched without regard to case, the first match winning. Reading accepts UTF-8 (with or without
// BOM) and falls back to Windows-1252 for files that are not valid UTF-8. A write touches only the
// line of its key (or adds it, and its section, when missing), keeps every other line as it was,
// writes UTF-8 and replaces the file atomically, so a failed write leaves the old file whole.
namespace IniFile {

// The value, without surrounding blanks; empty when the file, the section or the key is absent.
// Raises FileAccess when the file exists but cannot be read.
QString Read(const QString& path, const QString& section, const QString& key);

// Stores value under section and key. An existing file keeps its permissions; a new one gets
// newFileMode when given. Raises FileAccess naming the file and the reason when the file cannot
// be read or replaced, and BadArgument for a name or value that would not stay on its own line.
void Write(const QString& path, const QString& section, const QString& key, const QString& value,
           std::optional<QFileDevice::Permissions> newFileMode = std::nullopt);

} // namespace IniFile

} // namespace kovra
