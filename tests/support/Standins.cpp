#include "Standins.h"

#include <exception>
#include <utility>

namespace testing_support {

int ScriptedUserInterface::MsgBoxWithDetails(const QString& prompt, const QString& informative,
                                             const QString& details, int style,
                                             const QString& title) {
    pendingInformative_ = informative;
    pendingDetails_ = details;
    return MsgBox(prompt, style, title);
}

int ScriptedUserInterface::MsgBoxWithAction(const QString& prompt, const QString& informative,
                                            const QString& details, int style, const QString& title,
                                            const QString& action) {
    pendingAction_ = action;
    return MsgBoxWithDetails(prompt, informative, details, style, title);
}

int ScriptedUserInterface::MsgBox(const QString& prompt, int style, const QString& title) {
    messages.push_back({prompt, style, title, std::exchange(pendingInformative_, QString()),
                        std::exchange(pendingDetails_, QString()),
                        std::exchange(pendingAction_, QString())});
    if (onMsgBox)
        onMsgBox();
    if (!answers.empty()) {
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return (style & kovra::MsgBoxStyle::ButtonsMask) == kovra::MsgBoxStyle::YesNo
               ? kovra::MsgBoxResult::No
               : kovra::MsgBoxResult::Ok;
}

void ScriptedUserInterface::DoEvents() {
    ++doEvents;
    if (onDoEvents)
        onDoEvents();
}

void FakeConnection::Execute(const QString& statement) {
    if (onExecute)
        onExecute(*this, statement);
    statements.push_back(statement);
}

void FakeConnection::Execute(const QString& statement, kovra::ServerWait& wait) {
    if (whileWaiting)
        whileWaiting(statement, wait);
    Execute(statement);
}

kovra::RecordsetRef FakeConnection::OpenRecordset(const QString& statement,
                                                  kovra::ServerWait& wait) {
    if (!onQuery)
        return Connection::OpenRecordset(statement, wait);
    return onQuery(statement);
}

std::vector<kovra::ServerMessage> FakeConnection::Warnings(kovra::ServerWait&) {
    return warnings;
}

namespace {

class FakeStatement final : public kovra::PendingStatement {
public:
    FakeStatement(FakeConnection& connection, QString statement, bool keepRows)
        : connection_(connection), statement_(std::move(statement)), keepRows_(keepRows) {}
    bool Done() const noexcept override { return done_; }
    // No socket: the caller's loop hands it its turn at once.
    kovra::ServerWait::WatchedSocket Watched() const noexcept override {
        return {-1, kovra::ServerWait::Readable, 0};
    }
    int TimeoutMs() const noexcept override { return -1; }
    void Resume(int) override { run(); }
    bool Complete(int) override {
        run();
        return true;
    }
    kovra::RecordsetRef Finish() override {
        if (failure_)
            std::rethrow_exception(failure_);
        return rows_;
    }

private:
    void run() {
        if (done_)
            return;
        done_ = true;
        try {
            // A query answers as a waited one would.
            if (!keepRows_)
                connection_.Execute(statement_);
            else if (connection_.onQuery)
                rows_ = connection_.onQuery(statement_);
            else
                throw kovra::ComError(kovra::ErrorNumber::Database,
                                      QStringLiteral("la conexión no devuelve filas"));
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    FakeConnection& connection_;
    QString statement_;
    bool keepRows_;
    kovra::RecordsetRef rows_;
    bool done_ = false;
    std::exception_ptr failure_;
};

} // namespace

std::unique_ptr<kovra::PendingStatement> FakeConnection::Start(const QString& statement,
                                                               bool keepRows) {
    if (!drivable)
        return Connection::Start(statement, keepRows);
    return std::make_unique<FakeStatement>(*this, statement, keepRows);
}

FakeRecordset::FakeRecordset(std::vector<std::vector<QVariant>> rows, int reportedCount)
    : rows_(std::move(rows)),
      reportedCount_(reportedCount == -2 ? static_cast<std::int32_t>(rows_.size())
                                         : reportedCount) {}

kovra::Field FakeRecordset::Fields(std::int16_t index) const {
    if (Eof() || index < 0 || static_cast<std::size_t>(index) >= rows_[position_].size())
        throw kovra::ComError(kovra::ErrorNumber::BadArgument, QStringLiteral("Campo inexistente"));
    return kovra::Field{rows_[position_][index]};
}

void FakeRecordset::MoveNext() {
    if (Eof())
        throw kovra::ComError(kovra::ErrorNumber::Database, QStringLiteral("Fin del recordset"));
    ++position_;
}

void FakeBasesDD::AbrirBdD(kovra::ConnectionRef& cn) {
    QString none;
    AbrirBdD(cn, none);
}

void FakeBasesDD::AbrirBdD(kovra::ConnectionRef& cn, QString& database) {
    requests.push_back(database);
    waited.push_back(wait_ != nullptr);
    if (onAbrirBdD)
        onAbrirBdD(database);
    auto connection = std::make_shared<FakeConnection>(database);
    if (onNewConnection)
        onNewConnection(*connection);
    connections.push_back(connection);
    cn = connection;
}

namespace {

class FakeRequest final : public kovra::PendingRequest {
public:
    FakeRequest(FakeBasesDD& bases, QString database)
        : bases_(bases), database_(std::move(database)) {}
    bool Done() const override { return done_; }
    kovra::ServerWait::WatchedSocket Watched() const override {
        return {-1, kovra::ServerWait::Readable, 0};
    }
    int TimeoutMs() const override { return -1; }
    void Resume(int) override { done_ = true; }
    kovra::ConnectionRef Finish() override {
        kovra::ConnectionRef cn;
        bases_.AbrirBdD(cn, database_);
        return cn;
    }

private:
    FakeBasesDD& bases_;
    QString database_;
    bool done_ = false;
};

} // namespace

std::unique_ptr<kovra::PendingRequest> FakeBasesDD::StartRequest(const QString& database) {
    if (!requestsWithoutWaiting)
        return nullptr;
    return std::make_unique<FakeRequest>(*this, database);
}

void FakeBasesDD::AbrirTabla(kovra::RecordsetRef& rs, kovra::ConnectionRef& cn,
                             const QString& source, const QString& fields) {
    if (!cn)
        AbrirBdD(cn);
    queries.push_back({source, fields});
    rs = recordsetFor ? recordsetFor(source)
                      : std::make_shared<FakeRecordset>(std::vector<std::vector<QVariant>>{});
}

void RecordingDeControles::BarraPorcentaje(kovra::PictureBox*, std::int16_t percent) {
    log_->push_back(percent);
}

} // namespace testing_support
