#pragma once

// Small file helpers for the tests of the settings file, the store and the cipher.

#include "DrivenClock.h"
#include "Error.h"
#include "TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Root only: fails under CI, which runs the tests as root, and skips elsewhere.
#define REQUIRE_ROOT(why)                                                                          \
    do {                                                                                           \
        if (::geteuid() != 0) {                                                                    \
            if (qEnvironmentVariableIsSet("CI"))                                                   \
                QFAIL("needs root: " why);                                                         \
            QSKIP("needs root: " why);                                                             \
        }                                                                                          \
    } while (false)

namespace files_tests {

using testing_support::writeBytes;

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// The permission bits as the file system holds them; -1 when the file does not exist.
inline int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

inline QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Runs call and returns the error it raised; fails the test when it raised none.
template <class Call> kovra::ComError expectError(Call&& call) {
    try {
        call();
    } catch (const kovra::ComError& error) {
        return error;
    }
    QTest::qFail("no error was raised", __FILE__, __LINE__);
    return kovra::ComError(0, QString());
}

// Sets the process's umask for its lifetime.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// The user and group that root gives files to in the ownership tests: nobody and nogroup.
struct OtherUser {
    uid_t uid;
    gid_t gid;
};
inline OtherUser otherUser() {
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    return {nobody ? nobody->pw_uid : 65534, nogroup ? nogroup->gr_gid : 65534};
}

// Runs call in a child process as the other user, and gives its result; -1 when the child
// could not become that user or did not end by itself. The child never returns into the test.
inline int asOtherUser(const std::function<int()>& call) {
    const OtherUser other = otherUser();
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int status = 120;
        if (::setgid(other.gid) == 0 && ::setuid(other.uid) == 0) {
            try {
                status = call();
            } catch (const kovra::ComError& error) {
                std::fprintf(stderr, "%s\n", qPrintable(error.Description()));
                status = 121;
            }
        }
        ::_exit(status);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

using testing_support::DrivenClock;

} // namespace files_tests
