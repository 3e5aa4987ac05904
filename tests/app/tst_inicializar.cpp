// Start-up over real folders: the settings file, the main application's store and the cipher are
// the real ones; the factory counts what is created and written.

#include "DrivenClock.h"
#include "StartupFixture.h"
#include "app/modComun.h"
#include "base/Error.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

using namespace startup_tests;

namespace {

// The settings entry that start-up reads and, when it has no value, writes; the tests read it back
// with these names.
const QString kSeccion = QStringLiteral("Conexión");
const QString kClave = QStringLiteral("Ruta de Orbalis");

// What start-up must leave in the FakeBasesDD: cRuta, cPuerto, cUsuario and cPassword, the last
// two deciphered.
struct Params {
    QString ruta;
    QString puerto;
    QString usuario;
    QString password;
};

// One row of inicializar. The defaults describe a start-up that returns True and writes nothing,
// so a row names just what differs from that. Designated initializers must follow the order of the
// fields here.
struct Case {
    // The settings file's text, {programa} and {orbalis} expanded; nullopt: no file.
    std::optional<QString> ini;
    // Where the store is: "orbalis", "programa", or empty for no installation at all.
    QString storeIn = QStringLiteral("orbalis");
    // Ignored when storeIn is empty. An empty list with a storeIn still creates the store, with
    // its section and no entries.
    std::vector<Entry> store;
    // Ways to make start-up fail.
    bool iniFolderIsAFile = false;
    // The write is counted and reports success, but nothing reaches the disk.
    bool silentIniWrites = false;
    bool programFolderMissing = false;
    // The ProgID that the factory must fail to create; the classes before it in kProgIds are still
    // created.
    QString uncreatable;

    // Expected.
    int error = 0; // a ComError's number; 0: Inicializar returns
    // Compared only when error is 0.
    bool result = true;
    // Calls to EscribeIni, counted before they are carried out, so one that fails or is dropped
    // counts too.
    int iniWrites = 0;
    QString rutaAfter; // the settings file's entry afterwards, expanded
    // The store's writes as "name=value", "enc:" values compared after deciphering.
    QStringList storeWrites;
    std::optional<Params> params; // nullopt: oBases untouched
};

// The "enc:" values are enciphered by writeStore when the test runs, under the key of that test's
// own temporary installation.
const std::vector<Entry> kFullStore = {
    {QStringLiteral("MySQLServer"), QStringLiteral("db.ejemplo")},
    {QStringLiteral("MySQLPuerto"), QStringLiteral("3307")},
    {QStringLiteral("MySQLUsuario"), QStringLiteral("enc:ana")},
    {QStringLiteral("MySQLPassword"), QStringLiteral("enc:clave ñú")}};
const Params kFullParams = {QStringLiteral("db.ejemplo"), QStringLiteral("3307"),
                            QStringLiteral("ana"), QStringLiteral("clave ñú")};
// The placeholder is expanded in the test, since the temporary folder has no path until then.
const QString kIniOrbalis = QStringLiteral("[Conexión]\nRuta de Orbalis={orbalis}\n");

// kFullStore with one entry replaced (a null value removes it) and more added.
std::vector<Entry> fullStoreWith(const QString& name, const QString& value,
                                 std::vector<Entry> more = {}) {
    // The named entry is left out here and, if it has a value, added again after the others, so a
    // replaced entry moves towards the end of the store.
    std::vector<Entry> entries;
    for (const Entry& entry : kFullStore)
        if (entry.name != name)
            entries.push_back(entry);
    // Null and empty differ here: a null value leaves the entry out, while "" writes "name=" with
    // nothing after it. The port rows use both.
    if (!value.isNull())
        entries.push_back({name, value});
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// The pointer to member picks the field: &Params::puerto with "3306" gives kFullParams with that
// port alone changed.
Params fullParamsWith(QString Params::*member, const QString& value) {
    Params params = kFullParams;
    params.*member = value;
    return params;
}

} // namespace

// Lets a test table hold a Case. It must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class TstInicializar : public QObject {
    Q_OBJECT
private slots:
    // Start-up makes the program's folder the current one, and here that is a temporary folder
    // removed at the end of each row. cleanup, which runs after a failed row too, takes the
    // process back.
    void init() { startDir_ = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(startDir_); }

    void inicializar_data();
    void inicializar();
    void settingsFilesAsTheyAre_data();
    void settingsFilesAsTheyAre();
    void savedPasswordIsNeverOverwritten_data();
    void savedPasswordIsNeverOverwritten();
    void finalizarReleasesInCreationOrder_data();
    void finalizarReleasesInCreationOrder();

private:
    QString startDir_;
};

void TstInicializar::inicializar_data() {
    QTest::addColumn<Case>("c");
    const QString none; // a null value: the entry is absent

    // Without a path of its own, start-up falls back on the program's folder, so the store has to
    // be there for the row to succeed.
    QTest::newRow("settings file absent: the program's folder is written and used")
        << Case{.ini = std::nullopt,
                .storeIn = QStringLiteral("programa"),
                .store = kFullStore,
                .iniWrites = 1,
                .rutaAfter = QStringLiteral("{programa}"),
                .params = kFullParams};
    // The section [Otra] must survive the write; the test reads its key again afterwards.
    QTest::newRow("key absent: written beside the other sections")
        << Case{.ini = QStringLiteral("[Otra]\nclave=1\n"),
                .storeIn = QStringLiteral("programa"),
                .store = kFullStore,
                .iniWrites = 1,
                .rutaAfter = QStringLiteral("{programa}"),
                .params = kFullParams};
    // A value of nothing but spaces counts as absent, so the same write is expected as in the rows
    // above.
    QTest::newRow("key only spaces")
        << Case{.ini = QStringLiteral("[Conexión]\nRuta de Orbalis=    \n"),
                .storeIn = QStringLiteral("programa"),
                .store = kFullStore,
                .iniWrites = 1,
                .rutaAfter = QStringLiteral("{programa}"),
                .params = kFullParams};
    // The section and the key also differ in case from the names that start-up asks for, and must
    // still be found. With no write expected, the file must keep its bytes, spaces included.
    QTest::newRow("key with surrounding spaces: trimmed, not rewritten")
        << Case{.ini = QStringLiteral("[conexión]\nruta de orbalis =   {orbalis}   \n"),
                .store = kFullStore,
                .rutaAfter = QStringLiteral("{orbalis}"),
                .params = kFullParams};
    QTest::newRow("no installation at the path: told, False, nothing written")
        << Case{.ini = kIniOrbalis,
                .storeIn = QString(),
                .result = false,
                .rutaAfter = QStringLiteral("{orbalis}")};
    // The path is written before the store is looked for, so one write is expected although
    // start-up then returns False.
    QTest::newRow("settings file absent and no installation in the program's folder")
        << Case{.ini = std::nullopt,
                .storeIn = QString(),
                .result = false,
                .iniWrites = 1,
                .rutaAfter = QStringLiteral("{programa}")};
    QTest::newRow("every entry present: nothing written")
        << Case{.ini = kIniOrbalis,
                .store = kFullStore,
                .rutaAfter = QStringLiteral("{orbalis}"),
                .params = kFullParams};

    // None of these four begins with a number other than zero, so each gives way to the default.
    // "absent" and "empty" differ in the store: no line at all, against "MySQLPuerto=".
    for (const auto& [label, port] :
         {std::pair{"absent", none}, std::pair{"empty", QString("")}, std::pair{"0", QString("0")},
          std::pair{"abc", QString("abc")}})
        QTest::newRow(qPrintable(QStringLiteral("port %1: 3306 stored and loaded").arg(label)))
            << Case{.ini = kIniOrbalis,
                    .store = fullStoreWith(QStringLiteral("MySQLPuerto"), port),
                    .rutaAfter = QStringLiteral("{orbalis}"),
                    .storeWrites = {QStringLiteral("MySQLPuerto=3306")},
                    .params = fullParamsWith(&Params::puerto, QStringLiteral("3306"))};
    // "3310x" begins with 3310, which is enough for it to be kept. It is loaded whole, letter
    // included, and nothing is written.
    QTest::newRow("port with trailing text counts as present")
        << Case{.ini = kIniOrbalis,
                .store = fullStoreWith(QStringLiteral("MySQLPuerto"), QStringLiteral("3310x")),
                .rutaAfter = QStringLiteral("{orbalis}"),
                .params = fullParamsWith(&Params::puerto, QStringLiteral("3310x"))};

    // The value goes over as it is, space included, and is both stored and loaded.
    QTest::newRow("server absent: copied from servidor, unchecked")
        << Case{.ini = kIniOrbalis,
                .store = fullStoreWith(QStringLiteral("MySQLServer"), none,
                                       {{QStringLiteral("servidor"), QStringLiteral("srv 01")}}),
                .rutaAfter = QStringLiteral("{orbalis}"),
                .storeWrites = {QStringLiteral("MySQLServer=srv 01")},
                .params = fullParamsWith(&Params::ruta, QStringLiteral("srv 01"))};
    // The empty value is written all the same, so the entry exists at the next start-up.
    QTest::newRow("server blank and no servidor: stored empty")
        << Case{.ini = kIniOrbalis,
                .store = fullStoreWith(QStringLiteral("MySQLServer"), QStringLiteral("   ")),
                .rutaAfter = QStringLiteral("{orbalis}"),
                .storeWrites = {QStringLiteral("MySQLServer=")},
                .params = fullParamsWith(&Params::ruta, QString())};

    // A credential of blanks counts as missing, just as one with no line in the store.
    for (const auto& [label, value] :
         {std::pair{"absent", none}, std::pair{"blank", QString("  ")}}) {
        QTest::newRow(qPrintable(QStringLiteral("user %1: enciphered root").arg(label)))
            << Case{.ini = kIniOrbalis,
                    .store = fullStoreWith(QStringLiteral("MySQLUsuario"), value),
                    .rutaAfter = QStringLiteral("{orbalis}"),
                    .storeWrites = {QStringLiteral("MySQLUsuario=enc:root")},
                    .params = fullParamsWith(&Params::usuario, QStringLiteral("root"))};
        // "enc:" with nothing after it stands for the empty text enciphered: the stored value must
        // decipher to an empty password.
        QTest::newRow(qPrintable(QStringLiteral("password %1: enciphered empty text").arg(label)))
            << Case{.ini = kIniOrbalis,
                    .store = fullStoreWith(QStringLiteral("MySQLPassword"), value),
                    .rutaAfter = QStringLiteral("{orbalis}"),
                    .storeWrites = {QStringLiteral("MySQLPassword=enc:")},
                    .params = fullParamsWith(&Params::password, QString())};
    }
    // The writes are compared one by one, so this row fixes their order: port, server, user,
    // password.
    QTest::newRow("empty store: every default, in order") << Case{
        .ini = kIniOrbalis,
        .store = {},
        .rutaAfter = QStringLiteral("{orbalis}"),
        .storeWrites = {QStringLiteral("MySQLPuerto=3306"), QStringLiteral("MySQLServer="),
                        QStringLiteral("MySQLUsuario=enc:root"),
                        QStringLiteral("MySQLPassword=enc:")},
        .params = Params{QString(), QStringLiteral("3306"), QStringLiteral("root"), QString()}};

    // The store must stay as it was: a password that does not decipher is an error, not a missing
    // entry to be replaced by the default.
    QTest::newRow("password stored in clear: cannot be deciphered")
        << Case{.ini = kIniOrbalis,
                .store = fullStoreWith(QStringLiteral("MySQLPassword"), QStringLiteral("secreto")),
                .error = kovra::ErrorNumber::CannotDecipher,
                .rutaAfter = QStringLiteral("{orbalis}")};
    QTest::newRow("user enciphered under another key: cannot be deciphered") << Case{
        .ini = kIniOrbalis,
        .store = fullStoreWith(QStringLiteral("MySQLUsuario"), QStringLiteral("otherkey:ana")),
        .error = kovra::ErrorNumber::CannotDecipher,
        .rutaAfter = QStringLiteral("{orbalis}")};
    QTest::newRow("settings folder not writable: the write's error, once")
        << Case{.ini = std::nullopt,
                .iniFolderIsAFile = true,
                .error = kovra::ErrorNumber::FileAccess,
                .iniWrites = 1};
    // EscribeIni returns normally here, so start-up cannot take its return as proof that the path
    // was saved.
    QTest::newRow("settings write lost without error: FileAccess, no second write")
        << Case{.ini = std::nullopt,
                .silentIniWrites = true,
                .error = kovra::ErrorNumber::FileAccess,
                .iniWrites = 1};
    // The error must come before the settings file is touched: the test expects no read of it.
    QTest::newRow("program folder missing: nothing read") << Case{
        .ini = std::nullopt, .programFolderMissing = true, .error = kovra::ErrorNumber::FileAccess};
    // DeEquipo is the fifth of kProgIds, so four objects are created and held, and the last four
    // are not.
    QTest::newRow("a class that cannot be created")
        << Case{.ini = kIniOrbalis,
                .store = kFullStore,
                .uncreatable = QString::fromLatin1(kovra::ProgId::DeEquipo),
                .error = kovra::ErrorNumber::CannotCreateObject,
                .rutaAfter = QStringLiteral("{orbalis}")};
}

// Runs start-up once over the row's folders and checks it in the order in which it works: objects
// created, current folder, settings file, store, oBases. A row whose start-up stops early returns
// after the last check that applies to it.
void TstInicializar::inicializar() {
    QFETCH(Case, c);
    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    // The factory hands out this same object, so the setting reaches start-up and the counts can
    // be read from it afterwards.
    inst.tkcm->silentWrites = c.silentIniWrites;
    if (!c.uncreatable.isEmpty())
        factory.MakeUncreatable(c.uncreatable);

    // Inicializar takes the path by reference; it is compared below with a copy, since it must
    // come back unchanged.
    QString cArchivoIni = inst.iniPath();
    if (c.iniFolderIsAFile) {
        // A path under a regular file cannot be written, not even by root.
        const QString file = inst.tmp.filePath(QStringLiteral("no es carpeta"));
        writeBytes(file, "x");
        cArchivoIni = file + QStringLiteral("/Velmora.ini");
    }
    if (c.ini)
        writeBytes(cArchivoIni, inst.expand(*c.ini).toUtf8());
    // Kept to compare byte by byte. A missing file reads as empty.
    const QByteArray iniBefore = Installations::readFile(cArchivoIni);
    if (!c.storeIn.isEmpty())
        inst.writeStore(c.storeIn == QStringLiteral("programa") ? inst.programa() : inst.orbalis(),
                        c.store);
    // With no store expected this is still the main application's folder, where the snapshot below
    // is empty.
    const QString storeFolder =
        c.storeIn == QStringLiteral("programa") ? inst.programa() : inst.orbalis();
    const QByteArray storeBefore = Installations::readFile(Installations::storeOf(storeFolder));

    QString programFolder = inst.programa();
    if (c.programFolderMissing)
        programFolder = inst.tmp.filePath(QStringLiteral("no existe"));

    testing_support::ScriptedUserInterface ui;
    velmora::modComun comun(factory, ui, programFolder);
    const QString cArchivoIniGiven = cArchivoIni;
    // The error is kept rather than checked in the handler, so that rows which raise and rows
    // which return share the checks below.
    std::optional<kovra::ComError> raised;
    bool result = false;
    try {
        result = comun.Inicializar(cArchivoIni);
    } catch (const kovra::ComError& error) {
        raised = error;
    }

    QCOMPARE(cArchivoIni, cArchivoIniGiven);
    // A failed QVERIFY2 leaves the function, so raised is not dereferenced while empty.
    if (c.error) {
        QVERIFY2(raised, "Inicializar returned instead of raising");
        QCOMPARE(raised->Number(), c.error);
        QVERIFY(!raised->Description().isEmpty());
    } else {
        QVERIFY2(!raised, raised ? qPrintable(raised->Description()) : "");
        QCOMPARE(result, c.result);
    }

    // Created in the table's order, up to the one that cannot be created.
    const qsizetype stop =
        c.uncreatable.isEmpty() ? kProgIds.size() : kProgIds.indexOf(c.uncreatable);
    QCOMPARE(inst.created, kProgIds.mid(0, stop));
    // In the order of kProgIds, as the loop below pairs them by index: those before stop must be
    // held, the others must be empty.
    const std::vector<bool> held = {!!comun.oLib,      !!comun.oBases,    !!comun.oAyuda,
                                    !!comun.oArchivos, !!comun.oEquipo,   !!comun.oMonedas,
                                    !!comun.oRegistro, !!comun.oUtilerias};
    for (qsizetype i = 0; i < kProgIds.size(); ++i)
        QVERIFY2(held[i] == (i < stop), qPrintable(kProgIds[i]));
    // The objects are created before anything is read, so the settings file must not have been
    // read yet.
    if (!c.uncreatable.isEmpty()) {
        QVERIFY(raised->Description().contains(c.uncreatable));
        QCOMPARE(inst.tkcm->reads, 0);
        return;
    }

    // The eight objects exist by now, as checked above, yet the settings file must still be
    // unread.
    if (c.programFolderMissing) {
        QVERIFY(raised->Description().contains(programFolder));
        QCOMPARE(inst.tkcm->reads, 0);
        return;
    }
    // Canonical paths, because the temporary folder may be reached through a symbolic link.
    QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
             QFileInfo(programFolder).canonicalFilePath());

    QCOMPARE(inst.tkcm->writes, c.iniWrites);
    // The write left no settings file to read back, so the message is the last thing to check: it
    // must name the file.
    if (c.iniFolderIsAFile || c.silentIniWrites) {
        QVERIFY2(raised->Description().contains(cArchivoIni), qPrintable(raised->Description()));
        return;
    }
    // Comparing bytes also catches a rewrite that keeps the values but changes the spacing or the
    // line ends.
    if (c.iniWrites == 0)
        QCOMPARE(Installations::readFile(cArchivoIni), iniBefore);
    // Read directly and not through the counting library, which leaves its counts alone.
    QCOMPARE(kovra::IniFile::Read(cArchivoIni, kSeccion, kClave), inst.expand(c.rutaAfter));
    if (c.ini && c.ini->contains(QStringLiteral("[Otra]")))
        QCOMPARE(kovra::IniFile::Read(cArchivoIni, QStringLiteral("Otra"), QStringLiteral("clave")),
                 QStringLiteral("1"));

    if (!c.result) {
        QCOMPARE(ui.messages.size(), size_t(1));
        QCOMPARE(ui.messages[0].style, 16);
        QCOMPARE(ui.messages[0].title, QStringLiteral("Atención"));
        QCOMPARE(ui.messages[0].prompt,
                 QStringLiteral("En el archivo de configuración (") + cArchivoIni +
                     QStringLiteral(")\rde este programa debe indicarse la ruta correcta de "
                                    "Orbalis\rRuta indicada e incorrecta: ") +
                     inst.expand(c.rutaAfter));
        // Looking for a store must not create one, in either folder.
        QVERIFY(!QFile::exists(Installations::storeOf(inst.orbalis())));
        QVERIFY(!QFile::exists(Installations::storeOf(inst.programa())));
        QVERIFY(inst.registro->writes.isEmpty());
        // Untouched means never assigned: the port an invalid QVariant, the texts null. An empty
        // string assigned to one of the texts would fail here.
        QVERIFY(!inst.bases->cPuerto.isValid());
        QVERIFY(inst.bases->cUsuario.isNull());
        QVERIFY(inst.bases->cPassword.isNull());
        QVERIFY(inst.bases->cRuta.isNull());
        return;
    }
    QVERIFY(ui.messages.empty());

    // The store got exactly the missing entries, enciphered where they must be.
    QCOMPARE(inst.registro->writes.size(), c.storeWrites.size());
    for (qsizetype i = 0; i < c.storeWrites.size(); ++i) {
        const QString expected = c.storeWrites[i];
        // Split at the first "=" alone: the value is everything after it, so one that holds "="
        // itself stays whole.
        const QString name = expected.section(QLatin1Char('='), 0, 0);
        const QString value = expected.section(QLatin1Char('='), 1);
        const QString written = inst.registro->writes[i].section(QLatin1Char('='), 1);
        QCOMPARE(inst.registro->writes[i].section(QLatin1Char('='), 0, 0), name);
        // For "enc:root" the stored text must not be "root" and must decipher to "root". An empty
        // text has nothing to show in clear, so "enc:" passes the first check and is left to the
        // second.
        if (value.startsWith(kEnc)) {
            QVERIFY2(written != value.mid(kEnc.size()) || value == kEnc,
                     "a credential was stored in clear");
            QCOMPARE(inst.decipher(storeFolder, written), value.mid(kEnc.size()));
        } else {
            QCOMPARE(written, value);
        }
    }
    if (c.storeWrites.isEmpty())
        QCOMPARE(Installations::readFile(Installations::storeOf(storeFolder)), storeBefore);
    // A store that needs nothing is not even locked: its readers may not write its folder.
    QCOMPARE(inst.registro->holds, c.storeWrites.isEmpty() ? 0 : 1);

    // The rows left with an error are those whose credentials cannot be deciphered; the message
    // must point to the program that can save them again.
    if (raised) {
        QVERIFY2(raised->Description().contains(QStringLiteral("velmora-config")),
                 qPrintable(raised->Description()));
        // The prefix takes in both MySQLPassword and MySQLPuerto, so the message may quote neither
        // a password kept in clear nor the port.
        for (const Entry& entry : c.store)
            if (!entry.value.startsWith(kEnc) && entry.name.startsWith(QStringLiteral("MySQLP")))
                QVERIFY(!raised->Description().contains(entry.value));
        return;
    }

    QVERIFY(c.params);
    QCOMPARE(inst.bases->cRuta, c.params->ruta);
    QCOMPARE(inst.bases->cPuerto.typeId(), QMetaType::QString); // as the store returns it
    QCOMPARE(inst.bases->cPuerto.toString(), c.params->puerto);
    QCOMPARE(inst.bases->cUsuario, c.params->usuario);
    QCOMPARE(inst.bases->cPassword, c.params->password);
}

// Settings files in the encodings that other programs leave, at start-up: each is read as it is
// and never written, or, when it cannot be understood, start-up stops naming it.
void TstInicializar::settingsFilesAsTheyAre_data() {
    QTest::addColumn<QString>("iniForm");  // how the settings file is written
    QTest::addColumn<QByteArray>("store"); // empty: the full store
    QTest::addColumn<QString>("refused");  // "ini", "store", or empty: start-up succeeds

    // The section name is valid UTF-8 and the comment line is not; that one line must not stop the
    // whole file from being read.
    QTest::newRow("UTF-8 settings file with a Windows-1252 byte in a comment")
        << "stray" << QByteArray() << QString();
    QTest::newRow("UTF-16 settings file") << "utf16" << QByteArray() << QString();
    QTest::newRow("UTF-16 settings file without its mark")
        << "utf16 without mark" << QByteArray() << QStringLiteral("ini");
    // The length is given because the text would otherwise end at its NUL: 10 bytes of section
    // line, 12 of "MySQLServer=", 2 of "db" and the NUL make 25.
    QTest::newRow("store with NUL bytes")
        << "utf8" << QByteArray("[Orbalis]\nMySQLServer=db\0\n", 25) << QStringLiteral("store");
}

void TstInicializar::settingsFilesAsTheyAre() {
    QFETCH(QString, iniForm);
    QFETCH(QByteArray, store);
    QFETCH(QString, refused);
    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);

    const QString text = inst.expand(QStringLiteral("[Conexión]\r\nRuta de Orbalis={orbalis}\r\n"));
    QByteArray ini = text.toUtf8();
    // In UTF-8 the byte F3 opens a sequence of four bytes, and the "n" after it cannot continue
    // one.
    if (iniForm == QLatin1String("stray"))
        ini.prepend("; configuraci\xF3n\r\n");
    // Low byte first: "ó", U+00F3, gives F3 00. Both forms are written so, but only the exact
    // "utf16" starts with the mark FF FE.
    if (iniForm.startsWith(QLatin1String("utf16"))) {
        ini = iniForm == QLatin1String("utf16") ? QByteArray("\xFF\xFE") : QByteArray();
        for (const QChar c : text)
            ini.append(static_cast<char>(c.unicode() & 0xFF))
                .append(static_cast<char>(c.unicode() >> 8));
    }
    writeBytes(inst.iniPath(), ini);
    // A store given as bytes is written as it stands, NUL included; writeStore would build its own
    // text from entries.
    if (store.isEmpty())
        inst.writeStore(inst.orbalis(), kFullStore);
    else
        writeBytes(Installations::storeOf(inst.orbalis()), store);
    const QByteArray storeBefore = Installations::readFile(Installations::storeOf(inst.orbalis()));

    testing_support::ScriptedUserInterface ui;
    velmora::modComun comun(factory, ui, inst.programa());
    QString cArchivoIni = inst.iniPath();
    std::optional<kovra::ComError> raised;
    try {
        QVERIFY(comun.Inicializar(cArchivoIni));
    } catch (const kovra::ComError& error) {
        raised = error;
    }

    // Checked whether start-up succeeded or was refused: neither file may change, not even to be
    // converted to another encoding.
    QCOMPARE(Installations::readFile(inst.iniPath()), ini);
    QCOMPARE(Installations::readFile(Installations::storeOf(inst.orbalis())), storeBefore);
    QCOMPARE(inst.tkcm->writes, 0);
    QVERIFY(inst.registro->writes.isEmpty());
    if (refused.isEmpty()) {
        QVERIFY2(!raised, raised ? qPrintable(raised->Description()) : "");
        // The server comes from the store, and the store is found by the path in the settings
        // file, so this one value shows that both were read.
        QCOMPARE(inst.bases->cRuta, kFullParams.ruta);
        return;
    }
    QVERIFY(raised);
    QCOMPARE(raised->Number(), kovra::ErrorNumber::FileAccess);
    // The message must name the file at fault and not the other, which a user would inspect in
    // vain.
    const QString named =
        refused == QLatin1String("ini") ? inst.iniPath() : Installations::storeOf(inst.orbalis());
    QVERIFY2(raised->Description().contains(QStringLiteral("«%1»").arg(named)),
             qPrintable(raised->Description()));
}

// velmora-config saving a password while start-up fills in the missing entries: wherever its
// write falls, the password that it reported as saved stays in the store.
void TstInicializar::savedPasswordIsNeverOverwritten_data() {
    QTest::addColumn<int>("afterRead");  // the save starts after start-up's read number n of it
    QTest::addColumn<bool>("defaulted"); // start-up still wrote its default first
    // The save ends before start-up starts writing, so start-up must read the entry again, find it
    // there and write no default.
    QTest::newRow("saved just after start-up first read it") << 1 << false;
    // By the second read start-up keeps others from writing, so the save has to wait. The default
    // goes in first and the save replaces it.
    QTest::newRow("saved while start-up writes the defaults") << 2 << true;
}

void TstInicializar::savedPasswordIsNeverOverwritten() {
    QFETCH(int, afterRead);
    QFETCH(bool, defaulted);
    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    writeBytes(inst.iniPath(), inst.expand(kIniOrbalis).toUtf8());
    // The null value leaves the password out, which is what makes start-up want to write its
    // default.
    inst.writeStore(inst.orbalis(), fullStoreWith(QStringLiteral("MySQLPassword"), QString()));
    const QString store = Installations::storeOf(inst.orbalis());
    auto installation = std::make_shared<kovra::Installation>();
    installation->storePath = store;
    const QString saved = kovra::SodiumUtilerias(installation).Encripta(QStringLiteral("nueva"));

    // The save, as velmora-config makes it, on a clock that holds it, once it has to wait,
    // until start-up has ended.
    std::promise<void> startedOrWaiting;
    // tell may run on several sleeps and again at the end, and a promise raises an error when it
    // is set twice.
    std::once_flag told;
    const auto tell = [&] { std::call_once(told, [&] { startedOrWaiting.set_value(); }); };
    std::promise<void> startUpEnded;
    std::shared_future<void> ended = startUpEnded.get_future().share();
    testing_support::DrivenClock clock;
    // A first sleep means that the save found the store held. It lets start-up go on, then blocks
    // until start-up has ended; later sleeps return at once.
    clock.onSleep = [&](std::chrono::milliseconds) {
        tell();
        ended.wait();
    };
    std::thread save;
    std::optional<kovra::ComError> saveError;
    int reads = 0;
    // Runs on start-up's own thread, between the read and the return of its value.
    inst.registro->afterRead = [&](const QString& name) {
        // Reads of other names are not counted. With afterRead 2 the first password read returns
        // here, the second starts the save and a third would return again, so the thread starts
        // once at most.
        if (name != QLatin1String("MySQLPassword") || ++reads != afterRead)
            return;
        save = std::thread([&] {
            try {
                kovra::IniFile::Write(store, QStringLiteral("Orbalis"),
                                      QStringLiteral("MySQLPassword"), saved, {.clock = &clock});
            } catch (const kovra::ComError& error) {
                // An exception that left the thread's function would end the whole process. It is
                // kept here and looked at after join, so it needs no lock.
                saveError = error;
            }
            // For a save that never had to wait: without it start-up would stay blocked on the
            // line below.
            tell();
        });
        // Start-up stands still until the save is either finished or waiting, so each row has the
        // same order of events on every run.
        startedOrWaiting.get_future().wait();
    };

    testing_support::ScriptedUserInterface ui;
    velmora::modComun comun(factory, ui, inst.programa());
    QString cArchivoIni = inst.iniPath();
    std::optional<kovra::ComError> raised;
    try {
        comun.Inicializar(cArchivoIni);
    } catch (const kovra::ComError& error) {
        // Kept for later: leaving the function here would destroy a thread that is still running,
        // which ends the process.
        raised = error;
    }
    // Comes before any check and before join: the save may be waiting for it, and join would then
    // never return.
    startUpEnded.set_value();
    QVERIFY2(save.joinable(), "the save never started");
    save.join();

    QVERIFY2(!raised, raised ? qPrintable(raised->Description()) : "");
    QVERIFY2(!saveError, saveError ? qPrintable(saveError->Description()) : "");
    QCOMPARE(inst.registro->writes.size(), defaulted ? 1 : 0);
    // The very text that was saved, still enciphered, and not just a password that deciphers to
    // the same.
    QCOMPARE(
        kovra::IniFile::Read(store, QStringLiteral("Orbalis"), QStringLiteral("MySQLPassword")),
        saved);
}

// The eight objects go in creation order, whether start-up created all of them or stopped half
// way; emptying them again does nothing.
void TstInicializar::finalizarReleasesInCreationOrder_data() {
    QTest::addColumn<QString>("uncreatable");
    QTest::newRow("all eight") << QString();
    QTest::newRow("stopped at DeMonedas") << QString::fromLatin1(kovra::ProgId::DeMonedas);
}

void TstInicializar::finalizarReleasesInCreationOrder() {
    QFETCH(QString, uncreatable);
    Installations inst;
    writeBytes(inst.iniPath(), inst.expand(kIniOrbalis).toUtf8()); // no store there

    // Shared with the deleters, so the list lives as long as any object that may still log its
    // release.
    auto released = std::make_shared<QStringList>();
    kovra::ComponentFactory factory;
    // Each creator gives its object a deleter that logs the ProgID when the last reference goes,
    // so the list shows the order of real releases.
    for (const QString& progId : kProgIds)
        factory.Register(progId, [progId, released]() -> std::shared_ptr<kovra::ComObject> {
            // Generic, so that each object is deleted as the class it was created with.
            auto logRelease = [progId, released](auto* object) {
                *released << progId;
                delete object;
            };
            if (progId == QLatin1String(kovra::ProgId::libTKCM))
                return std::shared_ptr<kovra::TkcmLibrary>(new kovra::TkcmLibrary, logRelease);
            if (progId == QLatin1String(kovra::ProgId::BasesDD))
                return std::shared_ptr<testing_support::FakeBasesDD>(
                    new testing_support::FakeBasesDD, logRelease);
            auto installation = std::make_shared<kovra::Installation>();
            if (progId == QLatin1String(kovra::ProgId::DelRegistro))
                return std::shared_ptr<kovra::StoreRegistro>(new kovra::StoreRegistro(installation),
                                                             logRelease);
            if (progId == QLatin1String(kovra::ProgId::Utilerias))
                return std::shared_ptr<kovra::SodiumUtilerias>(
                    new kovra::SodiumUtilerias(installation), logRelease);
            if (progId == QLatin1String(kovra::ProgId::DeAyudaV7))
                return std::shared_ptr<kovra::DeAyudaV7>(new kovra::DeAyudaV7, logRelease);
            if (progId == QLatin1String(kovra::ProgId::DeArchivos))
                return std::shared_ptr<kovra::DeArchivos>(new kovra::DeArchivos, logRelease);
            if (progId == QLatin1String(kovra::ProgId::DeEquipo))
                return std::shared_ptr<kovra::DeEquipo>(new kovra::DeEquipo, logRelease);
            return std::shared_ptr<kovra::DeMonedas>(new kovra::DeMonedas, logRelease);
        });
    if (!uncreatable.isEmpty())
        factory.MakeUncreatable(uncreatable);

    testing_support::ScriptedUserInterface ui;
    velmora::modComun comun(factory, ui, inst.programa());
    QString cArchivoIni = inst.iniPath();
    try {
        // With no store at the path, start-up creates the eight objects and then returns False. A
        // row with an uncreatable class must not get past this call.
        QVERIFY(!comun.Inicializar(cArchivoIni));
        QVERIFY(uncreatable.isEmpty());
    } catch (const kovra::ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::CannotCreateObject);
    }
    // Objects created before a failure stay held until Finalizar; start-up does not let go of them
    // itself.
    QVERIFY(released->isEmpty());

    comun.Finalizar();
    // DeMonedas is the sixth of kProgIds, so that row expects the five before it to be released.
    const qsizetype created =
        uncreatable.isEmpty() ? kProgIds.size() : kProgIds.indexOf(uncreatable);
    QCOMPARE(*released, kProgIds.mid(0, created));
    // The references are empty by now, so the list must not grow.
    comun.Finalizar();
    QCOMPARE(released->size(), created);
}

// Runs the tests on a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TstInicializar)
#include "tst_inicializar.moc"
