#pragma once

// Stand-ins for the support library and the desktop, for tests that need to count calls or
// inject failures.

#include "base/ComponentFactory.h"
#include "base/Error.h"
#include "base/UserInterface.h"
#include "db/Database.h"
#include "support/SupportClasses.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace testing_support {

// Answers message boxes from a script and records everything asked of the desktop.
class ScriptedUserInterface : public kovra::UserInterface {
public:
    struct Message {
        QString prompt;
        int style;
        QString title;
        QString informative = {}; // of MsgBoxWithDetails
        QString details = {};
        QString action = {}; // of MsgBoxWithAction: its further button
    };

    int MsgBox(const QString& prompt, int style, const QString& title) override;
    // Recorded as MsgBox is, with the other two texts.
    int MsgBoxWithDetails(const QString& prompt, const QString& informative, const QString& details,
                          int style, const QString& title) override;
    // Recorded as MsgBoxWithDetails is, with the further button's text.
    int MsgBoxWithAction(const QString& prompt, const QString& informative, const QString& details,
                         int style, const QString& title, const QString& action) override;
    // Recorded; answers openResult.
    bool OpenDocument(const QString& path) override {
        opened.push_back(path);
        return openResult;
    }
    void Beep() override { ++beeps; }
    void DoEvents() override;
    void SetMousePointer(int pointer) override { pointers.push_back(pointer); }

    std::deque<int> answers; // consumed in order; when empty: Ok, or No for Yes/No questions
    std::vector<Message> messages;
    int beeps = 0;
    int doEvents = 0;
    std::vector<int> pointers;
    std::vector<QString> opened;
    bool openResult = true;
    std::function<void()> onDoEvents; // runs inside every DoEvents
    std::function<void()> onMsgBox;   // runs inside every MsgBox, before it answers

private:
    QString pendingInformative_;
    QString pendingDetails_;
    QString pendingAction_;
};

// A connection that records its statements and can be made to fail.
class FakeConnection : public kovra::Connection {
public:
    explicit FakeConnection(QString database = QString()) : database(std::move(database)) {}
    void Execute(const QString& statement) override;
    // Lets whileWaiting play the server's part first, then runs as the other does.
    void Execute(const QString& statement, kovra::ServerWait& wait) override;
    // What the test left in warnings for the last statement.
    std::vector<kovra::ServerMessage> Warnings(kovra::ServerWait& wait) override;
    // With drivable set, a statement started here goes out at once and runs, as Execute does,
    // at its caller's first turn; until then other statements may start on other connections.
    bool Drivable() const noexcept override { return drivable; }
    unsigned long SessionId() const noexcept override { return sessionId; }
    std::unique_ptr<kovra::PendingStatement> Start(const QString& statement,
                                                   bool keepRows) override;
    // onQuery's rows; without it, as a connection that returns none.
    kovra::RecordsetRef OpenRecordset(const QString& statement, kovra::ServerWait& wait) override;

    QString database;
    QStringList statements;
    bool drivable = false;
    unsigned long sessionId = 0; // the server's number, as SessionId gives it
    std::vector<kovra::ServerMessage> warnings;
    // Called with each statement before it is recorded; may throw.
    std::function<void(const FakeConnection&, const QString&)> onExecute;
    // Called for each statement that is waited for, with the wait, before onExecute; may throw.
    std::function<void(const QString&, kovra::ServerWait&)> whileWaiting;
    // Answers a query that returns rows; may throw.
    std::function<kovra::RecordsetRef(const QString&)> onQuery;
};

// A recordset over rows held in memory; RecordCount can be made to lie.
class FakeRecordset : public kovra::Recordset {
public:
    explicit FakeRecordset(std::vector<std::vector<QVariant>> rows, int reportedCount = -2);
    std::int32_t RecordCount() const override { return reportedCount_; }
    bool Eof() const override { return position_ >= rows_.size(); }
    kovra::Field Fields(std::int16_t index) const override;
    void MoveNext() override;

private:
    std::vector<std::vector<QVariant>> rows_;
    std::int32_t reportedCount_;
    std::size_t position_ = 0;
};

// Records every connection request and hands out FakeConnections.
class FakeBasesDD : public kovra::BasesDD {
public:
    void AbrirBdD(kovra::ConnectionRef& cn) override;
    void AbrirBdD(kovra::ConnectionRef& cn, QString& database) override;
    void AbrirTabla(kovra::RecordsetRef& rs, kovra::ConnectionRef& cn, const QString& source,
                    const QString& fields) override;
    // A request that comes back at its caller's first turn, made then as AbrirBdD makes one (and
    // recorded with them); null unless requestsWithoutWaiting.
    std::unique_ptr<kovra::PendingRequest> StartRequest(const QString& database) override;

    bool requestsWithoutWaiting = true;
    QStringList requests;     // the database of every AbrirBdD, empty for the one without
    std::vector<bool> waited; // for every AbrirBdD: whether it had a wait to wait through
    kovra::ServerWait* currentWait() const { return wait_; }
    std::vector<std::shared_ptr<FakeConnection>> connections;
    // Called before a connection is made for a database; may throw.
    std::function<void(const QString& database)> onAbrirBdD;
    // Called with each new connection, to script its statements.
    std::function<void(FakeConnection&)> onNewConnection;

    struct Query {
        QString source;
        QString fields;
    };
    std::vector<Query> queries;
    std::function<kovra::RecordsetRef(const QString& source)> recordsetFor;
};

// Records every percentage it is asked to draw.
class RecordingDeControles : public kovra::DeControles {
public:
    explicit RecordingDeControles(std::vector<int>* log) : log_(log) {}
    void BarraPorcentaje(kovra::PictureBox* picture, std::int16_t percent) override;

private:
    std::vector<int>* log_;
};

inline kovra::ComError DatabaseError(const QString& message, int code = 1064) {
    return kovra::ComError(kovra::ErrorNumber::Database, message, code);
}

} // namespace testing_support
