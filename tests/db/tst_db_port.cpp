// The port that BasesDD connects to, as the settings store or the built-in default give it. No
// server is needed: a bad port is refused before any connection is attempted.

#include "Standins.h"
#include "base/Error.h"
#include "support/MariaBasesDD.h"

#include <QTest>

using kovra::ComError;
using kovra::MariaBasesDD;

class TstDbPort : public QObject {
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void TstDbPort::accepted_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<unsigned>("port");

    QTest::newRow("16-bit default") << QVariant::fromValue<qint16>(3306) << 3306u;
    QTest::newRow("int, highest") << QVariant(65535) << 65535u;
    QTest::newRow("unsigned, lowest") << QVariant(1u) << 1u;
    QTest::newRow("text") << QVariant(QStringLiteral("3306")) << 3306u;
    QTest::newRow("text with blanks") << QVariant(QStringLiteral("  3307\t")) << 3307u;
    QTest::newRow("text with leading zeros") << QVariant(QStringLiteral("03306")) << 3306u;
}

void TstDbPort::accepted() {
    QFETCH(QVariant, value);
    QFETCH(unsigned, port);
    QCOMPARE(MariaBasesDD::PortFrom(value), port);
}

void TstDbPort::refused_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("shown"); // what the message must quote

    QTest::newRow("empty text") << QVariant(QString()) << QString();
    QTest::newRow("blanks") << QVariant(QStringLiteral("   ")) << QStringLiteral("   ");
    QTest::newRow("letters") << QVariant(QStringLiteral("abc")) << QStringLiteral("abc");
    QTest::newRow("trailing letters")
        << QVariant(QStringLiteral("3306abc")) << QStringLiteral("3306abc");
    QTest::newRow("inner blank") << QVariant(QStringLiteral("33 06")) << QStringLiteral("33 06");
    QTest::newRow("sign") << QVariant(QStringLiteral("+3306")) << QStringLiteral("+3306");
    QTest::newRow("negative text") << QVariant(QStringLiteral("-1")) << QStringLiteral("-1");
    QTest::newRow("decimal text") << QVariant(QStringLiteral("3306.5")) << QStringLiteral("3306.5");
    QTest::newRow("zero text") << QVariant(QStringLiteral("0")) << QStringLiteral("0");
    QTest::newRow("above range text")
        << QVariant(QStringLiteral("65536")) << QStringLiteral("65536");
    QTest::newRow("long digits") << QVariant(QStringLiteral("4294970602"))
                                 << QStringLiteral("4294970602");
    QTest::newRow("zero int") << QVariant(0) << QStringLiteral("0");
    QTest::newRow("negative int") << QVariant(-3306) << QStringLiteral("-3306");
    QTest::newRow("int above range") << QVariant(70000) << QStringLiteral("70000");
    QTest::newRow("huge unsigned")
        << QVariant(Q_UINT64_C(18446744073709551615)) << QStringLiteral("18446744073709551615");
    QTest::newRow("double") << QVariant(3306.0) << QStringLiteral("3306");
    QTest::newRow("bool") << QVariant(true) << QStringLiteral("true");
    QTest::newRow("nothing") << QVariant() << QString();
}

// Through AbrirBdD: the error names the value, and the connection that was there is gone.
void TstDbPort::refused() {
    QFETCH(QVariant, value);
    QFETCH(QString, shown);

    MariaBasesDD bases;
    bases.cRuta = QStringLiteral("127.0.0.1");
    bases.cUsuario = QStringLiteral("usuario");
    bases.cPassword = QStringLiteral("clave-secreta");
    bases.cPuerto = value;
    kovra::ConnectionRef cn = std::make_shared<testing_support::FakeConnection>();
    QString database = QStringLiteral("contabilidad");
    try {
        bases.AbrirBdD(cn, database);
        QFAIL("the port was accepted");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::BadArgument);
        QVERIFY2(error.Description().contains(QStringLiteral("puerto «%1»").arg(shown)),
                 qPrintable(error.Description()));
        QVERIFY(!error.Description().contains(bases.cPassword));
    }
    QVERIFY(!cn);
}

QTEST_GUILESS_MAIN(TstDbPort)
#include "tst_db_port.moc"
