#include "Standins.h"

#include <utility>

namespace testing_support {

int ScriptedUserInterface::MsgBoxWithDetails(const QString& prompt, const QString& informative,
                                             const QString& details, int style,
                                             const QString& title) {
    pendingInformative_ = informative;
    pendingDetails_ = details;
    return MsgBox(prompt, style, title);
}

int ScriptedUserInterface::MsgBox(const QString& prompt, int style, const QString& title) {
    messages.push_back({prompt, style, title, std::exchange(pendingInformative_, QString()),
                        std::exchange(pendingDetails_, QString())});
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
