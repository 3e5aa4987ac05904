// "kovra.DelRegistro": which folders hold an installation, entries kept in the store's own
// section, and the store's permissions, which must never let other users read the credentials.
#include "FileFixture.h"
#include "support/StoreRegistro.h"

#include <QTemporaryDir>
#include <QTest>

using namespace files_tests;
using kovra::Installation;
using kovra::StoreRegistro;

class TstStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void lookup_data();
    void lookup();
    void relativePathBecomesAbsolute();
    void beforeAnyLookup();
    void entriesLiveInTheStoreSection();
    void mode_data();
    void mode();

private:
    QString storeIn(const QString& folder) const {
        return QDir(folder).filePath(QStringLiteral("Orbalis.ini"));
    }
    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<Installation> installation_;
};

void TstStore::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    installation_ = std::make_shared<Installation>();
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("con/sub")));
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("sin")));
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("carpeta/Orbalis.ini")));
    writeBytes(storeIn(dir_->filePath(QStringLiteral("con"))), "[Orbalis]\nservidor=db1\n");
}

void TstStore::lookup_data() {
    QTest::addColumn<QString>("path"); // %D stands for the temporary folder
    QTest::addColumn<bool>("found");
    QTest::newRow("installation") << "%D/con" << true;
    QTest::newRow("trailing separator") << "%D/con/" << true;
    QTest::newRow("several trailing separators") << "%D/con///" << true;
    QTest::newRow("surrounding blanks") << "  %D/con/ \t" << true;
    QTest::newRow("not cleaned") << "%D/sin/../con" << true;
    QTest::newRow("no store file") << "%D/sin" << false;
    QTest::newRow("subfolder of an installation") << "%D/con/sub" << false;
    QTest::newRow("a folder named like the store") << "%D/carpeta" << false;
    QTest::newRow("missing folder") << "%D/nada" << false;
    QTest::newRow("the store file itself") << "%D/con/Orbalis.ini" << false;
    QTest::newRow("empty path") << "" << false;
    QTest::newRow("blanks only") << "   " << false;
}

void TstStore::lookup() {
    QFETCH(QString, path);
    QFETCH(bool, found);
    QString argument = QString(path).replace(QStringLiteral("%D"), dir_->path());
    const QString passed = argument;
    StoreRegistro store(installation_);

    const QString result = store.BuscarRegistroV7W(argument);

    QCOMPARE(argument, passed);
    const QString expected = found ? storeIn(dir_->filePath(QStringLiteral("con"))) : QString();
    QCOMPARE(result, expected);
    QCOMPARE(installation_->storePath, expected);
    QCOMPARE(store.DatosV7W(QStringLiteral("servidor")), found ? QStringLiteral("db1") : QString());
}

void TstStore::relativePathBecomesAbsolute() {
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    StoreRegistro store(installation_);
    QString relative = QStringLiteral("con");
    const QString result = store.BuscarRegistroV7W(relative);
    QVERIFY(QDir::setCurrent(saved));

    QCOMPARE(result, QDir(dir_->path()).canonicalPath() + QStringLiteral("/con/Orbalis.ini"));
    QCOMPARE(store.DatosV7W(QStringLiteral("servidor")), QStringLiteral("db1"));
}

void TstStore::beforeAnyLookup() {
    StoreRegistro store(installation_);
    QString missing = dir_->filePath(QStringLiteral("sin"));
    QCOMPARE(store.BuscarRegistroV7W(missing), QString());

    QCOMPARE(store.DatosV7W(QStringLiteral("servidor")), QString());
    const kovra::ComError error = expectError(
        [&] { store.GuardaDatosV7W(QStringLiteral("MySQLServer"), QStringLiteral("x")); });
    QCOMPARE(error.Number(), kovra::ErrorNumber::NoStoreLocated);
    QCOMPARE(entriesOf(dir_->filePath(QStringLiteral("sin"))), QStringList());
}

void TstStore::entriesLiveInTheStoreSection() {
    const QString path = storeIn(dir_->filePath(QStringLiteral("con")));
    writeBytes(path, "; de Orbalis\r\n[General]\r\nMySQLServer=otro\r\n\r\n[orbalis]\r\n"
                     "servidor = db1\r\n");
    StoreRegistro store(installation_);
    QString folder = dir_->filePath(QStringLiteral("con"));
    QVERIFY(!store.BuscarRegistroV7W(folder).isEmpty());

    QCOMPARE(store.DatosV7W(QStringLiteral("MySQLServer")), QString());
    QCOMPARE(store.DatosV7W(QStringLiteral("SERVIDOR")), QStringLiteral("db1"));
    store.GuardaDatosV7W(QStringLiteral("MySQLServer"), QStringLiteral("db1"));
    store.GuardaDatosV7W(QStringLiteral("MySQLPuerto"), QStringLiteral("3306"));
    store.GuardaDatosV7W(QStringLiteral("mysqlpuerto"), QStringLiteral("3307"));

    QCOMPARE(store.DatosV7W(QStringLiteral("MySQLServer")), QStringLiteral("db1"));
    QCOMPARE(store.DatosV7W(QStringLiteral("MySQLPuerto")), QStringLiteral("3307"));
    QCOMPARE(readBytes(path), QByteArray("; de Orbalis\r\n[General]\r\nMySQLServer=otro\r\n\r\n"
                                         "[orbalis]\r\nservidor = db1\r\nMySQLServer=db1\r\n"
                                         "MySQLPuerto=3307\r\n"));
}

void TstStore::mode_data() {
    QTest::addColumn<int>("before"); // -1: the store disappears after the lookup
    QTest::addColumn<int>("after");
    QTest::newRow("created by the library") << -1 << 0600;
    QTest::newRow("owner only stays owner only") << 0600 << 0600;
    QTest::newRow("group-readable is kept, not widened") << 0640 << 0640;
    QTest::newRow("read-only for the owner stays so") << 0400 << 0400;
}

void TstStore::mode() {
    QFETCH(int, before);
    QFETCH(int, after);
    // A permissive umask: anything wider than asked for would show.
    ScopedUmask umask(0);
    const QString path = storeIn(dir_->filePath(QStringLiteral("con")));
    StoreRegistro store(installation_);
    QString folder = dir_->filePath(QStringLiteral("con"));
    QCOMPARE(store.BuscarRegistroV7W(folder), path);
    if (before < 0)
        QVERIFY(QFile::remove(path));
    else
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), before), 0);

    store.GuardaDatosV7W(QStringLiteral("MySQLPassword"), QStringLiteral("v1:AAAA"));
    store.GuardaDatosV7W(QStringLiteral("MySQLUsuario"), QStringLiteral("v1:BBBB"));

    QCOMPARE(modeOf(path), after);
    QCOMPARE(store.DatosV7W(QStringLiteral("MySQLPassword")), QStringLiteral("v1:AAAA"));
    QCOMPARE(entriesOf(QFileInfo(path).path()), (QStringList{"Orbalis.ini", "sub"}));
}

QTEST_GUILESS_MAIN(TstStore)
#include "tst_store.moc"
