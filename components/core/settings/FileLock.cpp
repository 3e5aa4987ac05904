#include "settings/FileLock.h"

#include "base/Error.h"
#include "settings/WriteTarget.h"
#include "text/TextHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kovra {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{50};

class RealClock final : public WaitClock {
public:
    milliseconds Now() override {
        return std::chrono::duration_cast<milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    void Sleep(milliseconds span) override { std::this_thread::sleep_for(span); }
};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

[[noreturn]] void refused(const QString& guarded, const QString& reason) {
    throw ComError(ErrorNumber::FileAccess,
                   QStringLiteral("No puede escribirse el archivo «%1»: %2").arg(guarded, reason));
}

struct Holder {
    qint64 pid = 0; // 0: not known
    QString program;
    QString host;
    uid_t uid = 0;
};

// "«velmora-config» (proceso 1234) del usuario «ana»".
QString describe(const Holder& holder) {
    QString text = holder.program.isEmpty() ? QStringLiteral("otro programa")
                                            : QStringLiteral("«%1»").arg(holder.program);
    if (holder.pid > 0)
        text += QStringLiteral(" (proceso %1)").arg(holder.pid);
    text += QStringLiteral(" del usuario «%1»").arg(UserName(holder.uid));
    if (!holder.host.isEmpty() && holder.host != QSysInfo::machineHostName())
        text += QStringLiteral(" en el equipo «%1»").arg(holder.host);
    return text;
}

// Process number, program and machine, one a line, as QLockFile writes them too.
QByteArray holderLines() {
    return QByteArray::number(::getpid()) + '\n' + QByteArray(program_invocation_short_name) +
           '\n' + QSysInfo::machineHostName().toLocal8Bit() + '\n';
}

Holder readHolder(int fd, uid_t owner) {
    char buffer[1024];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    const QList<QByteArray> lines = QByteArray(buffer, got > 0 ? got : 0).split('\n');
    Holder holder;
    holder.uid = owner;
    holder.pid = lines.value(0).toLongLong();
    holder.program = QFileInfo(QString::fromLocal8Bit(lines.value(1))).fileName();
    holder.host = QString::fromLocal8Bit(lines.value(2));
    return holder;
}

// What the kernel says of the locks on a file that this user may not open: whether one is held,
// and by which process. Known is false when it cannot say.
struct KernelLocks {
    bool known = false;
    qint64 holder = 0; // 0: none
};

KernelLocks kernelLocks(ino_t inode) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"; a waiter's line has "->" second.
    const QByteArray inodeText = QByteArray::number(static_cast<qulonglong>(inode));
    for (QByteArray line = locks.readLine(); !line.isEmpty(); line = locks.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] == "->")
            continue;
        // The device is left out: its numbers differ from stat's on some file systems, and a
        // lock taken for live where it is not only makes a writer wait.
        if (fields[5].split(':').value(2) == inodeText)
            return {true, std::max<qint64>(fields[4].toLongLong(), 1)};
    }
    return {true, 0};
}

QString programOf(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                          : QString();
}

// The lock file's place: the folder held open, and its name there.
struct Place {
    int folder;
    const QByteArray& name;
    const QString& path; // for messages
    const QString& guarded;
};

// Opened, locked and filled under a temporary name and only then linked to its own, so that the
// lock file never exists without its lock and its lines. Empty when the name is taken.
Descriptor take(const WriteTarget& target, const Place& at) {
    QByteArray temporary;
    Descriptor fd(target.MakeFile('.' + at.name + '.', temporary));
    const auto cannotCreate = [&](int error) {
        refused(at.guarded, QStringLiteral("no puede crearse su bloqueo «%1»: %2")
                                .arg(at.path, SystemReason(error)));
    };
    if (!fd)
        cannotCreate(errno);
    const QByteArray lines = holderLines();
    int error = 0;
    // Readable by all: any writer kept waiting can then tell a live lock from a stale one, and
    // say whose it is.
    if (::fchmod(fd.get(), 0644) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        error = errno;
    else if (::write(fd.get(), lines.constData(), static_cast<size_t>(lines.size())) !=
             lines.size())
        error = errno != 0 ? errno : EIO;
    if (error == 0 &&
        ::linkat(at.folder, temporary.constData(), at.folder, at.name.constData(), 0) != 0)
        error = errno;
    ::unlinkat(at.folder, temporary.constData(), 0);
    if (error == EEXIST)
        return Descriptor();
    if (error != 0)
        cannotCreate(error);
    return fd;
}

enum class Found { Gone, Held };

// Removes a lock file whose holder has ended, unless another writer has replaced it meanwhile.
Found removeStale(const Place& at, const struct stat& stale, const Holder& holder) {
    struct stat now {};
    if (::fstatat(at.folder, at.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_ino != stale.st_ino || now.st_dev != stale.st_dev)
        return Found::Gone;
    if (::unlinkat(at.folder, at.name.constData(), 0) != 0)
        refused(at.guarded, QStringLiteral("su bloqueo «%1» quedó de %2, que ya terminó, y no "
                                           "puede quitarse: %3. Quítelo quien pueda escribir en "
                                           "su carpeta. No se ha escrito nada.")
                                .arg(at.path, describe(holder), SystemReason(errno)));
    return Found::Gone;
}

// The lock file that another writer made: Held, with its holder, while that writer lives; Gone
// once it is removed, when its holder has ended, or when it vanished meanwhile.
Found inspect(const Place& at, Holder& holder) {
    Descriptor fd(
        ::openat(at.folder, at.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd) {
        const int error = errno;
        if (error == ENOENT ||
            ::fstatat(at.folder, at.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Found::Gone;
        holder = Holder{0, {}, {}, st.st_uid};
        // No lock of any writer: a link planted in its place.
        if (S_ISLNK(st.st_mode))
            return removeStale(at, st, holder);
        if (error != EACCES)
            refused(at.guarded, QStringLiteral("no puede leerse su bloqueo «%1»: %2")
                                    .arg(at.path, SystemReason(error)));
        const KernelLocks locks = kernelLocks(st.st_ino);
        if (!locks.known || locks.holder != 0) {
            holder.pid = locks.holder;
            holder.program = locks.holder > 0 ? programOf(locks.holder) : QString();
            return Found::Held;
        }
        return removeStale(at, st, holder);
    }
    if (::fstat(fd.get(), &st) != 0)
        return Found::Gone;
    holder = readHolder(fd.get(), st.st_uid);
    // Only a holder that has ended has let go of its lock: the kernel releases it then.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Found::Held;
    return removeStale(at, st, holder);
}

} // namespace

WaitClock& WaitClock::Real() {
    static RealClock clock;
    return clock;
}

FileLock::FileLock(const WriteTarget& target, const QString& guarded, milliseconds wait,
                   WaitClock& clock)
    : path_(target.RealPath() + QStringLiteral(".lock")), name_(target.Name() + ".lock"),
      folder_(::fcntl(target.Folder(), F_DUPFD_CLOEXEC, 0)) {
    const Place at{folder_, name_, path_, guarded};
    try {
        const milliseconds start = clock.Now();
        for (;;) {
            Descriptor fd = take(target, at);
            if (fd) {
                fd_ = fd.release();
                return;
            }
            Holder holder;
            if (inspect(at, holder) == Found::Gone)
                continue;
            const milliseconds waited = clock.Now() - start;
            if (waited >= wait)
                refused(guarded,
                        QStringLiteral("lo está modificando %1; su bloqueo «%2» sigue ocupado "
                                       "después de %3 segundos. No se ha escrito nada.")
                            .arg(describe(holder), path_)
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
            clock.Sleep(std::min(kPollInterval, wait - waited));
        }
    } catch (...) {
        ::close(folder_);
        throw;
    }
}

FileLock::~FileLock() {
    struct stat held {};
    struct stat named {};
    // Removed while still locked, so that no other writer takes it for stale meanwhile.
    if (::fstat(fd_, &held) == 0 &&
        ::fstatat(folder_, name_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
        ::unlinkat(folder_, name_.constData(), 0);
    ::close(fd_);
    ::close(folder_);
}

} // namespace kovra
