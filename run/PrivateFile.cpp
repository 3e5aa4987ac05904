#include "run/PrivateFile.h"

#include "base/Error.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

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

// The file's syncs on a thread of their own, so that the disk's time (a fraction of a millisecond
// on an SSD, many on a spinning disk) does not stand between two statements of a run. Writes
// are counted; each sync covers every write counted before it began.
class PrivateFile::Background {
public:
    explicit Background(int fd) : fd_(fd), thread_([this] { work(); }) {}
    ~Background() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Writes are numbered as the file numbers them.
    void Wrote(std::uint64_t writes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        written_ = writes;
    }
    // The errno of an earlier failed sync, else 0 and a sync asked for.
    int Soon() {
        int error = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            wanted_ = written_;
            error = error_;
        }
        changed_.notify_all();
        return error;
    }
    // The errno of a failed sync, 0 once the writes up to upTo are on the disk.
    int Wait(std::uint64_t upTo) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t target = std::min(upTo, written_);
        if (synced_ >= target || error_ != 0)
            return error_;
        wanted_ = written_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return synced_ >= target || error_ != 0; });
        return error_;
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || wanted_ > synced_; });
            if (wanted_ <= synced_)
                return;
            const std::uint64_t target = wanted_;
            lock.unlock();
            const int result = ::fdatasync(fd_);
            const int error = result == 0 ? 0 : errno;
            lock.lock();
            if (error != 0 && error_ == 0)
                error_ = error;
            synced_ = target;
            changed_.notify_all();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t written_ = 0;
    std::uint64_t wanted_ = 0;
    std::uint64_t synced_ = 0;
    int error_ = 0;
    bool stopping_ = false;
    // Last: it starts once the rest is ready.
    std::thread thread_;
};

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
    background_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

void PrivateFile::fail(const QString& what) const {
    throw ComError(ErrorNumber::FileAccess,
                   QStringLiteral("no puede %1 %2: %3").arg(what, path_, systemError(errno)));
}

std::uint64_t PrivateFile::Write(const QByteArray& bytes) {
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
    ++writes_;
    if (background_)
        background_->Wrote(writes_);
    return writes_;
}

void PrivateFile::Sync(std::uint64_t upTo) {
    if (fd_ >= 0 && background_) {
        if (const int error = background_->Wait(upTo)) {
            errno = error;
            fail(QStringLiteral("escribirse"));
        }
        return;
    }
    if (fd_ < 0 || ::fdatasync(fd_) != 0)
        fail(QStringLiteral("escribirse"));
}

void PrivateFile::SyncSoon() {
    if (fd_ < 0)
        return;
    if (!background_) {
        // Whatever was written before the thread counts writes is covered by its first sync.
        background_ = std::make_unique<Background>(fd_);
        background_->Wrote(writes_);
    }
    if (const int error = background_->Soon()) {
        errno = error;
        fail(QStringLiteral("escribirse"));
    }
}

void PrivateFile::Close() {
    int error = 0;
    if (background_) {
        error = background_->Wait(UINT64_MAX);
        background_.reset();
    }
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        error = error != 0 ? error : errno;
    if (error != 0) {
        errno = error;
        fail(QStringLiteral("escribirse"));
    }
}

bool PrivateFile::TryLock() {
    return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

} // namespace kovra
