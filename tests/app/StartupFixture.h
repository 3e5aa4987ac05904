#pragma once

// Real folders for start-up: the program's folder with its settings file, and a main
// application's folder with its store; a factory over the real settings file, store and cipher,
// with a FakeBasesDD, wrapped so that tests can count and record what start-up does.

#include "Standins.h"
#include "TestFiles.h"
#include "base/ComponentFactory.h"
#include "security/SodiumUtilerias.h"
#include "settings/Installation.h"
#include "support/StoreRegistro.h"
#include "support/SupportClasses.h"
#include "widgets/TkcmLibrary.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace startup_tests {

using testing_support::writeBytes;

// One entry of a store. A value starting with "enc:" stands for the rest enciphered with the
// installation's key, "otherkey:" for the rest enciphered with another installation's key.
struct Entry {
    QString name;
    QString value;
};

inline const QString kEnc = QStringLiteral("enc:");
inline const QString kOtherKey = QStringLiteral("otherkey:");

// The settings file's library, counting the calls; silentWrites makes EscribeIni do nothing and
// succeed, as a file system that drops a write would.
class CountingTkcm final : public kovra::libTKCM {
public:
    QString LeeIni(const QString& section, const QString& key, QString& file) override {
        ++reads;
        return real.LeeIni(section, key, file);
    }
    void EscribeIni(const QString& section, const QString& key, const QString& value,
                    QString& file) override {
        ++writes;
        if (!silentWrites)
            real.EscribeIni(section, key, value, file);
    }
    double tkVal(const QString& value) override { return real.tkVal(value); }
    void Enter(std::int16_t& keyCode) override { real.Enter(keyCode); }

    kovra::TkcmLibrary real;
    int reads = 0;
    int writes = 0;
    bool silentWrites = false;
};

// The real store, recording every write as "name=value" and counting the holds; afterRead, when
// set, runs after each read, before its value is returned.
class RecordingRegistro final : public kovra::DelRegistro {
public:
    explicit RecordingRegistro(std::shared_ptr<kovra::Installation> installation)
        : real(std::move(installation)) {}
    QString BuscarRegistroV7W(QString& path) override { return real.BuscarRegistroV7W(path); }
    QString DatosV7W(const QString& name) override {
        QString value = real.DatosV7W(name);
        if (afterRead)
            afterRead(name);
        return value;
    }
    void GuardaDatosV7W(const QString& name, const QString& value) override {
        writes << name + QLatin1Char('=') + value;
        real.GuardaDatosV7W(name, value);
    }
    std::unique_ptr<Hold> HoldWrites() override {
        ++holds;
        return real.HoldWrites();
    }

    kovra::StoreRegistro real;
    QStringList writes;
    int holds = 0;
    std::function<void(const QString&)> afterRead;
};

inline const QStringList kProgIds = {
    QString::fromLatin1(kovra::ProgId::libTKCM),     QString::fromLatin1(kovra::ProgId::BasesDD),
    QString::fromLatin1(kovra::ProgId::DeAyudaV7),   QString::fromLatin1(kovra::ProgId::DeArchivos),
    QString::fromLatin1(kovra::ProgId::DeEquipo),    QString::fromLatin1(kovra::ProgId::DeMonedas),
    QString::fromLatin1(kovra::ProgId::DelRegistro), QString::fromLatin1(kovra::ProgId::Utilerias)};

class Installations {
public:
    Installations() {
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(programa()));
        QVERIFY(QDir().mkpath(orbalis()));
    }

    QString programa() const { return tmp.filePath(QStringLiteral("programa con ñ")); }
    QString orbalis() const { return tmp.filePath(QStringLiteral("Orbalis 7")); }
    QString iniPath() const { return programa() + QStringLiteral("/Velmora.ini"); }
    static QString storeOf(const QString& folder) {
        return folder + QStringLiteral("/Orbalis.ini");
    }

    // {programa} and {orbalis} stand for the two folders.
    QString expand(QString text) const {
        return text.replace(QStringLiteral("{programa}"), programa())
            .replace(QStringLiteral("{orbalis}"), orbalis());
    }

    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates the store of folder with the entries, enciphering "enc:" values under the key that
    // the installation will use.
    void writeStore(const QString& folder, const std::vector<Entry>& entries) {
        const QString store = storeOf(folder);
        writeBytes(store, "[Orbalis]\n");
        auto installation = std::make_shared<kovra::Installation>();
        installation->storePath = store;
        kovra::SodiumUtilerias cipher(installation);
        const QString otherFolder = tmp.filePath(QStringLiteral("otra instalación"));
        QVERIFY(QDir().mkpath(otherFolder));
        auto other = std::make_shared<kovra::Installation>();
        other->storePath = storeOf(otherFolder);
        writeBytes(other->storePath, "[Orbalis]\n");
        kovra::SodiumUtilerias otherCipher(other);
        QByteArray text = "[Orbalis]\n";
        for (const Entry& entry : entries) {
            QString value = entry.value;
            if (value.startsWith(kEnc))
                value = cipher.Encripta(value.mid(kEnc.size()));
            else if (value.startsWith(kOtherKey))
                value = otherCipher.Encripta(value.mid(kOtherKey.size()));
            text += (entry.name + QLatin1Char('=') + value).toUtf8() + '\n';
        }
        writeBytes(store, text);
    }

    // What the installation's cipher makes of a stored value: the value itself for "enc:" rows
    // is compared after deciphering.
    QString decipher(const QString& folder, const QString& value) const {
        auto installation = std::make_shared<kovra::Installation>();
        installation->storePath = storeOf(folder);
        return kovra::SodiumUtilerias(installation).DesEncripta(value);
    }

    // The factory that start-up uses: stand-ins where a test counts or records, the real classes
    // elsewhere. Every creation is logged by ProgID.
    void registerAll(kovra::ComponentFactory& factory) {
        auto installation = std::make_shared<kovra::Installation>();
        auto logged = [this](const char* progId, kovra::ComponentFactory::Creator make) {
            return [this, progId, make] {
                created << QString::fromLatin1(progId);
                return make();
            };
        };
        factory.Register(QString::fromLatin1(kovra::ProgId::libTKCM),
                         logged(kovra::ProgId::libTKCM, [this] { return tkcm; }));
        factory.Register(QString::fromLatin1(kovra::ProgId::BasesDD),
                         logged(kovra::ProgId::BasesDD, [this] { return bases; }));
        factory.Register(
            QString::fromLatin1(kovra::ProgId::DeAyudaV7),
            logged(kovra::ProgId::DeAyudaV7, [] { return std::make_shared<kovra::DeAyudaV7>(); }));
        factory.Register(QString::fromLatin1(kovra::ProgId::DeArchivos),
                         logged(kovra::ProgId::DeArchivos,
                                [] { return std::make_shared<kovra::DeArchivos>(); }));
        factory.Register(
            QString::fromLatin1(kovra::ProgId::DeEquipo),
            logged(kovra::ProgId::DeEquipo, [] { return std::make_shared<kovra::DeEquipo>(); }));
        factory.Register(
            QString::fromLatin1(kovra::ProgId::DeMonedas),
            logged(kovra::ProgId::DeMonedas, [] { return std::make_shared<kovra::DeMonedas>(); }));
        registro = std::make_shared<RecordingRegistro>(installation);
        factory.Register(QString::fromLatin1(kovra::ProgId::DelRegistro),
                         logged(kovra::ProgId::DelRegistro, [this] { return registro; }));
        factory.Register(QString::fromLatin1(kovra::ProgId::Utilerias),
                         logged(kovra::ProgId::Utilerias, [installation] {
                             return std::make_shared<kovra::SodiumUtilerias>(installation);
                         }));
    }

    QTemporaryDir tmp;
    std::shared_ptr<CountingTkcm> tkcm = std::make_shared<CountingTkcm>();
    std::shared_ptr<testing_support::FakeBasesDD> bases =
        std::make_shared<testing_support::FakeBasesDD>();
    std::shared_ptr<RecordingRegistro> registro;
    QStringList created;
};

} // namespace startup_tests
