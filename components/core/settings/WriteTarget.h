#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kovra {

// Which links a write may follow.
enum class LinkRule {
    Follow, // any, to wherever it leads
    // The main application's store, in a folder that another user may own: no link at all when
    // run as root, and otherwise only to a plain file of the folder's owner, so that a write
    // never lands in a file that the folder's owner could not have written themselves.
    OwnersFileOnly,
};

// The file that a write of a path really changes: links followed to the file itself, and its
// folder held open from then on, so that nothing put in the path afterwards can steer the write.
// Raises FileAccess naming the path as given and the reason, whenever the file cannot be reached,
// read or replaced, or a link is refused.
class WriteTarget {
public:
    WriteTarget(const QString& path, LinkRule links);
    ~WriteTarget();
    WriteTarget(const WriteTarget&) = delete;
    WriteTarget& operator=(const WriteTarget&) = delete;

    // The real file's full path, without links: one name for every path that leads to it.
    const QString& RealPath() const { return realPath_; }

    // The file's bytes; nullopt when there is no file. Its mode, owner and group are kept for
    // the next Replace.
    std::optional<QByteArray> Read();

    // Replaces the file at once: the old one stays whole until the new one, complete, takes its
    // name. The new file has the mode, owner and group that the last Read found (a writer that
    // cannot give it back to its owner is refused); without a file then, newFileMode (as chmod
    // takes it) or what the umask leaves.
    void Replace(const QByteArray& content, std::optional<int> newFileMode) const;

    // The folder held open, for the files that a write makes beside its file.
    int Folder() const { return folder_; }
    const QByteArray& Name() const { return name_; }
    // A new file in the folder, opened for writing, under a free name starting with prefix;
    // -1, with errno set, when none can be made.
    int MakeFile(const QByteArray& prefix, QByteArray& name) const;

private:
    [[noreturn]] void refuse(const QString& reason) const;

    struct Kept {
        unsigned uid;
        unsigned gid;
        int mode;
    };

    QString path_; // as given, for messages
    QString realPath_;
    QByteArray name_; // within the folder
    int folder_ = -1;
    std::optional<Kept> kept_;
};

} // namespace kovra
