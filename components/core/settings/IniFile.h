#pragma once

#include "settings/WriteTarget.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kovra {

class WaitClock;

// A Windows-style profile file: "[section]" lines and "key=value" lines, sections and keys
// matched without regard to case, the first match winning.
//
// The file usually belongs to another program, so a write changes the bytes of its own line and
// nothing else. Files with a byte-order mark are read in its encoding: UTF-8, UTF-16 LE or BE.
// Files without one are read line by line, each line as UTF-8 when it is valid UTF-8 and as
// Windows-1252 otherwise; such a file is written in UTF-8 when any line holds UTF-8 beyond ASCII,
// in Windows-1252 when it holds other bytes beyond ASCII, and in UTF-8 when it is all ASCII. A
// changed or added line is written in the file's encoding and with its line ending (the first one
// in the file). A file that fits none of these (NUL bytes without a UTF-16 mark, broken UTF-16)
// is neither read nor written.
namespace IniFile {

// How long a write waits for another writer of the same file to finish.
inline constexpr int kLockWaitSeconds = 5;

// The value, without surrounding blanks; empty when the file, the section or the key is absent.
// Raises FileAccess naming the file when it exists but cannot be read or understood.
QString Read(const QString& path, const QString& section, const QString& key);

struct WriteOptions {
    // A new file's mode, as chmod takes it; without it, what the umask leaves of 0666.
    std::optional<int> newFileMode{};
    LinkRule links = LinkRule::Follow;
    // What the wait for another writer runs on; real time when null.
    WaitClock* clock = nullptr;
};

// Every other writer of a file kept out while it lives, so that a caller can read, decide and
// write as one step. The lock is a file beside the file really written ("<file>.lock", links
// resolved), so writers through a link and through the real path exclude each other. It waits
// kLockWaitSeconds for another writer and then gives up; a lock left by a writer that has ended
// is removed. Raises FileAccess naming the file and the reason when the file cannot be reached,
// the link is refused or the lock cannot be had.
class Lock {
public:
    explicit Lock(const QString& path, WriteOptions options = {});
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Stores value under section and key and replaces the file at once, so that a failed write
    // leaves the old file whole. An existing file keeps its mode, owner and group (a writer that
    // could not give it back to its owner is refused); a new one is UTF-8 and gets newFileMode.
    // Raises FileAccess naming the file and the reason when the file cannot be read, understood
    // or replaced, and BadArgument for a name or value that would not stay on its own line or
    // that the file's encoding cannot hold; the file is then left as it was.
    void Write(const QString& section, const QString& key, const QString& value) const;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// Lock and write, in one.
void Write(const QString& path, const QString& section, const QString& key, const QString& value,
           WriteOptions options = {});

// Read and Write on a file's content in memory; fileName names it in messages. Edited gives the
// new content, or raises as Write does.
QString Lookup(const QByteArray& content, const QString& section, const QString& key,
               const QString& fileName);
QByteArray Edited(const QByteArray& content, const QString& section, const QString& key,
                  const QString& value, const QString& fileName);

} // namespace IniFile

} // namespace kovra
