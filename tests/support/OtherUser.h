#pragma once

// The other user of the tests that run as root: files given to it, and code run as it.

#include "base/Error.h"

#include <QTest>

#include <cstdio>
#include <functional>
#include <grp.h>
#include <pwd.h>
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

namespace testing_support {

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

} // namespace testing_support
