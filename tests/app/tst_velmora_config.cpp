// velmora-config as its user runs it, checked through what Velmora's start-up then loads.

#include "StartupFixture.h"
#include "modComun.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace startup_tests;

class tst_VelmoraConfig : public QObject {
    Q_OBJECT
private slots:
    void init() { startDir_ = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(startDir_); }

    void setsWhatStartUpLoads();
    void refusals_data();
    void refusals();

private:
    struct Run {
        int exitCode;
        QString out;
        QString err;
    };
    static Run run(const QStringList& args, const QByteArray& input = {}) {
        QProcess process;
        process.start(QStringLiteral(VELMORA_CONFIG), args);
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            return {-1, {}, QStringLiteral("no terminó")};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QString startDir_;
};

void tst_VelmoraConfig::setsWhatStartUpLoads() {
    Installations inst;
    const QString folder = inst.tmp.filePath(QStringLiteral("nueva/Orbalis ñ"));
    const QString password = QStringLiteral("contraseña «secreta» 1");

    const Run created =
        run({QStringLiteral("--crear"), QStringLiteral("--servidor=db.local"), QStringLiteral("-p"),
             QStringLiteral("3310"), QStringLiteral("--usuario"), QStringLiteral("josé"),
             QStringLiteral("--password"), folder},
            (password + QStringLiteral("\r\nno es la contraseña\n")).toUtf8());
    QVERIFY2(created.exitCode == 0, qPrintable(created.err));
    QVERIFY(!created.out.contains(password) && !created.err.contains(password));
    QVERIFY(created.out.contains(QStringLiteral("josé")));
    QVERIFY(created.out.contains(QStringLiteral("MySQLPassword: establecida")));
    const QFileInfo store(Installations::storeOf(folder));
    QCOMPARE(store.permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    const QByteArray stored = Installations::readFile(store.filePath());
    QVERIFY(!stored.contains(password.toUtf8()));
    QVERIFY(!stored.contains("josé"));

    // A second run changes only what it is given.
    const Run changed = run({QStringLiteral("--servidor"), QStringLiteral("otro.local"), folder});
    QVERIFY2(changed.exitCode == 0, qPrintable(changed.err));

    writeBytes(inst.iniPath(), (QStringLiteral("[Conexión]\nRuta de Orbalis=") + folder).toUtf8());
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    testing_support::ScriptedUserInterface ui;
    velmora::modComun comun(factory, ui, inst.programa());
    QString cArchivoIni = inst.iniPath();
    QVERIFY(comun.Inicializar(cArchivoIni));
    QVERIFY(inst.registro->writes.isEmpty());
    QCOMPARE(inst.bases->cRuta, QStringLiteral("otro.local"));
    QCOMPARE(inst.bases->cPuerto.toString(), QStringLiteral("3310"));
    QCOMPARE(inst.bases->cUsuario, QStringLiteral("josé"));
    QCOMPARE(inst.bases->cPassword, password);
}

// Every failure: a non-zero exit, a Spanish message, and no store made or changed.
void tst_VelmoraConfig::refusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("existingStore");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("no store, no --crear")
        << QStringList{QStringLiteral("{folder}")} << QByteArray() << false << 1
        << "no tiene ninguna instalación de Orbalis";
    QTest::newRow("password on the command line")
        << QStringList{QStringLiteral("--crear"), QStringLiteral("--password=x"),
                       QStringLiteral("{folder}")}
        << QByteArray() << false << 2 << "no se da en la línea de órdenes";
    QTest::newRow("port out of range")
        << QStringList{QStringLiteral("--puerto=70000"), QStringLiteral("{folder}")} << QByteArray()
        << true << 2 << "de 1 a 65535";
    QTest::newRow("no password on standard input")
        << QStringList{QStringLiteral("--usuario=ana"), QStringLiteral("--password"),
                       QStringLiteral("{folder}")}
        << QByteArray() << true << 1 << "entrada estándar";
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--clave"), QStringLiteral("{folder}")} << QByteArray()
        << true << 2 << "opción desconocida";
    QTest::newRow("no folder") << QStringList{QStringLiteral("--crear")} << QByteArray() << false
                               << 2 << "falta la CARPETA";
}

void tst_VelmoraConfig::refusals() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(bool, existingStore);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    Installations inst;
    const QString folder = inst.orbalis();
    if (existingStore)
        inst.writeStore(folder, {{QStringLiteral("MySQLUsuario"), QStringLiteral("enc:root")}});
    const QByteArray before = Installations::readFile(Installations::storeOf(folder));
    args.replaceInStrings(QStringLiteral("{folder}"), folder);

    const Run result = run(args, input);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(says), qPrintable(result.err));
    QCOMPARE(QFile::exists(Installations::storeOf(folder)), existingStore);
    QCOMPARE(Installations::readFile(Installations::storeOf(folder)), before);
}

QTEST_GUILESS_MAIN(tst_VelmoraConfig)
#include "tst_velmora_config.moc"
