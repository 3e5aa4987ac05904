#include "run/PrivateFile.h"

#include "base/Error.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovra {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

void MakePrivateFolder(const QString& folder) {
    const QStringList parts = QDir::cleanPath(folder).split(QLatin1Char('/'));
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (path.isEmpty())
            continue;
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        throw ComError(
            ErrorNumber::FileAccess,
            QStringLiteral("no puede crearse la carpeta %1: %2").arg(path, systemError(errno)));
    }
}

std::unique_ptr<PrivateFile> PrivateFile::Create(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL refuses a symbolic link too, wherever it points.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return nullptr;
        throw ComError(ErrorNumber::FileAccess,
                       QStringLiteral("no puede crearse %1: %2").arg(path, systemError(errno)));
    }
    // The mode asked for is masked by the process's umask, which may only take bits away.
    return std::unique_ptr<PrivateFile>(new PrivateFile(path, fd));
}

std::unique_ptr<PrivateFile> PrivateFile::OpenToAppend(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return nullptr;
        throw ComError(ErrorNumber::FileAccess,
                       QStringLiteral("no puede abrirse %1: %2").arg(path, systemError(errno)));
    }
    return std::unique_ptr<PrivateFile>(new PrivateFile(path, fd));
}

PrivateFile::PrivateFile(QString path, int fd) : path_(std::move(path)), fd_(fd) {}

PrivateFile::~PrivateFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void PrivateFile::fail(const QString& what) const {
    throw ComError(ErrorNumber::FileAccess,
                   QStringLiteral("no puede %1 %2: %3").arg(what, path_, systemError(errno)));
}

void PrivateFile::Write(const QByteArray& bytes) {
    if (fd_ < 0) {
        errno = EBADF;
        fail(QStringLiteral("escribirse"));
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd_, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(QStringLiteral("escribirse"));
        done += written;
    }
}

void PrivateFile::Sync() {
    if (fd_ < 0 || ::fdatasync(fd_) != 0)
        fail(QStringLiteral("escribirse"));
}

void PrivateFile::Close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        fail(QStringLiteral("escribirse"));
}

bool PrivateFile::TryLock() {
    return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

} // namespace kovra
