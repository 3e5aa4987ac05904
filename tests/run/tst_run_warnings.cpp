// What the server says about a statement it carried out: a table converted with a note or a
// warning is counted and named in the closing message with the server's number and Spanish text,
// without a beep or a failure line.
#include "RunWindow.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"

#include <QTest>

using namespace run_tests;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;

namespace {

const QString kDatabase = QStringLiteral("velmora_avisos");

} // namespace

class TstRunWarnings : public QObject {
    Q_OBJECT
private slots:
    void keyCutToAPrefix();
};

void TstRunWarnings::keyCutToAPrefix() {
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    const QString db = quoteIdentifier(kDatabase);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + db);
    admin.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(db));
    // 300 characters of utf8mb4 are 1,200 bytes: past MyISAM's 1,000 for a key.
    admin.exec(QStringLiteral("CREATE TABLE %1.larga (id INT PRIMARY KEY, v VARCHAR(300), KEY v "
                              "(v)) ENGINE=InnoDB")
                   .arg(db));
    admin.exec(QStringLiteral("CREATE TABLE %1.corta (id INT PRIMARY KEY, v VARCHAR(10), KEY v "
                              "(v)) ENGINE=InnoDB")
                   .arg(db));
    admin.exec(QStringLiteral("CREATE TABLE %1.padre (id INT PRIMARY KEY) ENGINE=InnoDB").arg(db));
    admin.exec(QStringLiteral("CREATE TABLE %1.hijo (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) "
                              "REFERENCES %1.padre (id)) ENGINE=InnoDB")
                   .arg(db));

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params);
    RunWindow window(bases);
    window.fill({{kDatabase, QStringLiteral("larga")},
                 {kDatabase, QStringLiteral("corta")},
                 {kDatabase, QStringLiteral("padre")}});
    window.selectDirection(0);
    window.proceed();

    QCOMPARE(admin.engineOf(kDatabase, QStringLiteral("larga")), QStringLiteral("MyISAM"));
    QCOMPARE(admin.engineOf(kDatabase, QStringLiteral("corta")), QStringLiteral("MyISAM"));
    QCOMPARE(admin.engineOf(kDatabase, QStringLiteral("padre")), QStringLiteral("InnoDB"));
    // Only the refusal is heard.
    QCOMPARE(window.ui.beeps, 1);
    QCOMPARE(window.lastMessage().style, int(kovra::MsgBoxStyle::Exclamation));
    const QStringList lines = window.lastMessage().prompt.split(QStringLiteral("\r\n"));
    const qsizetype warned = lines.indexOf(QStringLiteral("Se cambió con avisos 1 tabla:"));
    QVERIFY2(warned > 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.mid(warned + 1),
             QStringList{kDatabase + QStringLiteral(".larga: Nota 1071: Declaración de clave "
                                                    "demasiado larga. La máxima longitud de "
                                                    "clave es de 1000")});
    QVERIFY2(lines.contains(kDatabase + QStringLiteral(".padre: Error 1217: No puedo borrar o "
                                                       "actualizar una fila padre: ha fallado "
                                                       "una restrición de clave foránea")),
             qPrintable(lines.join('\n')));
    admin.exec(QStringLiteral("DROP DATABASE ") + db);
}

QTEST_MAIN(TstRunWarnings)
#include "tst_run_warnings.moc"
