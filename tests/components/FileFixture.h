#pragma once

// Small file helpers for the tests of the settings file, the store and the cipher.

#include "DrivenClock.h"
#include "OtherUser.h"
#include "TestFiles.h"
#include "base/Error.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>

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

using testing_support::asOtherUser;
using testing_support::DrivenClock;
using testing_support::OtherUser;
using testing_support::otherUser;

} // namespace files_tests
