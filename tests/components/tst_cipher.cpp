// "kovra.Utilerias": credentials enciphered under the key beside the located store, and every
// text that the key did not encipher refused with the same clear error.
#include "FileFixture.h"
#include "security/SodiumUtilerias.h"
#include "support/StoreRegistro.h"

#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace files_tests;
using kovra::ErrorNumber::CannotDecipher;
using kovra::ErrorNumber::FileAccess;
using kovra::ErrorNumber::NoStoreLocated;

namespace {

// A folder holding an installation, with the store and cipher objects that one factory would
// create for it, sharing the located store.
struct Setup {
    QTemporaryDir dir;
    std::shared_ptr<kovra::Installation> installation = std::make_shared<kovra::Installation>();
    kovra::StoreRegistro store{installation};
    kovra::SodiumUtilerias cipher{installation};

    bool locate() {
        writeBytes(dir.filePath(QStringLiteral("Orbalis.ini")), "[Orbalis]\n");
        QString folder = dir.path();
        return !store.BuscarRegistroV7W(folder).isEmpty();
    }
    QString keyPath() const { return dir.filePath(QStringLiteral("Orbalis.key")); }
};

const QString kPassword = QStringLiteral("contraseña");

} // namespace

class TstCipher : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void keyFileCreatedOnceAndPrivate();
    void keyFileBelongsToTheStoresOwner_data();
    void keyFileBelongsToTheStoresOwner();
    void notEnciphered_data();
    void notEnciphered();
    void anotherInstallationsKey();
    void decipheringNeverCreatesAKey();
    void badKeyFileIsNotReplaced_data();
    void badKeyFileIsNotReplaced();
    void noStoreLocated();
};

void TstCipher::roundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("root") << "root";
    QTest::newRow("accents") << "contraseña ÁÉÍÓÚ ü";
    QTest::newRow("outside the BMP") << "clave 🔑";
    QTest::newRow("INI syntax and line breaks") << "a=b;c [d]\r\n#e";
    QTest::newRow("long") << QString(5000, QLatin1Char('x'));
}

void TstCipher::roundTrip() {
    QFETCH(QString, text);
    Setup setup;
    QVERIFY(setup.locate());

    const QString first = setup.cipher.Encripta(text);
    const QString second = setup.cipher.Encripta(text);

    QCOMPARE(setup.cipher.DesEncripta(first), text);
    QCOMPARE(setup.cipher.DesEncripta(second), text);
    QVERIFY2(first != second, "every call takes a fresh nonce");
    QVERIFY(first.startsWith(QStringLiteral("v1:")));
    for (const QChar c : first)
        QVERIFY2(c.unicode() > 0x20 && c.unicode() < 0x7F, qPrintable(first));
    if (text.size() > 3)
        QVERIFY(!first.contains(text));
    // It survives a line of the store, where start-up keeps it.
    setup.store.GuardaDatosV7W(QStringLiteral("MySQLPassword"), first);
    QCOMPARE(setup.cipher.DesEncripta(setup.store.DatosV7W(QStringLiteral("MySQLPassword"))), text);
}

void TstCipher::keyFileCreatedOnceAndPrivate() {
    ScopedUmask umask(0);
    Setup setup;
    QVERIFY(setup.locate());
    QCOMPARE(modeOf(setup.keyPath()), -1);

    const QString enciphered = setup.cipher.Encripta(kPassword);
    const QByteArray key = readBytes(setup.keyPath());
    QCOMPARE(key.size(), 32);
    QCOMPARE(modeOf(setup.keyPath()), 0600);
    QCOMPARE(entriesOf(setup.dir.path()), (QStringList{"Orbalis.ini", "Orbalis.key"}));

    // A new object over the same installation finds the key instead of making another.
    kovra::SodiumUtilerias later(setup.installation);
    later.Encripta(QStringLiteral("otra"));
    QCOMPARE(readBytes(setup.keyPath()), key);
    QCOMPARE(later.DesEncripta(enciphered), kPassword);
}

// The key follows the store: its owner and group, and its group may read it where the store is
// shared with that group alone.
void TstCipher::keyFileBelongsToTheStoresOwner_data() {
    QTest::addColumn<int>("storeMode");
    QTest::addColumn<int>("keyMode");
    QTest::newRow("store for its owner alone") << 0600 << 0600;
    QTest::newRow("store shared with its group") << 0640 << 0640;
    QTest::newRow("store readable by all") << 0644 << 0600;
}

void TstCipher::keyFileBelongsToTheStoresOwner() {
    QFETCH(int, storeMode);
    QFETCH(int, keyMode);
    REQUIRE_ROOT("only root can give a file to another user");
    const auto [uid, gid] = otherUser();
    Setup setup;
    QVERIFY(setup.locate());
    const QByteArray store = QFile::encodeName(setup.installation->storePath);
    QCOMPARE(::chown(store.constData(), uid, gid), 0);
    QCOMPARE(::chmod(store.constData(), storeMode), 0);

    const QString enciphered = setup.cipher.Encripta(kPassword);

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(setup.keyPath()).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid);
    QCOMPARE(st.st_gid, gid);
    QCOMPARE(int(st.st_mode & 07777), keyMode);
    QCOMPARE(setup.cipher.DesEncripta(enciphered), kPassword);
}

void TstCipher::notEnciphered_data() {
    QTest::addColumn<QString>("change"); // how the valid enciphered text is spoiled
    QTest::newRow("nonce byte flipped") << "flip:0";
    QTest::newRow("ciphertext byte flipped") << "flip:-1";
    QTest::newRow("tag byte flipped") << "flip:30";
    QTest::newRow("truncated") << "truncate";
    QTest::newRow("bytes appended") << "append";
    QTest::newRow("other version prefix") << "prefix:v2:";
    QTest::newRow("no prefix") << "prefix:";
    QTest::newRow("clear password typed by hand") << "replace:contraseña";
    QTest::newRow("empty text") << "replace:";
    QTest::newRow("prefix only") << "replace:v1:";
    QTest::newRow("not base64") << "replace:v1:@@@@";
    QTest::newRow("shorter than nonce and tag") << "replace:v1:QUJDRA==";
    QTest::newRow("non-ASCII after the prefix") << "replace:v1:ñññ";
}

void TstCipher::notEnciphered() {
    QFETCH(QString, change);
    Setup setup;
    QVERIFY(setup.locate());
    const QString good = setup.cipher.Encripta(kPassword);
    QByteArray box = QByteArray::fromBase64(good.mid(3).toLatin1());

    QString spoiled;
    const QString argument = change.section(QLatin1Char(':'), 1);
    if (change.startsWith(QStringLiteral("flip:"))) {
        const int at = argument.toInt() < 0 ? box.size() - 1 : argument.toInt();
        box[at] = static_cast<char>(box[at] ^ 0x01);
        spoiled = QStringLiteral("v1:") + QString::fromLatin1(box.toBase64());
    } else if (change == QStringLiteral("truncate")) {
        spoiled = QStringLiteral("v1:") + QString::fromLatin1(box.chopped(1).toBase64());
    } else if (change == QStringLiteral("append")) {
        spoiled = QStringLiteral("v1:") + QString::fromLatin1((box + "x").toBase64());
    } else if (change.startsWith(QStringLiteral("prefix:"))) {
        spoiled = change.mid(7) + good.mid(3);
    } else {
        spoiled = change.mid(8);
    }

    const kovra::ComError error = expectError([&] { setup.cipher.DesEncripta(spoiled); });

    QCOMPARE(error.Number(), CannotDecipher);
    QVERIFY2(error.Description().contains(QStringLiteral("no puede descifrarse")),
             qPrintable(error.Description()));
    QVERIFY2(error.Description().contains(QStringLiteral("vuelva a establecerla")),
             qPrintable(error.Description()));
    if (!spoiled.isEmpty())
        QVERIFY(!error.Description().contains(spoiled));
    QVERIFY(!error.Description().contains(kPassword));
    QCOMPARE(setup.cipher.DesEncripta(good), kPassword);
}

void TstCipher::anotherInstallationsKey() {
    Setup first;
    Setup second;
    QVERIFY(first.locate());
    QVERIFY(second.locate());
    const QString fromFirst = first.cipher.Encripta(kPassword);
    second.cipher.Encripta(kPassword);
    QVERIFY(readBytes(first.keyPath()) != readBytes(second.keyPath()));

    QCOMPARE(expectError([&] { second.cipher.DesEncripta(fromFirst); }).Number(), CannotDecipher);

    // One object follows the most recent lookup: relocated to the first, it opens the text again.
    QString folder = first.dir.path();
    QVERIFY(!second.store.BuscarRegistroV7W(folder).isEmpty());
    QCOMPARE(second.cipher.DesEncripta(fromFirst), kPassword);
}

void TstCipher::decipheringNeverCreatesAKey() {
    Setup maker;
    QVERIFY(maker.locate());
    const QString enciphered = maker.cipher.Encripta(kPassword);

    Setup fresh;
    QVERIFY(fresh.locate());
    QCOMPARE(expectError([&] { fresh.cipher.DesEncripta(enciphered); }).Number(), CannotDecipher);
    QCOMPARE(modeOf(fresh.keyPath()), -1);
}

void TstCipher::badKeyFileIsNotReplaced_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte short") << QByteArray(31, 'k');
    QTest::newRow("one byte long") << QByteArray(33, 'k');
}

void TstCipher::badKeyFileIsNotReplaced() {
    QFETCH(QByteArray, key);
    Setup setup;
    QVERIFY(setup.locate());
    writeBytes(setup.keyPath(), key);

    const kovra::ComError onEncipher = expectError([&] { setup.cipher.Encripta(kPassword); });
    const kovra::ComError onDecipher =
        expectError([&] { setup.cipher.DesEncripta(QStringLiteral("v1:") + QString(64, 'A')); });

    QCOMPARE(onEncipher.Number(), FileAccess);
    QVERIFY2(onEncipher.Description().contains(setup.keyPath()),
             qPrintable(onEncipher.Description()));
    QCOMPARE(onDecipher.Number(), FileAccess);
    QCOMPARE(readBytes(setup.keyPath()), key);
}

void TstCipher::noStoreLocated() {
    Setup setup;
    QString missing = setup.dir.filePath(QStringLiteral("nada"));
    QVERIFY(setup.store.BuscarRegistroV7W(missing).isEmpty());

    QCOMPARE(expectError([&] { setup.cipher.Encripta(kPassword); }).Number(), NoStoreLocated);
    QCOMPARE(expectError([&] { setup.cipher.DesEncripta(QStringLiteral("v1:AAAA")); }).Number(),
             NoStoreLocated);
    QCOMPARE(entriesOf(setup.dir.path()), QStringList());
}

QTEST_GUILESS_MAIN(TstCipher)
#include "tst_cipher.moc"
