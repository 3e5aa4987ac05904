// The settings file: what reads back, which bytes a write leaves alone, and how a refused write
// is reported without harming the file that was there.
#include "FileFixture.h"
#include "settings/IniFile.h"

#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace files_tests;
using kovra::ErrorNumber::BadArgument;
using kovra::ErrorNumber::FileAccess;
namespace IniFile = kovra::IniFile;

namespace {

// Windows' "Unicode" INI: UTF-16 with its byte-order mark.
QByteArray utf16(const QString& text, bool littleEndian) {
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
    }
    return bytes;
}
QByteArray utf16le(const QString& text) {
    return utf16(text, true);
}
QByteArray utf16be(const QString& text) {
    return utf16(text, false);
}

} // namespace

class TstIniFile : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void read_data();
    void read();
    void readMissingFileIsEmpty();
    void write_data();
    void write();
    void writeReplacesTheFileWhole();
    void refusedWrite_data();
    void refusedWrite();
    void failureMidWriteKeepsTheOldFile();
    void unwritableValues_data();
    void unwritableValues();
    void notUnderstood_data();
    void notUnderstood();
    void keepsOwnerAndGroup();
    void refusesToTakeAnotherUsersFile();
    void waitsForAnotherWriter_data();
    void waitsForAnotherWriter();
    void staleLockIsRemoved_data();
    void staleLockIsRemoved();
    void links_data();
    void links();

private:
    QString path(const QString& name = QStringLiteral("Velmora.ini")) const {
        return dir_->filePath(name);
    }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TstIniFile::read_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString conexion = QStringLiteral("Conexión");
    const QString ruta = QStringLiteral("Ruta de Orbalis");
    QTest::newRow("UTF-8, LF") << QByteArray("[Conexión]\nRuta de Orbalis=/opt/orbalis\n")
                               << conexion << ruta << QStringLiteral("/opt/orbalis");
    QTest::newRow("UTF-8 with BOM, CRLF")
        << QByteArray("\xEF\xBB\xBF[Conexión]\r\nRuta de Orbalis=/opt/orbalis\r\n") << conexion
        << ruta << QStringLiteral("/opt/orbalis");
    QTest::newRow("Windows-1252")
        << QByteArray("[Conexi\xF3n]\r\nRuta de Orbalis=C:\\Archivos de programa\\Orbalis \x80\r\n")
        << conexion << ruta << QStringLiteral("C:\\Archivos de programa\\Orbalis €");
    QTest::newRow("section and key in another case, accents included")
        << QByteArray("[conexión]\nRUTA DE ORBALIS=/opt/a\n") << QStringLiteral("CONEXIÓN")
        << QStringLiteral("ruta de orbalis") << QStringLiteral("/opt/a");
    QTest::newRow("blanks around key, '=' and value")
        << QByteArray("[ Conexión ]  \n \tRuta de Orbalis  =  /opt/con espacio \t\n") << conexion
        << ruta << QStringLiteral("/opt/con espacio");
    QTest::newRow("value holding '=' and ';'")
        << QByteArray("[Orbalis]\nMySQLPassword=v1:QUJD=;x\n") << QStringLiteral("Orbalis")
        << QStringLiteral("MySQLPassword") << QStringLiteral("v1:QUJD=;x");
    QTest::newRow("empty value") << QByteArray("[Conexión]\nRuta de Orbalis=\n") << conexion << ruta
                                 << QString();
    QTest::newRow("last line without line ending")
        << QByteArray("[Conexión]\r\nRuta de Orbalis=/fin") << conexion << ruta
        << QStringLiteral("/fin");
    QTest::newRow("key only in another section")
        << QByteArray("[Otra]\nRuta de Orbalis=/no\n[Conexión]\nA=1\n") << conexion << ruta
        << QString();
    QTest::newRow("key before any section")
        << QByteArray("Ruta de Orbalis=/no\n[Conexión]\n") << conexion << ruta << QString();
    QTest::newRow("commented out")
        << QByteArray("[Conexión]\n;Ruta de Orbalis=/no\n#Ruta de Orbalis=/no\n") << conexion
        << ruta << QString();
    QTest::newRow("first of two keys wins, section given twice")
        << QByteArray("[A]\nk=1\n[B]\nj=2\n[a]\nj=3\nk=4\n") << QStringLiteral("a")
        << QStringLiteral("J") << QStringLiteral("3");
    QTest::newRow("empty file") << QByteArray() << conexion << ruta << QString();
    QTest::newRow("UTF-8 with a stray Windows-1252 byte in a comment")
        << QByteArray("; caf\xE9 con leche\n[Conexión]\nRuta de Orbalis=/opt/año\n") << conexion
        << ruta << QStringLiteral("/opt/año");
    QTest::newRow("a Windows-1252 line among UTF-8 ones is read as Windows-1252")
        << QByteArray("; año\n[Conexión]\nRuta de Orbalis=/opt/a\xF1o\n") << conexion << ruta
        << QStringLiteral("/opt/año");
    QTest::newRow("UTF-16 LE with BOM, CRLF")
        << utf16le(QStringLiteral("; Configuración\r\n[Conexión]\r\nRuta de Orbalis=/opt/€\r\n"))
        << conexion << ruta << QStringLiteral("/opt/€");
    QTest::newRow("UTF-16 BE with BOM, LF, a character beyond 16 bits")
        << utf16be(QStringLiteral("[Conexión]\nRuta de Orbalis=/opt/\U0001F600\n")) << conexion
        << ruta << QStringLiteral("/opt/\U0001F600");
}

void TstIniFile::read() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeBytes(path(), file);
    QCOMPARE(IniFile::Read(path(), section, key), expected);
}

void TstIniFile::readMissingFileIsEmpty() {
    QCOMPARE(IniFile::Read(path(), QStringLiteral("Conexión"), QStringLiteral("Ruta de Orbalis")),
             QString());
    QCOMPARE(IniFile::Read(dir_->filePath(QStringLiteral("no/such/folder/x.ini")),
                           QStringLiteral("A"), QStringLiteral("k")),
             QString());
    QVERIFY(entriesOf(dir_->path()).isEmpty());
}

void TstIniFile::write_data() {
    QTest::addColumn<QByteArray>("before"); // "<none>": no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QString conexion = QStringLiteral("Conexión");
    const QString ruta = QStringLiteral("Ruta de Orbalis");
    const QByteArray crlfFile("\xEF\xBB\xBF; ajustes de Velmora\r\n"
                              "\r\n"
                              "[Conexión]\r\n"
                              "Ruta de Orbalis  =  /viejo   \r\n"
                              "  # otro comentario\r\n"
                              "Otra=1\r\n"
                              "\r\n"
                              "[Extra]\r\n"
                              "Ruta de Orbalis=/no tocar\r\n");

    QTest::newRow("value replaced, everything else kept, spacing around '=' too")
        << crlfFile << conexion << ruta << QStringLiteral("/opt/nuevo")
        << QByteArray(crlfFile).replace("=  /viejo   \r\n", "=  /opt/nuevo\r\n");
    QTest::newRow("key matched in another case keeps its spelling")
        << QByteArray("[conexión]\nRUTA DE ORBALIS=/a\n") << conexion << ruta
        << QStringLiteral("/b") << QByteArray("[conexión]\nRUTA DE ORBALIS=/b\n");
    QTest::newRow("key added after the section's last entry, before trailing blanks/comments")
        << QByteArray("[Conexión]\nOtra=1\n\n; sobre Extra\n[Extra]\nx=2\n") << conexion << ruta
        << QStringLiteral("/r")
        << QByteArray("[Conexión]\nOtra=1\nRuta de Orbalis=/r\n\n; sobre Extra\n[Extra]\nx=2\n");
    QTest::newRow("key added to an empty section at the end without line ending, CRLF")
        << QByteArray("[A]\r\nk=1\r\n[Conexión]") << conexion << ruta << QStringLiteral("/r")
        << QByteArray("[A]\r\nk=1\r\n[Conexión]\r\nRuta de Orbalis=/r\r\n");
    QTest::newRow("section added at the end")
        << QByteArray("; solo un comentario\n[A]\nk=1") << conexion << ruta << QStringLiteral("/r")
        << QByteArray("; solo un comentario\n[A]\nk=1\n\n[Conexión]\nRuta de Orbalis=/r\n");
    QTest::newRow("file created") << QByteArray("<none>") << conexion << ruta
                                  << QStringLiteral("/opt/orbalis")
                                  << QByteArray("[Conexión]\nRuta de Orbalis=/opt/orbalis\n");
    QTest::newRow("Windows-1252 file keeps its bytes; the new value in Windows-1252")
        << QByteArray("; \xA1Ojo! \x80\r\n[Conexi\xF3n]\r\nRuta de Orbalis=C:\\Ra\xEDz\r\n")
        << conexion << ruta << QStringLiteral("/año € Š")
        << QByteArray("; \xA1Ojo! \x80\r\n[Conexi\xF3n]\r\nRuta de Orbalis=/a\xF1o \x80 \x8A\r\n");
    QTest::newRow("Windows-1252 store: Dirección untouched, key added in Windows-1252")
        << QByteArray("[Orbalis]\r\nDirecci\xF3n=Calle Ca\xF1"
                      "a 5\r\nservidor=db\r\n")
        << QStringLiteral("Orbalis") << QStringLiteral("Población") << QStringLiteral("Peñíscola")
        << QByteArray("[Orbalis]\r\nDirecci\xF3n=Calle Ca\xF1"
                      "a 5\r\nservidor=db\r\n"
                      "Poblaci\xF3n=Pe\xF1\xEDscola\r\n");
    QTest::newRow("Windows-1252: section added in Windows-1252")
        << QByteArray("; \xA1Ojo!\n[A]\nk=1\n") << conexion << ruta << QStringLiteral("/año")
        << QByteArray("; \xA1Ojo!\n[A]\nk=1\n\n[Conexi\xF3n]\nRuta de Orbalis=/a\xF1o\n");
    QTest::newRow("Windows-1252 key line keeps its key's bytes and spacing")
        << QByteArray("[Orbalis]\n  Direcci\xF3n \t=  Ca\xF1"
                      "a   \n")
        << QStringLiteral("Orbalis") << QStringLiteral("dirección") << QStringLiteral("Peña")
        << QByteArray("[Orbalis]\n  Direcci\xF3n \t=  Pe\xF1"
                      "a\n");
    QTest::newRow("UTF-8 with a stray Windows-1252 byte: the section is found, nothing appended")
        << QByteArray("; caf\xE9\n[Conexión]\nRuta de Orbalis=/viejo\n") << conexion << ruta
        << QStringLiteral("/nuevo ñ")
        << QByteArray("; caf\xE9\n[Conexión]\nRuta de Orbalis=/nuevo ñ\n");
    QTest::newRow("UTF-8 with BOM and a Windows-1252 line: the new line in UTF-8")
        << QByteArray("\xEF\xBB\xBF; caf\xE9\n[Conexión]\nOtra=1\n") << conexion << ruta
        << QStringLiteral("/€")
        << QByteArray("\xEF\xBB\xBF; caf\xE9\n[Conexión]\nOtra=1\nRuta de Orbalis=/€\n");
    QTest::newRow("ASCII file takes a value beyond ASCII in UTF-8")
        << QByteArray("[A]\nk=1\n") << QStringLiteral("A") << QStringLiteral("k")
        << QStringLiteral("año") << QByteArray("[A]\nk=año\n");
    QTest::newRow("mixed line endings: each line keeps its own, a new one takes the first")
        << QByteArray("[A]\nk=1\r\nj=2\n[B]\r\n") << QStringLiteral("A") << QStringLiteral("m")
        << QStringLiteral("3") << QByteArray("[A]\nk=1\r\nj=2\nm=3\n[B]\r\n");
    QTest::newRow("UTF-16 LE: value replaced, the file stays UTF-16 LE")
        << utf16le(QStringLiteral("; Configuración\r\n[Orbalis]\r\nMySQLServer=viejo\r\n"
                                  "Dirección=x\r\n"))
        << QStringLiteral("Orbalis") << QStringLiteral("MySQLServer") << QStringLiteral("nuevo ñ")
        << utf16le(QStringLiteral("; Configuración\r\n[Orbalis]\r\nMySQLServer=nuevo ñ\r\n"
                                  "Dirección=x\r\n"));
    QTest::newRow("UTF-16 BE: key added after a last line without line ending")
        << utf16be(QStringLiteral("[Orbalis]\r\nDirección=x")) << QStringLiteral("Orbalis")
        << QStringLiteral("MySQLPuerto") << QStringLiteral("3306")
        << utf16be(QStringLiteral("[Orbalis]\r\nDirección=x\r\nMySQLPuerto=3306\r\n"));
    QTest::newRow("UTF-16 LE: section added, a character beyond 16 bits")
        << utf16le(QStringLiteral("[Otra]\r\nk=1\r\n")) << conexion << ruta
        << QStringLiteral("/\U0001F600")
        << utf16le(QStringLiteral(
               "[Otra]\r\nk=1\r\n\r\n[Conexión]\r\nRuta de Orbalis=/\U0001F600\r\n"));
    QTest::newRow("empty value") << QByteArray("[Conexión]\nRuta de Orbalis=/a\n") << conexion
                                 << ruta << QString()
                                 << QByteArray("[Conexión]\nRuta de Orbalis=\n");
}

void TstIniFile::write() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    if (before != "<none>")
        writeBytes(path(), before);

    IniFile::Write(path(), section, key, value);

    QCOMPARE(readBytes(path()), after);
    QCOMPARE(IniFile::Read(path(), section, key), value);
    QCOMPARE(entriesOf(dir_->path()), QStringList{QStringLiteral("Velmora.ini")});
}

void TstIniFile::writeReplacesTheFileWhole() {
    // A reader that opened the file before the write still sees the old file whole: the new
    // content went to another file that took its name, not into the old one.
    const QByteArray old("[Conexión]\nRuta de Orbalis=/viejo\n");
    writeBytes(path(), old);
    QFile reader(path());
    QVERIFY(reader.open(QIODevice::ReadOnly));

    IniFile::Write(path(), QStringLiteral("Conexión"), QStringLiteral("Ruta de Orbalis"),
                   QStringLiteral("/nuevo"));

    QCOMPARE(reader.readAll(), old);
    QCOMPARE(readBytes(path()), QByteArray("[Conexión]\nRuta de Orbalis=/nuevo\n"));
}

void TstIniFile::refusedWrite_data() {
    QTest::addColumn<QString>("name");
    // Both refuse root too, which ignores permission bits.
    QTest::newRow("folder is a regular file") << QStringLiteral("archivo/Velmora.ini");
    QTest::newRow("the path is a folder") << QStringLiteral("carpeta");
}

void TstIniFile::refusedWrite() {
    QFETCH(QString, name);
    writeBytes(path(QStringLiteral("archivo")), "no es una carpeta");
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("carpeta")));
    const QString target = path(name);

    const kovra::ComError error = expectError([&] {
        IniFile::Write(target, QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"));
    });

    QCOMPARE(error.Number(), FileAccess);
    QVERIFY2(error.Description().contains(target), qPrintable(error.Description()));
    const QString reason = error.Description().section(QStringLiteral("»: "), 1);
    QVERIFY2(!reason.trimmed().isEmpty(), qPrintable(error.Description()));
    QCOMPARE(readBytes(path(QStringLiteral("archivo"))), QByteArray("no es una carpeta"));
}

void TstIniFile::failureMidWriteKeepsTheOldFile() {
    // A file size limit makes the write fail part way, for root as for anyone.
    const QByteArray old("[Conexión]\nRuta de Orbalis=/viejo\n; fin\n");
    writeBytes(path(), old);
    const QString big(64 * 1024, QLatin1Char('x'));

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<kovra::ComError> error;
    try {
        IniFile::Write(path(), QStringLiteral("Conexión"), QStringLiteral("Ruta de Orbalis"), big);
    } catch (const kovra::ComError& e) {
        error = e;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(error.has_value());
    QCOMPARE(error->Number(), FileAccess);
    QVERIFY2(error->Description().contains(path()), qPrintable(error->Description()));
    QVERIFY2(error->Description().contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
             qPrintable(error->Description()));
    QCOMPARE(readBytes(path()), old);
    QCOMPARE(entriesOf(dir_->path()), QStringList{QStringLiteral("Velmora.ini")});
}

void TstIniFile::unwritableValues_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QByteArray ascii("[A]\nk=1\n");
    const QByteArray cp1252("; Configuraci\xF3n\n[A]\nk=1\n");
    // Each would break out of its line and plant other entries in the file.
    QTest::newRow("line feed in value") << ascii << "A"
                                        << "k"
                                        << "v\n[A]\nMySQLPassword=x";
    QTest::newRow("carriage return in value") << ascii << "A"
                                              << "k"
                                              << "v\rw";
    QTest::newRow("'=' in key") << ascii << "A"
                                << "k=j"
                                << "v";
    QTest::newRow("']' in section") << ascii << "A]x"
                                    << "k"
                                    << "v";
    QTest::newRow("empty key") << ascii << "A"
                               << " "
                               << "v";
    // Nothing could read these back.
    QTest::newRow("NUL in value") << ascii << "A"
                                  << "k" << QStringLiteral("v%1w").arg(QChar(0));
    QTest::newRow("unpaired surrogate in value") << ascii << "A"
                                                 << "k" << QStringLiteral("v%1").arg(QChar(0xD800));
    QTest::newRow("unpaired surrogate in a UTF-16 file")
        << utf16le(QStringLiteral("[A]\r\nk=1\r\n")) << "A"
        << "k" << QStringLiteral("%1v").arg(QChar(0xDC00));
    // The file's encoding has no byte for them.
    QTest::newRow("Windows-1252 file, a character outside it") << cp1252 << "A"
                                                               << "k" << QStringLiteral("Győr");
    QTest::newRow("Windows-1252 file, a value whose bytes would read as UTF-8")
        << cp1252 << "A"
        << "k" << QStringLiteral("Ã±");
    QTest::newRow("Windows-1252 file, a new key outside it") << cp1252 << "A"
                                                             << "ключ" << QStringLiteral("v");
    QTest::newRow("Windows-1252 file, a new section outside it") << cp1252 << "Ω"
                                                                 << "k" << QStringLiteral("v");
}

void TstIniFile::unwritableValues() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    writeBytes(path(), file);

    const kovra::ComError error = expectError([&] { IniFile::Write(path(), section, key, value); });

    QCOMPARE(error.Number(), BadArgument);
    QVERIFY2(error.Description().contains(QStringLiteral("«%1»").arg(key)),
             qPrintable(error.Description()));
    QVERIFY2(value.size() < 2 || !error.Description().contains(value),
             qPrintable(error.Description()));
    QCOMPARE(readBytes(path()), file);
    QCOMPARE(entriesOf(dir_->path()), QStringList{QStringLiteral("Velmora.ini")});
}

// Neither read nor written: a guess could only append a second section or garble the file.
void TstIniFile::notUnderstood_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("UTF-16 LE without its mark")
        << utf16le(QStringLiteral("[Conexión]\r\nRuta de Orbalis=/a\r\n")).mid(2);
    QTest::newRow("a NUL byte in a UTF-8 file") << QByteArray("[Conexión]\nRuta\0=/a\n", 21);
    QTest::newRow("UTF-16 LE cut in the middle of a character")
        << utf16le(QStringLiteral("[Conexión]\r\nRuta de Orbalis=/a")).chopped(1);
    QTest::newRow("UTF-16 BE with an unpaired surrogate")
        << utf16be(QStringLiteral("[Conexión]\nRuta de Orbalis=/a%1\n").arg(QChar(0xD83D)));
    QTest::newRow("UTF-16 LE with a NUL character")
        << utf16le(QStringLiteral("[Conexión]\r\n%1\r\n").arg(QChar(0)));
}

void TstIniFile::notUnderstood() {
    QFETCH(QByteArray, file);
    writeBytes(path(), file);
    const QString section = QStringLiteral("Conexión");
    const QString key = QStringLiteral("Ruta de Orbalis");

    const kovra::ComError readError = expectError([&] { IniFile::Read(path(), section, key); });
    const kovra::ComError writeError =
        expectError([&] { IniFile::Write(path(), section, key, QStringLiteral("/b")); });

    for (const kovra::ComError& error : {readError, writeError}) {
        QCOMPARE(error.Number(), FileAccess);
        QVERIFY2(error.Description().contains(QStringLiteral("«%1»").arg(path())) &&
                     error.Description().contains(QStringLiteral("no puede entenderse")),
                 qPrintable(error.Description()));
    }
    QCOMPARE(readBytes(path()), file);
    QCOMPARE(entriesOf(dir_->path()), QStringList{QStringLiteral("Velmora.ini")});
}

void TstIniFile::keepsOwnerAndGroup() {
    REQUIRE_ROOT("only root can give a file to another user");
    const auto [uid, gid] = otherUser();
    writeBytes(path(), "[Orbalis]\nMySQLPuerto=3306\n");
    const QByteArray name = QFile::encodeName(path());
    QCOMPARE(::chown(name.constData(), uid, gid), 0);
    QCOMPARE(::chmod(name.constData(), 0640), 0);

    IniFile::Write(path(), QStringLiteral("Orbalis"), QStringLiteral("MySQLPuerto"),
                   QStringLiteral("3307"));

    struct stat st {};
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(st.st_uid, uid);
    QCOMPARE(st.st_gid, gid);
    QCOMPARE(static_cast<int>(st.st_mode & 07777), 0640);
    QCOMPARE(readBytes(path()), QByteArray("[Orbalis]\nMySQLPuerto=3307\n"));
}

// A writer that may change the file but not give it back to its owner leaves it alone.
void TstIniFile::refusesToTakeAnotherUsersFile() {
    REQUIRE_ROOT("to act as another user");
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const QString shared = dir_->filePath(QStringLiteral("compartida"));
    QVERIFY(QDir().mkdir(shared));
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QString file = shared + QStringLiteral("/Orbalis.ini");
    const QByteArray old("[Orbalis]\nMySQLPuerto=3306\n");
    writeBytes(file, old);
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0666), 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        int status = 3;
        if (::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
            try {
                IniFile::Write(file, QStringLiteral("Orbalis"), QStringLiteral("MySQLPuerto"),
                               QStringLiteral("3307"));
                status = 1;
            } catch (const kovra::ComError& error) {
                status = error.Number() == FileAccess &&
                                 error.Description().contains(QStringLiteral("dueño"))
                             ? 0
                             : 2;
            }
        }
        ::_exit(status);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(readBytes(file), old);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(entriesOf(shared), QStringList{QStringLiteral("Orbalis.ini")});
}

// Another writer's lock, held by this test: a write waits for it on a clock that the test
// drives, and after 5 s of that clock gives up without touching the file, naming the holder. The
// lock is the real file's, so a writer through a link waits for a writer of the file itself.
void TstIniFile::waitsForAnotherWriter_data() {
    QTest::addColumn<int>("releasedAtMs"); // -1: held for longer than a write waits
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("released within the wait") << 2000 << false;
    QTest::newRow("held longer than the wait") << -1 << false;
    QTest::newRow("the file held, written through a link to it") << 2000 << true;
    QTest::newRow("the file held, a link to it written for longer than the wait") << -1 << true;
}

void TstIniFile::waitsForAnotherWriter() {
    QFETCH(int, releasedAtMs);
    QFETCH(bool, throughLink);
    const QByteArray old("[Conexión]\nRuta de Orbalis=/viejo\n");
    writeBytes(path(), old);
    const QString written = throughLink ? path(QStringLiteral("enlace.ini")) : path();
    if (throughLink)
        QVERIFY(QFile::link(path(), written));
    auto other = std::make_unique<IniFile::Lock>(path());
    DrivenClock clock;
    clock.onSleep = [&](std::chrono::milliseconds now) {
        if (releasedAtMs >= 0 && now.count() >= releasedAtMs)
            other.reset();
    };

    std::optional<kovra::ComError> error;
    try {
        IniFile::Write(written, QStringLiteral("Conexión"), QStringLiteral("Ruta de Orbalis"),
                       QStringLiteral("/nuevo"), {.clock = &clock});
    } catch (const kovra::ComError& e) {
        error = e;
    }
    other.reset();

    if (releasedAtMs >= 0) {
        QVERIFY2(!error, error ? qPrintable(error->Description()) : "");
        QCOMPARE(readBytes(path()), QByteArray("[Conexión]\nRuta de Orbalis=/nuevo\n"));
        // It waited for the release, and not a poll longer.
        QVERIFY2(clock.Now().count() >= releasedAtMs && clock.Now().count() < releasedAtMs + 100,
                 qPrintable(QString::number(clock.Now().count())));
    } else {
        QVERIFY(error);
        QCOMPARE(error->Number(), FileAccess);
        const QString& message = error->Description();
        QVERIFY2(message.contains(written) && message.contains(QStringLiteral("5 segundos")) &&
                     message.contains(QStringLiteral("No se ha escrito nada")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("(proceso %1)").arg(::getpid())) &&
                     message.contains(
                         QStringLiteral("usuario «%1»")
                             .arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))),
                 qPrintable(message));
        QCOMPARE(clock.Now().count(), IniFile::kLockWaitSeconds * 1000);
        QCOMPARE(readBytes(path()), old);
    }
    QStringList files{QStringLiteral("Velmora.ini")};
    if (throughLink)
        files.append(QStringLiteral("enlace.ini"));
    QCOMPARE(entriesOf(dir_->path()), files);
    QVERIFY(!throughLink || QFileInfo(written).isSymLink());
}

// A lock whose writer ended without removing it (a crash, a kill) holds no one up, whoever made
// it: the next writer removes it and writes at once.
void TstIniFile::staleLockIsRemoved_data() {
    QTest::addColumn<QString>("leftBy"); // "Velmora", or "QLockFile": an earlier version's lock
    QTest::addColumn<bool>("rootsLock"); // left by root, found by another user
    QTest::addColumn<int>("lockMode");   // chmod'ed afterwards; -1: as made
    QTest::newRow("left by an ended writer") << "Velmora" << false << -1;
    QTest::newRow("left by an earlier version") << "QLockFile" << false << -1;
    QTest::newRow("root's, found by another user") << "Velmora" << true << -1;
    QTest::newRow("root's, unreadable, found by another user") << "Velmora" << true << 0600;
    QTest::newRow("root's from an earlier version, found by another user")
        << "QLockFile" << true << -1;
}

void TstIniFile::staleLockIsRemoved() {
    QFETCH(QString, leftBy);
    QFETCH(bool, rootsLock);
    QFETCH(int, lockMode);
    if (rootsLock)
        REQUIRE_ROOT("to leave a lock of root's for another user");
    // The other user's own folder, where root's run crashed.
    const QString folder = dir_->filePath(QStringLiteral("carpeta"));
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + QStringLiteral("/Orbalis.ini");
    writeBytes(file, "[Orbalis]\nMySQLPuerto=3306\n");
    if (rootsLock) {
        const auto [uid, gid] = otherUser();
        QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
        for (const QString& path : {folder, file})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
    }

    // A writer that ends while it holds the lock.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (leftBy == QLatin1String("QLockFile"))
            (new QLockFile(file + QStringLiteral(".lock")))->tryLock(0);
        else
            new IniFile::Lock(file);
        ::_exit(0);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    const QString lock = file + QStringLiteral(".lock");
    QVERIFY(QFile::exists(lock));
    if (lockMode >= 0)
        QCOMPARE(::chmod(QFile::encodeName(lock).constData(), lockMode), 0);

    // The number of waits; -1 when the write was refused.
    const auto write = [&] {
        DrivenClock clock;
        try {
            IniFile::Write(file, QStringLiteral("Orbalis"), QStringLiteral("MySQLPuerto"),
                           QStringLiteral("3307"), {.clock = &clock});
        } catch (const kovra::ComError& error) {
            qWarning("%s", qPrintable(error.Description()));
            return -1;
        }
        return clock.sleeps;
    };
    QCOMPARE(rootsLock ? asOtherUser(write) : write(), 0);
    QCOMPARE(readBytes(file), QByteArray("[Orbalis]\nMySQLPuerto=3307\n"));
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("Orbalis.ini")});
}

// The main application's store through a link, which a user may plant in their folder for a
// write that root or another user makes; settings files of this program follow links.
void TstIniFile::links_data() {
    QTest::addColumn<QString>("writer");  // "root", or "user": the folder's owner
    QTest::addColumn<QString>("target");  // "root's" file, or the "user's" own
    QTest::addColumn<bool>("storeRules"); // LinkRule::OwnersFileOnly
    QTest::addColumn<bool>("written");
    QTest::newRow("store, root writing, a link to a root-only file") << "root"
                                                                     << "root's" << true << false;
    QTest::newRow("store, root writing, a link to the user's own file")
        << "root"
        << "user's" << true << false;
    QTest::newRow("store, the user writing, a link to a file of another owner")
        << "user"
        << "root's" << true << false;
    QTest::newRow("store, the user writing, a link to their own file") << "user"
                                                                       << "user's" << true << true;
    QTest::newRow("settings file, root writing, a link to a root-only file")
        << "root"
        << "root's" << false << true;
}

void TstIniFile::links() {
    QFETCH(QString, writer);
    QFETCH(QString, target);
    QFETCH(bool, storeRules);
    QFETCH(bool, written);
    REQUIRE_ROOT("to give the folder and the files to another user");
    const auto [uid, gid] = otherUser();
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    const QString folder = dir_->filePath(QStringLiteral("usuario"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), uid, gid), 0);
    // The user's own file in a folder of theirs; root's beside root's other files.
    const QString realFolder = dir_->filePath(QStringLiteral("propia"));
    QVERIFY(QDir().mkdir(realFolder));
    QCOMPARE(::chown(QFile::encodeName(realFolder).constData(), uid, gid), 0);
    const QString real = target == QLatin1String("root's") ? dir_->filePath(QStringLiteral("real"))
                                                           : realFolder + QStringLiteral("/real");
    const QByteArray old("# de otro\n[Orbalis]\nMySQLPuerto=1\n");
    writeBytes(real, old);
    if (target == QLatin1String("user's"))
        QCOMPARE(::chown(QFile::encodeName(real).constData(), uid, gid), 0);
    const QString link = folder + QStringLiteral("/Orbalis.ini");
    QVERIFY(QFile::link(real, link));
    QCOMPARE(::lchown(QFile::encodeName(link).constData(), uid, gid), 0);

    const QStringList besideReal = entriesOf(QFileInfo(real).path());
    const auto write = [&] {
        IniFile::Write(
            link, QStringLiteral("Orbalis"), QStringLiteral("MySQLPuerto"), QStringLiteral("2"),
            {.links = storeRules ? kovra::LinkRule::OwnersFileOnly : kovra::LinkRule::Follow});
        return 0;
    };
    if (writer == QLatin1String("user")) {
        QCOMPARE(asOtherUser(write), written ? 0 : 121);
    } else if (written) {
        write();
    } else {
        const kovra::ComError error = expectError(write);
        QCOMPARE(error.Number(), FileAccess);
        QVERIFY2(error.Description().contains(link) &&
                     error.Description().contains(QStringLiteral("enlace")) &&
                     error.Description().contains(QStringLiteral("No se ha escrito nada")),
                 qPrintable(error.Description()));
    }

    QCOMPARE(readBytes(real), written ? QByteArray(old).replace("=1", "=2") : old);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("Orbalis.ini")});
    QCOMPARE(entriesOf(QFileInfo(real).path()), besideReal);
}

QTEST_GUILESS_MAIN(TstIniFile)
#include "tst_inifile.moc"
