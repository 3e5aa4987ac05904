#pragma once

// The members of the support library's classes, as their callers use them. Each class is created
// by its ProgID (ComponentFactory.h); the real implementations are registered by
// RegisterSupportLibrary, tests register stand-ins.

#include "base/ComObject.h"
#include "db/ConnectionSecurity.h"
#include "db/Database.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <utility>

namespace kovra {

class PictureBox;

// "kovra.libTKCM": the settings file and small helpers.
class libTKCM : public ComObject {
public:
    // The stored text; empty when the file, the section or the key is absent.
    virtual QString LeeIni(const QString& section, const QString& key, QString& file) = 0;
    // Stores the value for the next LeeIni; raises FileAccess when the file cannot be written.
    virtual void EscribeIni(const QString& section, const QString& key, const QString& value,
                            QString& file) = 0;
    // The number at the start of the text, as Basic's Val reads it; 0 when there is none.
    virtual double tkVal(const QString& value) = 0;
    // The Enter key (13) moves the focus on as Tab does and becomes 0; other codes pass unchanged.
    virtual void Enter(std::int16_t& keyCode) = 0;
};

// "kovra.BasesDD": the connection parameters, and connections and recordsets opened with them.
class BasesDD : public ComObject {
public:
    QString cRuta;    // server host; empty means localhost
    QVariant cPuerto; // the 16-bit default, or the text loaded from the store
    QString cUsuario;
    QString cPassword; // in clear
    // What the program's settings file asks of the connections' TLS; by default TLS when offered.
    ConnectionSecurity security;
    // When set, a client option file that gives the server and the account instead of the four
    // entries above, read by the client library at each connect: [client], then optionGroup.
    QString optionFile;
    QString optionGroup;

    // Leaves in cn a new open connection (the one it held is closed), with no default database.
    virtual void AbrirBdD(ConnectionRef& cn) = 0;
    // The same, with database as the connection's default database.
    virtual void AbrirBdD(ConnectionRef& cn, QString& database) = 0;
    // Runs "SELECT fields FROM source" on cn (opening cn first when it is empty) and leaves in rs
    // the whole result, on its first row.
    virtual void AbrirTabla(RecordsetRef& rs, ConnectionRef& cn, const QString& source,
                            const QString& fields) = 0;

    // A new connection to database, as AbrirBdD(cn, database) would leave in cn, requested for a
    // caller that drives it from its own loop; the new session's settings are then made through
    // the wait given with SetWait. Null where the layer cannot: the caller asks with AbrirBdD.
    virtual std::unique_ptr<PendingRequest> StartRequest(const QString& database) {
        static_cast<void>(database);
        return nullptr;
    }

    // Whether the sessions this object opens reach a real server, whose catalogue tells what it
    // will make of each table; a stand-in's do not.
    virtual bool ReadsServerCatalogue() const { return false; }

    // While set, AbrirBdD waits through it for the server instead of blocking its caller; the
    // caller clears it (nullptr) before wait goes.
    void SetWait(ServerWait* wait) noexcept { wait_ = wait; }

    // New sessions ask the server for none of its own progress reports, which a statement of a
    // millisecond brings at once and which are then a good part of its cost; the caller clears it
    // when it no longer wants that.
    void SetWithoutReports(bool without) noexcept { withoutReports_ = without; }

protected:
    ServerWait* wait_ = nullptr;
    bool withoutReports_ = false;
};

// "kovra.DelRegistro": the main application's settings store.
class DelRegistro : public ComObject {
public:
    // The store's full path when path holds an installation, else the empty text. From then on
    // DatosV7W and GuardaDatosV7W work on that store.
    virtual QString BuscarRegistroV7W(QString& path) = 0;
    // The entry; empty when absent.
    virtual QString DatosV7W(const QString& name) = 0;
    // Stores the entry; raises FileAccess when the store cannot be written.
    virtual void GuardaDatosV7W(const QString& name, const QString& value) = 0;

    // Keeps every other writer out of the store until the result goes, so that a test of an
    // entry and the write that it decides are one step; DatosV7W and GuardaDatosV7W of this
    // object work meanwhile. Raises as GuardaDatosV7W does when the store cannot be locked.
    class Hold {
    public:
        virtual ~Hold() = default;
    };
    virtual std::unique_ptr<Hold> HoldWrites() = 0;
};

// "kovra.Utilerias": the credentials' cipher, keyed per installation.
class Utilerias : public ComObject {
public:
    virtual QString Encripta(const QString& text) = 0;
    // Raises CannotDecipher for anything that Encripta under this installation's key did not make.
    virtual QString DesEncripta(const QString& text) = 0;
};

// "kovra.DeControles": drawing helpers.
class DeControles : public ComObject {
public:
    // Draws in the picture box a bar filled to percent (clamped to 0..100), painted before it
    // returns.
    virtual void BarraPorcentaje(PictureBox* picture, std::int16_t percent) = 0;
};

// Created and released at start-up; nothing calls them.
class DeAyudaV7 : public ComObject {};
class DeArchivos : public ComObject {};
class DeEquipo : public ComObject {};
class DeMonedas : public ComObject {};

} // namespace kovra
