#include "settings/WriteTarget.h"

#include "base/Error.h"
#include "text/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra {

namespace {

// Where a write of absolute lands: the real file, or where a new one would be made (a dangling
// link's target, as the link's writer would expect).
QString resolve(const QString& absolute) {
    const QFileInfo info(absolute);
    if (info.exists())
        return info.canonicalFilePath();
    QString path = absolute;
    for (int depth = 0; depth < 40 && QFileInfo(path).isSymLink(); ++depth)
        path = QFileInfo(path).symLinkTarget();
    const QFileInfo where(path);
    const QString folder = QFileInfo(where.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? where.absoluteFilePath()
                            : folder + QLatin1Char('/') + where.fileName();
}

// Opens the folder one name at a time without following any link, so that a link swapped into
// the path after it was resolved refuses the write instead of steering it.
int openFolder(const QString& folder) {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (fd < 0)
            break;
        const int next = ::openat(fd, QFile::encodeName(part).constData(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& content, int& error) {
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

WriteTarget::WriteTarget(const QString& path, LinkRule links) : path_(path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray named = QFile::encodeName(absolute);
    struct stat st {};
    if (links == LinkRule::OwnersFileOnly && ::lstat(named.constData(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
        if (::geteuid() == 0)
            refuse(QStringLiteral(
                "es un enlace simbólico, y root no escribe un almacén a través de un enlace: "
                "quien pueda cambiar su carpeta podría llevarlo a cualquier archivo. Sustituya "
                "el enlace por el archivo mismo. No se ha escrito nada."));
        struct stat target {};
        struct stat folder {};
        const bool plain = ::stat(named.constData(), &target) == 0 && S_ISREG(target.st_mode);
        if (::stat(QFile::encodeName(QFileInfo(absolute).absolutePath()).constData(), &folder) !=
                0 ||
            !plain || target.st_uid != folder.st_uid)
            refuse(QStringLiteral("es un enlace a «%1», que no es un archivo del dueño de su "
                                  "carpeta (%2). No se ha escrito nada.")
                       .arg(QFileInfo(absolute).symLinkTarget(), UserName(folder.st_uid)));
    }
    realPath_ = resolve(absolute);
    const QFileInfo real(realPath_);
    name_ = QFile::encodeName(real.fileName());
    folder_ = openFolder(real.absolutePath());
    if (folder_ < 0)
        refuse(errno == ELOOP ? QStringLiteral("su carpeta ha cambiado mientras se escribía")
                              : SystemReason(errno));
}

WriteTarget::~WriteTarget() {
    if (folder_ >= 0)
        ::close(folder_);
}

void WriteTarget::refuse(const QString& reason) const {
    throw ComError(ErrorNumber::FileAccess,
                   QStringLiteral("No puede escribirse el archivo «%1»: %2").arg(path_, reason));
}

std::optional<QByteArray> WriteTarget::Read() {
    kept_.reset();
    const int fd = ::openat(folder_, name_.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        refuse(errno == ELOOP ? QStringLiteral("se ha convertido en un enlace simbólico")
                              : SystemReason(errno));
    QFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        refuse(S_ISDIR(st.st_mode) ? QStringLiteral("es una carpeta")
                                   : (error != 0 ? SystemReason(error)
                                                 : QStringLiteral("no es un archivo normal")));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        refuse(file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        refuse(file.errorString());
    kept_ = Kept{st.st_uid, st.st_gid, static_cast<int>(st.st_mode & 07777)};
    return bytes;
}

int WriteTarget::MakeFile(const QByteArray& prefix, QByteArray& name) const {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::openat(folder_, name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Not QSaveFile: it follows a link at the file's name and works by path, so a link or a folder
// put in the path after the checks would steer it. Here the new file is made in the folder held
// open and renamed over the name, which replaces whatever is there and never follows it.
void WriteTarget::Replace(const QByteArray& content, std::optional<int> newFileMode) const {
    QByteArray temporary;
    const int fd = MakeFile('.' + name_ + '.', temporary);
    if (fd < 0)
        refuse(SystemReason(errno));
    int error = 0;
    QString reason;
    struct stat made {};
    // Owner and mode before any content, so that the content is never exposed; a rewrite by
    // another user (root, say) must not take the file from the program that owns it.
    if (kept_ && ::fstat(fd, &made) == 0 &&
        (made.st_uid != kept_->uid || made.st_gid != kept_->gid) &&
        ::fchown(fd, kept_->uid, kept_->gid) != 0)
        reason = QStringLiteral("no pueden conservarse su dueño (%1) y su grupo (%2): %3")
                     .arg(kept_->uid)
                     .arg(kept_->gid)
                     .arg(SystemReason(errno));
    const std::optional<int> mode = kept_ ? std::optional(kept_->mode & 0777) : newFileMode;
    if (reason.isEmpty() && mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0)
        error = errno;
    if (reason.isEmpty() && error == 0 && writeAll(fd, content, error) && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (reason.isEmpty() && error == 0 &&
        ::renameat(folder_, temporary.constData(), folder_, name_.constData()) != 0)
        error = errno;
    if (reason.isEmpty() && error == 0)
        return;
    ::unlinkat(folder_, temporary.constData(), 0);
    refuse(reason.isEmpty() ? SystemReason(error) : reason);
}

} // namespace kovra
