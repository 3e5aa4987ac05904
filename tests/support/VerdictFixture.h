#pragma once

// The verdict fixture: one table of each case the verdicts tell apart, in two databases, for the
// window's verdict test and the terminal's, which must give the same verdicts.

#include "TestServer.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace verdict_fixture {

using testing_support::AdminSession;
using testing_support::quoteIdentifier;

inline const QString kMain = QStringLiteral("velmora_veredictos");
inline const QString kOther = QStringLiteral("velmora_veredictos otra");
inline const QString kUser = QStringLiteral("velmora_veredictos_sin_temporales");
inline const QString kPassword = QStringLiteral("clave_de_prueba_2");
// A name with a tab, a line break, a comma, a quote and a backtick.
inline const QString kOdd = QStringLiteral("ra\tra,\n\"co`mi\"");

inline QString q(const QString& database, const QString& table) {
    return quoteIdentifier(database) + QLatin1Char('.') + quoteIdentifier(table);
}

inline void dropFixture(AdminSession& admin) {
    // The child's database first: the parent cannot go while a foreign key references it.
    for (const QString& database : {kOther, kMain})
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(database));
    admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(kUser));
}

// Where the fixture's MyISAM files may go outside the data folder; the server may write there.
inline QString directoryFolder() {
    static QTemporaryDir folder(QStringLiteral("/tmp/velmora-veredictos-XXXXXX"));
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther |
                                             QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ExeGroup);
    return folder.path();
}

inline void createFixture(AdminSession& admin) {
    dropFixture(admin);
    for (const QString& database : {kMain, kOther})
        admin.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4")
                       .arg(quoteIdentifier(database)));
    const QStringList statements{
        // InnoDB tables, for InnoDB a MyISAM.
        "CREATE TABLE %M.simple (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB",
        "CREATE TABLE %M.padre (id INT PRIMARY KEY) ENGINE=InnoDB",
        "CREATE TABLE %O.hija (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) REFERENCES "
        "%M.padre (id)) ENGINE=InnoDB",
        "CREATE TABLE %M.versionada (id INT PRIMARY KEY) ENGINE=InnoDB WITH SYSTEM VERSIONING",
        // 300 characters of utf8mb4 are 1,200 bytes, past MyISAM's 1,000 for a key.
        "CREATE TABLE %M.primaria_larga (v VARCHAR(300) PRIMARY KEY) ENGINE=InnoDB",
        "CREATE TABLE %M.unica_larga (id INT PRIMARY KEY, v VARCHAR(300), UNIQUE KEY u (v)) "
        "ENGINE=InnoDB",
        "CREATE TABLE %M.clave_larga (id INT PRIMARY KEY, v VARCHAR(300), KEY k (v)) "
        "ENGINE=InnoDB",
        "CREATE TABLE %M.%X (id INT PRIMARY KEY, v VARCHAR(300), KEY k (v)) ENGINE=InnoDB",
        // A key that the catalogue knows only to be 981 to 1,010 bytes long: only the copy tells.
        "CREATE TABLE %M.cerca (id INT PRIMARY KEY, d DECIMAL(10,0), v VARCHAR(245), KEY k (v, d)) "
        "ENGINE=InnoDB",
        "CREATE TABLE %M.periodo (id INT, desde DATE, hasta DATE, PERIOD FOR vigencia (desde, "
        "hasta)) ENGINE=InnoDB",
        "CREATE TABLE %M.particionada (id INT PRIMARY KEY) ENGINE=InnoDB PARTITION BY HASH (id) "
        "PARTITIONS 2",
        // MyISAM tables, for MyISAM a InnoDB.
        "CREATE TABLE %M.simple_m (id INT PRIMARY KEY) ENGINE=MyISAM",
        "CREATE TABLE %M.autoinc (a INT, b INT AUTO_INCREMENT, KEY (a, b)) ENGINE=MyISAM",
        "CREATE TABLE %M.fija (id INT PRIMARY KEY) ENGINE=MyISAM ROW_FORMAT=FIXED",
        // A temporary InnoDB table refuses to be compressed (4047); the table itself converts.
        "CREATE TABLE %M.comprimida (id INT PRIMARY KEY) ENGINE=MyISAM ROW_FORMAT=COMPRESSED",
        "CREATE TABLE %M.textos (id INT PRIMARY KEY, t TEXT, FULLTEXT KEY ft (t)) ENGINE=MyISAM",
        "CREATE TABLE %M.miembro (id INT) ENGINE=MyISAM",
        "CREATE TABLE %O.miembro (id INT) ENGINE=MyISAM",
        "CREATE TABLE %M.`unión` (id INT) ENGINE=MRG_MyISAM UNION=(%M.miembro, %O.miembro)",
    };
    for (QString statement : statements)
        admin.exec(statement.replace(QStringLiteral("%M"), quoteIdentifier(kMain))
                       .replace(QStringLiteral("%O"), quoteIdentifier(kOther))
                       .replace(QStringLiteral("%X"), quoteIdentifier(kOdd)));
    admin.exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY) ENGINE=MyISAM DATA DIRECTORY="
                              "'%2' INDEX DIRECTORY='%2'")
                   .arg(q(kMain, QStringLiteral("indices_fuera")), directoryFolder()));
    admin.exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY) ENGINE=MyISAM DATA DIRECTORY="
                              "'%2'")
                   .arg(q(kMain, QStringLiteral("datos_fuera")), directoryFolder()));
    QStringList wide;
    for (int i = 0; i < 40; ++i)
        wide << QStringLiteral("c%1 CHAR(255)").arg(i);
    admin.exec(QStringLiteral("CREATE TABLE %1 (%2) ENGINE=MyISAM CHARACTER SET latin1")
                   .arg(q(kMain, QStringLiteral("ancha")), wide.join(',')));
}

} // namespace verdict_fixture
