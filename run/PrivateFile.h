#pragma once

// The files a run leaves in the reports' folder: created 0600, never over a file that exists,
// in folders created 0700.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace kovra {

// Each missing folder of the path is made 0700; the ones that exist stay as they are. Raises
// FileAccess saying why one could not be made.
void MakePrivateFolder(const QString& folder);

class PrivateFile {
public:
    // A new file at path, 0600 whatever the process's mask; null when the name is taken. Raises
    // FileAccess for any other failure.
    static std::unique_ptr<PrivateFile> Create(const QString& path);
    // A file that exists, opened to add to its end; null when it is not there.
    static std::unique_ptr<PrivateFile> OpenToAppend(const QString& path);
    // Closes the file; a failure then goes unsaid (Close says it).
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    const QString& Path() const { return path_; }
    // Each raises FileAccess naming the file and the system's reason. Write returns how many
    // writes the file has had, for Sync.
    std::uint64_t Write(const QByteArray& bytes);
    // On the disk, not only in the system's cache: it survives a power cut. With upTo, only the
    // writes up to that one are waited for, and only if they are not there yet.
    void Sync(std::uint64_t upTo = UINT64_MAX);
    // The same without waiting: a thread of the file's own puts what was written so far on the
    // disk (a process killed meanwhile loses nothing written: the system has it); its failure
    // is raised by the next SyncSoon, Sync or Close.
    void SyncSoon();
    void Close();
    // An exclusive advisory lock, held until the file is closed (or its process ends, however
    // it ends); false when another open file holds it.
    bool TryLock();

private:
    PrivateFile(QString path, int fd);
    [[noreturn]] void fail(const QString& what) const;

    class Background;

    QString path_;
    int fd_;
    std::uint64_t writes_ = 0;
    std::unique_ptr<Background> background_;
};

} // namespace kovra
