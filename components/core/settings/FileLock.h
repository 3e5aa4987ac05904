#pragma once

#include <QString>

#include <chrono>

namespace kovra {

class WriteTarget;

// The time that a wait for a lock runs on: real time, unless a test drives its own.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::milliseconds Now() = 0;
    virtual void Sleep(std::chrono::milliseconds span) = 0;

    static WaitClock& Real();
};

// A lock file beside the file that a write really changes ("<file>.lock"), which keeps other
// writers of that file out from construction to destruction.
// The lock file names its process, program and machine, and its owner is the holder's user, so
// that a writer kept waiting can say who holds it. A lock whose holder has ended (a crash, a
// kill) is removed, whoever made it, where the folder allows it.
class FileLock {
public:
    // Waits up to wait, on clock, while another holds the lock. Raises FileAccess naming guarded
    // (the file as its writer named it) and the reason when the lock cannot be had.
    FileLock(const WriteTarget& target, const QString& guarded, std::chrono::milliseconds wait,
             WaitClock& clock = WaitClock::Real());
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    const QString& Path() const { return path_; }

private:
    QString path_;
    QByteArray name_;
    int folder_ = -1;
    int fd_ = -1;
};

} // namespace kovra
