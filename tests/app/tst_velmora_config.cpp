// velmora-config as its user runs it, checked through what Velmora's start-up then loads.

#include "OtherUser.h"
#include "StartupFixture.h"
#include "app/modComun.h"
#include "base/Error.h"
#include "settings/IniFile.h"
#include "support/MariaBasesDD.h"
#include "text/TextHelpers.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace startup_tests;

namespace {

// Stands for anything a user may type as an option's value: no message may repeat it.
const QString kSecret = QStringLiteral("SECRETO-8316");

// Every file and folder under root, with its size, to tell that a run made or changed nothing.
QStringList treeOf(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().size());
    }
    entries.sort();
    return entries;
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Velmora's start-up over the installation at folder, as velmora-config left it; what it loads
// stays in inst's stand-ins.
bool startsUp(Installations& inst, const QString& folder) {
    writeBytes(inst.iniPath(), (QStringLiteral("[Conexión]\nRuta de Orbalis=") + folder).toUtf8());
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    testing_support::ScriptedUserInterface ui;
    velmora::modComun comun(factory, ui, inst.programa());
    QString cArchivoIni = inst.iniPath();
    return comun.Inicializar(cArchivoIni);
}

} // namespace

class TstVelmoraConfig : public QObject {
    Q_OBJECT
private slots:
    void init() { startDir_ = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(startDir_); }

    void setsWhatStartUpLoads();
    void refusals_data();
    void refusals();
    void portAsStartUpUsesIt_data();
    void portAsStartUpUsesIt();
    void warnsOfSharedStoreOrKey_data();
    void warnsOfSharedStoreOrKey();
    void sharesWithAGroup();
    void concurrentRunsLoseNothing();

private:
    struct Run {
        int exitCode;
        QString out;
        QString err;
    };
    // asUser: setpriv's options, to run it as another user.
    static Run run(const QStringList& args, const QByteArray& input = {},
                   const QStringList& asUser = {}) {
        QProcess process;
        if (asUser.isEmpty())
            process.start(QStringLiteral(VELMORA_CONFIG), args);
        else
            process.start(
                QStringLiteral("setpriv"),
                asUser + QStringList{QStringLiteral("--"), QStringLiteral(VELMORA_CONFIG)} + args);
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

void TstVelmoraConfig::setsWhatStartUpLoads() {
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

    QVERIFY(startsUp(inst, folder));
    QVERIFY(inst.registro->writes.isEmpty());
    QCOMPARE(inst.bases->cRuta, QStringLiteral("otro.local"));
    QCOMPARE(inst.bases->cPuerto.toString(), QStringLiteral("3310"));
    QCOMPARE(inst.bases->cUsuario, QStringLiteral("josé"));
    QCOMPARE(inst.bases->cPassword, password);
}

// Every failure: a non-zero exit, a Spanish message, nothing made or changed, and no option's
// value repeated.
void TstVelmoraConfig::refusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("existingStore");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QString folder = QStringLiteral("{folder}");
    QTest::newRow("no store, no --crear") << QStringList{folder} << QByteArray() << false << 1
                                          << "no tiene ninguna instalación de Orbalis";
    QTest::newRow("--crear, --password and nothing on standard input: nothing created")
        << QStringList{QStringLiteral("--crear"), QStringLiteral("--password"),
                       folder + QStringLiteral("/nueva")}
        << QByteArray() << false << 1 << "entrada estándar";
    QTest::newRow("port out of range") << QStringList{QStringLiteral("--puerto=70000"), folder}
                                       << QByteArray() << true << 2 << "de 1 a 65535";
    QTest::newRow("no password on standard input")
        << QStringList{QStringLiteral("--usuario=ana"), QStringLiteral("--password"), folder}
        << QByteArray() << true << 1 << "entrada estándar";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--clave"), folder}
                                    << QByteArray() << true << 2 << "opción desconocida: --clave";
    QTest::newRow("no folder") << QStringList{QStringLiteral("--crear")} << QByteArray() << false
                               << 2 << "falta la CARPETA";

    for (const auto& [label, arg] :
         {std::pair{"--password=", QStringLiteral("--password=") + kSecret},
          std::pair{"-w=", QStringLiteral("-w=") + kSecret},
          std::pair{"-w with the value attached", QStringLiteral("-w") + kSecret}})
        QTest::newRow(qPrintable(QStringLiteral("password given as %1").arg(label)))
            << QStringList{QStringLiteral("--crear"), arg, folder} << QByteArray() << false << 2
            << "no se da en la línea de órdenes";
    QTest::newRow("unknown option with a value")
        << QStringList{QStringLiteral("--clave=") + kSecret, folder} << QByteArray() << true << 2
        << "opción desconocida: --clave";
    QTest::newRow("unknown short option with a value attached")
        << QStringList{QStringLiteral("-k") + kSecret, folder} << QByteArray() << true << 2
        << "opción desconocida: -k";
    QTest::newRow("flag with a value") << QStringList{QStringLiteral("-c") + kSecret, folder}
                                       << QByteArray() << true << 2 << "-c no admite valor";
    QTest::newRow("a password typed after its option")
        << QStringList{folder, QStringLiteral("--password"), kSecret} << QByteArray() << true << 2
        << "sobran argumentos";
    QTest::newRow("port that is not a number")
        << QStringList{QStringLiteral("-p"), kSecret, folder} << QByteArray() << true << 2
        << "el puerto no es válido";
    QTest::newRow("port with a sign") << QStringList{QStringLiteral("--puerto=+3306"), folder}
                                      << QByteArray() << true << 2 << "no son cifras";
    QTest::newRow("server with a line break")
        << QStringList{QStringLiteral("--servidor=db\n[Orbalis]\n") + kSecret, folder}
        << QByteArray() << true << 2 << "saltos de línea";
}

void TstVelmoraConfig::refusals() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(bool, existingStore);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    Installations inst;
    const QString folder = inst.orbalis();
    if (existingStore)
        inst.writeStore(folder, {{QStringLiteral("MySQLUsuario"), QStringLiteral("enc:root")}});
    const QStringList before = treeOf(inst.tmp.path());
    const QByteArray storeBefore = Installations::readFile(Installations::storeOf(folder));
    args.replaceInStrings(QStringLiteral("{folder}"), folder);

    const Run result = run(args, input);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(says), qPrintable(result.err));
    QVERIFY2(!result.err.contains(kSecret) && !result.out.contains(kSecret),
             qPrintable(result.err));
    QCOMPARE(treeOf(inst.tmp.path()), before);
    QCOMPARE(Installations::readFile(Installations::storeOf(folder)), storeBefore);
}

// velmora-config's account of a stored port against what start-up stores and the connection
// then makes of it.
void TstVelmoraConfig::portAsStartUpUsesIt_data() {
    QTest::addColumn<QString>("stored"); // null: no entry
    QTest::addColumn<int>("port");       // 0: the connection refuses it
    QTest::addColumn<bool>("replaced");  // start-up stores 3306 instead
    QTest::addColumn<QString>("reason");

    const QString digits = QStringLiteral("no son cifras");
    const QString range = QStringLiteral("fuera del intervalo");
    QTest::newRow("absent") << QString() << 3306 << true << QString();
    QTest::newRow("letters") << "abc" << 3306 << true << QString();
    QTest::newRow("zero") << "0" << 3306 << true << QString();
    QTest::newRow("zeros") << "000" << 3306 << true << QString();
    QTest::newRow("hexadecimal") << "0x50" << 3306 << true << QString();
    QTest::newRow("plain") << "3307" << 3307 << false << QString();
    QTest::newRow("leading zero") << "03307" << 3307 << false << QString();
    QTest::newRow("many leading zeros") << "000003307" << 3307 << false << QString();
    QTest::newRow("highest") << "65535" << 65535 << false << QString();
    QTest::newRow("plus sign") << "+3306" << 0 << false << digits;
    QTest::newRow("negative") << "-1" << 0 << false << digits;
    QTest::newRow("decimal") << "3306.0" << 0 << false << digits;
    QTest::newRow("a fraction") << "0.5" << 0 << false << digits;
    QTest::newRow("trailing letters") << "3306abc" << 0 << false << digits;
    QTest::newRow("inner blank") << "33 06" << 0 << false << digits;
    QTest::newRow("above range") << "65536" << 0 << false << range;
    QTest::newRow("far above range") << "99999999999999999999" << 0 << false << range;
}

void TstVelmoraConfig::portAsStartUpUsesIt() {
    QFETCH(QString, stored);
    QFETCH(int, port);
    QFETCH(bool, replaced);
    QFETCH(QString, reason);

    Installations inst;
    const QString folder = inst.orbalis();
    std::vector<Entry> entries = {{QStringLiteral("MySQLServer"), QStringLiteral("db")},
                                  {QStringLiteral("MySQLUsuario"), QStringLiteral("enc:ana")},
                                  {QStringLiteral("MySQLPassword"), QStringLiteral("enc:x")}};
    if (!stored.isNull())
        entries.push_back({QStringLiteral("MySQLPuerto"), stored});
    inst.writeStore(folder, entries);

    const Run shown = run({folder});
    QCOMPARE(shown.exitCode, 0);
    const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("^MySQLPuerto: +(.*)$"),
                                                            QRegularExpression::MultilineOption)
                                             .match(shown.out);
    QVERIFY2(line.hasMatch(), qPrintable(shown.out));
    const QString said = line.captured(1);

    QVERIFY(startsUp(inst, folder));
    QCOMPARE(inst.registro->writes,
             replaced ? QStringList{QStringLiteral("MySQLPuerto=3306")} : QStringList());

    if (replaced) {
        QVERIFY2(said.contains(QStringLiteral("Velmora guardará 3306")), qPrintable(said));
        QCOMPARE(kovra::MariaBasesDD::PortFrom(inst.bases->cPuerto), 3306u);
    } else if (port != 0) {
        QVERIFY2(said == QString::number(port) ||
                     said.endsWith(QStringLiteral("(Velmora usará el puerto %1)").arg(port)),
                 qPrintable(said));
        QCOMPARE(kovra::MariaBasesDD::PortFrom(inst.bases->cPuerto), unsigned(port));
    } else {
        QVERIFY2(said.startsWith(stored) && said.contains(QStringLiteral("no podrá conectarse")) &&
                     said.contains(reason),
                 qPrintable(said));
        try {
            kovra::MariaBasesDD::PortFrom(inst.bases->cPuerto);
            QFAIL("the connection took the port");
        } catch (const kovra::ComError& error) {
            QCOMPARE(error.Number(), kovra::ErrorNumber::BadArgument);
            QVERIFY2(error.Description().contains(reason), qPrintable(error.Description()));
        }
    }
}

// A warning with the command that mends it, for the store and the key alike, whenever anyone
// but the owner and the file's group may read them or anyone but the owner may change them;
// the command works. A group that may read the store but not the key is warned of too.
void TstVelmoraConfig::warnsOfSharedStoreOrKey_data() {
    QTest::addColumn<int>("storeMode");
    QTest::addColumn<int>("keyMode");
    QTest::addColumn<QStringList>("warnings"); // which files, by name
    QTest::addColumn<int>("storeAfter");       // the modes once the commands have run
    QTest::addColumn<int>("keyAfter");
    QTest::newRow("owner only") << 0600 << 0600 << QStringList() << 0600 << 0600;
    QTest::newRow("store and key readable by their group")
        << 0640 << 0640 << QStringList() << 0640 << 0640;
    QTest::newRow("store readable by all, its key by the owner")
        << 0644 << 0600 << QStringList{QStringLiteral("Orbalis.ini"), QStringLiteral("Orbalis.key")}
        << 0640 << 0640;
    QTest::newRow("store readable by its group, the key not")
        << 0640 << 0600 << QStringList{QStringLiteral("Orbalis.key")} << 0640 << 0640;
    QTest::newRow("store writable by the group, key by all")
        << 0620 << 0604 << QStringList{QStringLiteral("Orbalis.ini"), QStringLiteral("Orbalis.key")}
        << 0600 << 0600;
}

void TstVelmoraConfig::warnsOfSharedStoreOrKey() {
    QFETCH(int, storeMode);
    QFETCH(int, keyMode);
    QFETCH(QStringList, warnings);
    QFETCH(int, storeAfter);
    QFETCH(int, keyAfter);

    Installations inst;
    // A quote in the folder's name, which the suggested command must survive.
    const QString folder = inst.tmp.filePath(QStringLiteral("Orbalis d'Ana"));
    const QString store = Installations::storeOf(folder);
    const QString key = folder + QStringLiteral("/Orbalis.key");
    QCOMPARE(run({QStringLiteral("--crear"), QStringLiteral("--usuario=ana"), folder}).exitCode, 0);
    QCOMPARE(::chmod(QFile::encodeName(store).constData(), storeMode), 0);
    QCOMPARE(::chmod(QFile::encodeName(key).constData(), keyMode), 0);

    const Run shown = run({folder});
    QCOMPARE(shown.exitCode, 0);
    QVERIFY(shown.out.contains(QStringLiteral("MySQLUsuario:  ana")));
    QVERIFY2(shown.out.contains(QStringLiteral(" y el grupo «")) == bool(storeMode & 040),
             qPrintable(shown.out));
    const QStringList lines = shown.err.split(QLatin1Char('\n'));
    QStringList commands;
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (lines[i].startsWith(QStringLiteral("  ")))
            commands << lines[i - 1] + QLatin1Char('\n') + lines[i];
    QCOMPARE(commands.size(), warnings.size());
    for (qsizetype i = 0; i < warnings.size(); ++i) {
        QVERIFY2(commands[i].contains(QStringLiteral("aviso")) && commands[i].contains(warnings[i]),
                 qPrintable(shown.err));
        const QString command = commands[i]
                                    .section(QLatin1Char('\n'), 1)
                                    .trimmed()
                                    .replace(QRegularExpression(QStringLiteral("^velmora-config ")),
                                             QStringLiteral(VELMORA_CONFIG " "));
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        QVERIFY(shell.waitForFinished(30000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    }

    QCOMPARE(modeOf(store), storeAfter);
    QCOMPARE(modeOf(key), keyAfter);
    const Run again = run({folder});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.err.isEmpty(), qPrintable(again.err));
}

// The one way to share a store: a group named by the administrator, whose members read the
// store and its key, and nobody else. Another user outside it is told how to get in.
void TstVelmoraConfig::sharesWithAGroup() {
    REQUIRE_ROOT("to run velmora-config as root and as another user");
    const auto [uid, gid] = testing_support::otherUser();
    const QString group = kovra::GroupName(gid);
    Installations inst;
    QCOMPARE(::chmod(QFile::encodeName(inst.tmp.path()).constData(), 0755), 0);
    const QStringList asOther = {QStringLiteral("--reuid=%1").arg(uid),
                                 QStringLiteral("--regid=%1").arg(gid),
                                 QStringLiteral("--clear-groups")};
    const auto ownership = [](const QString& path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return QStringLiteral("%1:%2 %3")
            .arg(kovra::UserName(st.st_uid), kovra::GroupName(st.st_gid))
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    };
    const QStringList entries = {QStringLiteral("--servidor=db"), QStringLiteral("--puerto=3306"),
                                 QStringLiteral("--usuario=ana"), QStringLiteral("--password")};

    // Made for the group from the start, as root right after the package's installation.
    const QString shared = inst.tmp.filePath(QStringLiteral("compartida"));
    const Run created =
        run(QStringList{QStringLiteral("--crear"), QStringLiteral("--grupo=") + group} + entries +
                QStringList{shared},
            "secreto\n");
    QVERIFY2(created.exitCode == 0, qPrintable(created.err));
    QVERIFY2(created.err.isEmpty(), qPrintable(created.err));
    for (const QString& file : {QStringLiteral("Orbalis.ini"), QStringLiteral("Orbalis.key")})
        QCOMPARE(ownership(shared + QLatin1Char('/') + file),
                 QStringLiteral("root:%1 0640").arg(group));
    const Run member = run({shared}, {}, asOther);
    QVERIFY2(member.exitCode == 0, qPrintable(member.err));
    QVERIFY2(member.out.contains(QStringLiteral("MySQLUsuario:  ana")) &&
                 member.out.contains(QStringLiteral("MySQLPassword: establecida")),
             qPrintable(member.out));

    // Made for root alone: another user learns how to be let in, and then is.
    const QString own = inst.tmp.filePath(QStringLiteral("propia"));
    QCOMPARE(run(QStringList{QStringLiteral("--crear")} + entries + QStringList{own}, "secreto\n")
                 .exitCode,
             0);
    QCOMPARE(ownership(Installations::storeOf(own)), QStringLiteral("root:root 0600"));
    const Run outsider = run({own}, {}, asOther);
    QCOMPARE(outsider.exitCode, 1);
    QVERIFY2(outsider.err.contains(QStringLiteral("velmora-config --grupo=GRUPO")),
             qPrintable(outsider.err));
    const Run granted = run({QStringLiteral("--grupo"), group, own});
    QVERIFY2(granted.exitCode == 0 && granted.err.isEmpty(), qPrintable(granted.err));
    for (const QString& file : {QStringLiteral("Orbalis.ini"), QStringLiteral("Orbalis.key")})
        QCOMPARE(ownership(own + QLatin1Char('/') + file),
                 QStringLiteral("root:%1 0640").arg(group));
    QCOMPARE(run({own}, {}, asOther).exitCode, 0);

    // Made by root in a user's own folder: the store is that user's.
    const QString users = inst.tmp.filePath(QStringLiteral("del usuario"));
    QVERIFY(QDir().mkdir(users));
    QCOMPARE(::chown(QFile::encodeName(users).constData(), uid, gid), 0);
    QCOMPARE(run(QStringList{QStringLiteral("--crear")} + entries + QStringList{users}, "secreto\n")
                 .exitCode,
             0);
    QCOMPARE(ownership(Installations::storeOf(users)),
             QStringLiteral("%1:%2 0600").arg(kovra::UserName(uid), group));
    QCOMPARE(run({users}, {}, asOther).exitCode, 0);
}

// Two runs at the same moment, each setting its own entry: both entries are there afterwards.
void TstVelmoraConfig::concurrentRunsLoseNothing() {
    Installations inst;
    const QString folder = inst.orbalis();
    inst.writeStore(folder, {{QStringLiteral("servidor"), QStringLiteral("db")}});
    const QString store = Installations::storeOf(folder);
    constexpr int kRounds = 60;
    for (int round = 1; round <= kRounds; ++round) {
        const QString server = QStringLiteral("db%1.local").arg(round);
        const QString port = QString::number(10000 + round);
        QProcess first;
        QProcess second;
        first.start(QStringLiteral(VELMORA_CONFIG),
                    {QStringLiteral("--servidor=") + server, folder});
        second.start(QStringLiteral(VELMORA_CONFIG), {QStringLiteral("--puerto=") + port, folder});
        QVERIFY(first.waitForFinished(30000) && second.waitForFinished(30000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());

        const QString section = QStringLiteral("Orbalis");
        QCOMPARE(kovra::IniFile::Read(store, section, QStringLiteral("MySQLServer")), server);
        QCOMPARE(kovra::IniFile::Read(store, section, QStringLiteral("MySQLPuerto")), port);
        QCOMPARE(kovra::IniFile::Read(store, section, QStringLiteral("servidor")),
                 QStringLiteral("db"));
    }
    QVERIFY(!QFile::exists(store + QStringLiteral(".lock")));
}

QTEST_GUILESS_MAIN(TstVelmoraConfig)
#include "tst_velmora_config.moc"
