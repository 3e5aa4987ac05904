// The listing through the real window (a) against the same query by the mariadb client (b), on
// the server that bench/listing/run prepared; then the memory the rows add and the cost of the
// marks on the grid that the listing left.
//
// bench_listing --engine InnoDB|MyISAM --expect ROWS [--rounds N] [--client PATH]
// The server comes from VELMORA_TEST_HOST, _PORT, _USER and _PASSWORD.

#include "BenchHarness.h"
#include "FlexGrid.h"
#include "GridModel.h"
#include "MariaBasesDD.h"
#include "QtUserInterface.h"
#include "frmPrincipal.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTableView>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

namespace {

using bench::Clock;
using bench::fail;
using bench::median;
using bench::msSince;

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QString engine = QStringLiteral("MyISAM");
    int rounds = 7;
    int expect = -1;
    QString client = QStringLiteral("mariadb");
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--engine"))
            engine = args[i + 1];
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--expect"))
            expect = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--client"))
            client = args[i + 1];
        else
            fail(QStringLiteral("argumento desconocido %1").arg(args[i]));
    }
    if (engine != QLatin1String("InnoDB") && engine != QLatin1String("MyISAM"))
        fail(QStringLiteral("el motor ha de ser InnoDB o MyISAM"));
    if (rounds < 1)
        fail(QStringLiteral("--rounds ha de ser 1 o más"));
    const std::int16_t index = engine == QLatin1String("InnoDB") ? 0 : 1;

    const bench::Server server;
    const auto bases = server.bases();
    bench::Window<velmora::QtUserInterface> harness(*bases, bases);
    velmora::frmPrincipal& window = *harness.form;
    kovra::FlexGrid& grid = *window.mfgReja;

    // The same statement that the window's query sends.
    const QString statement =
        QStringLiteral("SELECT Table_schema,Table_Name FROM "
                       "information_schema.tables where Engine='") +
        engine +
        QStringLiteral("' and BINARY Table_schema<>'information_schema' and "
                       "BINARY Table_schema<>'mysql' and Table_type<>'SEQUENCE'");

    // Up to the grid painted with its rows: the event loop runs once the handler returns.
    double handlerMs = 0;
    auto listing = [&] {
        const auto start = Clock::now();
        try {
            window.optTipo_Click(index);
        } catch (const kovra::ComError& error) {
            fail(QStringLiteral("el listado falló: %1").arg(error.Description()));
        }
        handlerMs = msSince(start);
        QApplication::processEvents();
        const double ms = msSince(start);
        if (expect >= 0 && grid.Rows() - 1 != expect)
            fail(QStringLiteral("la ventana listó %1 tablas, se esperaban %2")
                     .arg(grid.Rows() - 1)
                     .arg(expect));
        return ms;
    };

    const QProcessEnvironment clientEnvironment = server.clientEnvironment();
    auto byClient = [&] {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto start = Clock::now();
        process.start(client,
                      {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=tcp"),
                       QStringLiteral("-h"), server.host, QStringLiteral("-P"), server.port,
                       QStringLiteral("-u"), server.user, QStringLiteral("--batch"),
                       QStringLiteral("--skip-column-names"), QStringLiteral("-e"), statement});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            fail(QStringLiteral("el cliente %1 falló").arg(client));
        return msSince(start);
    };

    // The first listing, measured for memory, also warms the server's caches for both sides.
    malloc_trim(0);
    const double rssBefore = residentMb();
    listing();
    const double rssAfter = residentMb();
    malloc_trim(0);
    const double rssAfterTrim = residentMb();
    byClient();

    // The query and a walk over its rows alone, to tell the window's share from the library's.
    auto queryOnly = [&] {
        const auto start = Clock::now();
        kovra::RecordsetRef rs;
        bases->AbrirTabla(rs, window.cnConexion,
                          statement.mid(statement.indexOf(QLatin1String(" FROM ")) + 6),
                          QStringLiteral("Table_schema,Table_Name"));
        const double queried = msSince(start);
        qsizetype characters = 0;
        for (; !rs->Eof(); rs->MoveNext())
            characters +=
                rs->Fields(0).Value.toString().size() + rs->Fields(1).Value.toString().size();
        if (characters == 0 && expect > 0)
            fail(QStringLiteral("la consulta sola no trajo filas"));
        return std::pair{queried, msSince(start)};
    };

    std::vector<double> windowMs, handlerOnlyMs, clientMs, queryMs, walkMs;
    for (int round = 0; round < rounds; ++round) {
        windowMs.push_back(listing());
        handlerOnlyMs.push_back(handlerMs);
        clientMs.push_back(byClient());
        const auto [queried, walked] = queryOnly();
        queryMs.push_back(queried);
        walkMs.push_back(walked);
    }
    const int rows = grid.Rows() - 1;

    // The marks, on the grid the last listing left, shown.
    std::vector<double> markMs, markPaintedMs;
    for (int i = 0; i < 7; ++i) {
        window.cmdDesmarcar_Click();
        QApplication::processEvents();
        const auto start = Clock::now();
        window.cmdMarcar_Click();
        markMs.push_back(msSince(start));
        QApplication::processEvents();
        markPaintedMs.push_back(msSince(start));
    }
    std::vector<double> toggleMs, togglePaintedMs;
    if (rows > 0) {
        grid.view()->setCurrentIndex(grid.model()->index(rows / 2, 0));
        QApplication::processEvents();
        for (int i = 0; i < 501; ++i) {
            std::int16_t space = 32;
            const auto start = Clock::now();
            window.mfgReja_KeyPress(space);
            toggleMs.push_back(msSince(start));
            QApplication::processEvents();
            togglePaintedMs.push_back(msSince(start));
        }
    }

    const double a = median(windowMs);
    const double b = median(clientMs);
    std::printf("tablas listadas: %d (%s), %d rondas alternadas\n", rows, qPrintable(engine),
                rounds);
    std::printf("(a) listado por la ventana: mediana %.1f ms (el manejador solo: %.1f ms)\n", a,
                median(handlerOnlyMs));
    std::printf("(b) cliente mariadb a /dev/null: mediana %.1f ms\n", b);
    std::printf("la consulta sola por la biblioteca: mediana %.1f ms, con la lectura de las filas "
                "%.1f ms\n",
                median(queryMs), median(walkMs));
    std::printf("memoria residente que añaden las filas: %.1f MB (antes %.1f MB, después %.1f MB;"
                " tras malloc_trim %.1f MB)\n",
                rssAfter - rssBefore, rssBefore, rssAfter, rssAfterTrim - rssBefore);
    std::printf("Marcar todas sobre %d filas: mediana %.2f ms (con el repintado %.2f ms)\n", rows,
                median(markMs), median(markPaintedMs));
    if (!toggleMs.empty())
        std::printf("un cambio de marca (espacio): mediana %.4f ms (con el repintado %.4f ms)\n",
                    median(toggleMs), median(togglePaintedMs));
    std::printf("ratio %.3f\n", a / b);
    std::fflush(stdout);
    // The window's objects need no orderly teardown for a measurement.
    std::_Exit(0);
}
