#pragma once

// Files that fixtures lay down before the code under test reads them.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

namespace testing_support {

// Creates or truncates path with exactly bytes; fails the test when it cannot.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace testing_support
