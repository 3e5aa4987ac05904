/*
 * Takes statements from an OnlineCopy one at a time, sends each over the session and reports the
 * outcome through Answered or Failed, which settle what Next gives. The loop ends only when Next
 * is empty, so the undoing after a failure or a stop runs through it too.
 */
#include "run/OnlineConversion.h"

#include "base/Error.h"
#include "db/MariaDb.h"
#include "run/OnlineCopy.h"

#include <exception>

namespace velmora {

void OnlineConversion::Run(OnlineCopy& copy, kovra::ConnectionRef session, kovra::ServerWait& wait,
                           const Hooks& hooks) {
    bool stopTold = false;
    while (const std::optional<OnlineStatement> statement = copy.Next()) {
        if (hooks.sending)
            hooks.sending(*statement);
        try {
            if (!session || !session->IsOpen()) {
                // Inside the try, so that a failed reopening reaches Failed like a server error;
                // the next statement, if there is one, tries again.
                session = hooks.reopen ? hooks.reopen() : nullptr;
                if (!session)
                    throw kovra::ComError(kovra::ErrorNumber::Database,
                                          QStringLiteral("sin conexión con el servidor"), 2013);
            }
            if (statement->rows) {
                copy.Answered(session->OpenRecordset(statement->text, wait));
            } else {
                session->Execute(statement->text, wait);
                copy.Answered(nullptr);
            }
        } catch (const kovra::ComError& error) {
            if (kovra::SessionLostBy(error.NativeCode()))
                session.reset();
            copy.Failed(error);
        } catch (const std::exception& error) {
            copy.Failed(kovra::ComError(kovra::ErrorNumber::Database,
                                        QString::fromLocal8Bit(error.what())));
        }
        if (hooks.answered)
            hooks.answered(copy);
        // Told once; the loop goes on, since the copy may still have triggers and a table to drop.
        if (!stopTold && hooks.stop && hooks.stop()) {
            stopTold = true;
            copy.Stop();
        }
    }
}

} // namespace velmora
