// The settings file: what reads back, which bytes a write leaves alone, and how a refused write
// is reported without harming the file that was there.
#include "FileFixture.h"
#include "IniFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/resource.h>

using namespace files_tests;
using kovra::ErrorNumber::BadArgument;
using kovra::ErrorNumber::FileAccess;
namespace IniFile = kovra::IniFile;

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
    QTest::newRow("Windows-1252 file comes back as UTF-8 with the same text")
        << QByteArray("; \xA1Ojo! \x80\r\n[Conexi\xF3n]\r\nRuta de Orbalis=C:\\Ra\xEDz\r\n")
        << conexion << ruta << QStringLiteral("/año")
        << QByteArray("; ¡Ojo! €\r\n[Conexión]\r\nRuta de Orbalis=/año\r\n");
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
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Each would break out of its line and plant other entries in the file.
    QTest::newRow("line feed in value") << "A"
                                        << "k"
                                        << "v\n[A]\nMySQLPassword=x";
    QTest::newRow("carriage return in value") << "A"
                                              << "k"
                                              << "v\rw";
    QTest::newRow("'=' in key") << "A"
                                << "k=j"
                                << "v";
    QTest::newRow("']' in section") << "A]x"
                                    << "k"
                                    << "v";
    QTest::newRow("empty key") << "A"
                               << " "
                               << "v";
}

void TstIniFile::unwritableValues() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QByteArray old("[A]\nk=1\n");
    writeBytes(path(), old);

    const kovra::ComError error = expectError([&] { IniFile::Write(path(), section, key, value); });

    QCOMPARE(error.Number(), BadArgument);
    QCOMPARE(readBytes(path()), old);
}

QTEST_GUILESS_MAIN(TstIniFile)
#include "tst_inifile.moc"
