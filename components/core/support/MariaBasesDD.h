#pragma once

#include "db/MariaDb.h"
#include "support/SupportClasses.h"

namespace kovra {

// "kovra.BasesDD" against a MariaDB or MySQL server over TCP.
class MariaBasesDD final : public BasesDD {
public:
    // An unreachable server fails this fast; there is no read timeout, since one engine change
    // may run for hours.
    static constexpr unsigned kConnectTimeoutSeconds = 5;
    // A table held open by another session is refused after this long instead of freezing the
    // window and queueing the server's other clients behind the metadata lock.
    static constexpr unsigned kLockWaitSeconds = 30;

    // Of every connection this object opens.
    KeepAlive keepAlive;

    void AbrirBdD(ConnectionRef& cn) override;
    void AbrirBdD(ConnectionRef& cn, QString& database) override;
    // The listing only reads, so a connection that the server dropped while it sat idle (errors
    // 2006 and 2013, or 2026 over TLS: wait_timeout, a restart, KILL) is reopened once and the
    // query sent again.
    void AbrirTabla(RecordsetRef& rs, ConnectionRef& cn, const QString& source,
                    const QString& fields) override;

    std::unique_ptr<PendingRequest> StartRequest(const QString& database) override;
    bool ReadsServerCatalogue() const override { return true; }

    // The port that cPuerto holds, by the store's port rule (StoreEntries::ConnectionPort).
    // Raises BadArgument naming the value otherwise.
    static unsigned PortFrom(const QVariant& value);

private:
    void open(ConnectionRef& cn, const QString& database);
    ConnectionParameters parametersFor(const QString& database);
};

} // namespace kovra
