// The listing through the real window, to its painted grid (a), against the same query by the
// mariadb client (b), on the server that bench/listing/run prepared; the same listing to its last
// verdict (c) against the client sending the listing's and the catalogue's queries (d) and all
// that the verdicts send, empty copies included (e); then the memory the rows add and the cost of
// the marks on the grid that the listing left.
//
// bench_listing --engine InnoDB|MyISAM --expect ROWS [--rounds N] [--client PATH]
// The server comes from VELMORA_TEST_HOST, _PORT, _USER and _PASSWORD.

#include "BenchHarness.h"
#include "support/MariaBasesDD.h"
#include "ui/QtUserInterface.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"
#include "widgets/GridModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTableView>
#include <QTemporaryFile>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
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

// The process's peak resident memory so far (VmHWM), what a user's machine must have had free.
double peakMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// When the grid's cells were first painted since the last arm().
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget* viewport) { viewport->installEventFilter(this); }
    void arm(Clock::time_point start) {
        start_ = start;
        paintedMs = -1;
    }
    double paintedMs = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && paintedMs < 0)
            paintedMs = msSince(start_);
        return false;
    }

private:
    Clock::time_point start_;
};

QString quoted(const QString& identifier) {
    QString text = identifier;
    text.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + text + QLatin1Char('`');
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
    // The grid is painted first; the verdicts follow from the same turn of the event loop.
    double verdictsMs = 0;
    double paintedMs = 0;
    PaintClock paintClock(grid.view()->viewport());
    auto listing = [&] {
        const auto start = Clock::now();
        paintClock.arm(start);
        try {
            window.optTipo_Click(index);
        } catch (const kovra::ComError& error) {
            fail(QStringLiteral("el listado falló: %1").arg(error.Description()));
        }
        handlerMs = msSince(start);
        while (paintClock.paintedMs < 0 || window.VerdictsPending())
            QApplication::processEvents();
        verdictsMs = msSince(start);
        paintedMs = paintClock.paintedMs;
        if (!window.Plan().VerdictsKnown() || window.Plan().Size() != grid.Rows() - 1)
            fail(QStringLiteral("faltan veredictos"));
        const double ms = paintClock.paintedMs;
        if (expect >= 0 && grid.Rows() - 1 != expect)
            fail(QStringLiteral("la ventana listó %1 tablas, se esperaban %2")
                     .arg(grid.Rows() - 1)
                     .arg(expect));
        return ms;
    };

    const QProcessEnvironment clientEnvironment = server.clientEnvironment();
    // The client with the statements on its command line, or from a file on its standard input.
    auto byClient = [&](const QString& statements = QString(), const QString& file = QString()) {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!file.isEmpty())
            process.setStandardInputFile(file);
        QStringList arguments{QStringLiteral("--no-defaults"),
                              QStringLiteral("--protocol=tcp"),
                              QStringLiteral("-h"),
                              server.host,
                              QStringLiteral("-P"),
                              server.port,
                              QStringLiteral("-u"),
                              server.user,
                              QStringLiteral("--batch"),
                              QStringLiteral("--skip-column-names")};
        if (file.isEmpty())
            arguments << QStringLiteral("-e") << (statements.isEmpty() ? statement : statements);
        const auto start = Clock::now();
        process.start(client, arguments);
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
    // The first listing has its verdicts by now: the window's peak until then.
    const double peakAfterVerdicts = peakMb();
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

    // What the verdicts send, for the client to send the same: the catalogue queries, then for
    // each listed table its empty copy (these tables leave no warnings to ask about).
    const bool toMyIsam = index == 0;
    // Each view of the catalogue once, as the verdicts read them.
    QString catalogue =
        QStringLiteral(
            "SELECT table_schema, table_name, table_rows, data_length + index_length, "
            "create_options, table_type, engine FROM information_schema.tables WHERE engine IN "
            "(%1);"
            "SELECT character_set_name, maxlen FROM information_schema.character_sets;"
            "SELECT table_schema, table_name, index_name, non_unique, seq_in_index, column_name, "
            "sub_part, index_type FROM information_schema.statistics;"
            "SELECT table_schema, table_name, column_name, data_type, character_octet_length, "
            "character_set_name, extra, is_generated, column_type, column_key FROM "
            "information_schema.columns;")
            .arg(toMyIsam ? QStringLiteral("'InnoDB'") : QStringLiteral("'MyISAM', 'MRG_MyISAM'"));
    if (toMyIsam)
        catalogue += QStringLiteral(
            "SELECT constraint_schema, table_name, unique_constraint_schema, referenced_table_name "
            "FROM information_schema.referential_constraints;");
    // A name of its own: two benchmarks side by side would otherwise write each other's file.
    QTemporaryFile file(
        QDir::temp().filePath(QStringLiteral("velmora-bench-veredictos.XXXXXX.sql")));
    if (!file.open())
        fail(QStringLiteral("no puede escribirse %1").arg(file.fileName()));
    const QString script = file.fileName();
    {
        QByteArray text = catalogue.toUtf8() + '\n';
        for (int row = 1; row < grid.Rows(); ++row) {
            const QString copy =
                quoted(grid.TextMatrix(row, 1)) + QStringLiteral(".`#velmora_copia_vacía`");
            const QString original = quoted(grid.TextMatrix(row, 1)) + QLatin1Char('.') +
                                     quoted(grid.TextMatrix(row, 2));
            QString lines =
                QStringLiteral("CREATE TEMPORARY TABLE ") + copy + QStringLiteral(" LIKE ") +
                original + QStringLiteral(";\nALTER TABLE ") + copy +
                (toMyIsam ? QStringLiteral(" ENGINE=MYISAM;\nSHOW INDEX FROM ") + copy
                          : QStringLiteral(" ENGINE=INNODB")) +
                QStringLiteral(";\nDROP TEMPORARY TABLE IF EXISTS ") + copy + QStringLiteral(";\n");
            text += lines.toUtf8();
        }
        file.write(text);
        file.flush();
    }

    std::vector<double> windowMs, handlerOnlyMs, clientMs, queryMs, walkMs;
    std::vector<double> verdictMs, catalogueMs, statementsMs, afterPaintMs;
    for (int round = 0; round < rounds; ++round) {
        windowMs.push_back(listing());
        handlerOnlyMs.push_back(handlerMs);
        verdictMs.push_back(verdictsMs);
        afterPaintMs.push_back(verdictsMs - paintedMs);
        clientMs.push_back(byClient());
        catalogueMs.push_back(byClient(statement + QLatin1Char(';') + catalogue));
        statementsMs.push_back(byClient(QString(), script));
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
        grid.SetRow(rows / 2 + 1);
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

    // One change of the filter, to the grid painted, on the listing's rows and on 100,000.
    auto filterChanges = [&](const QStringList& texts) {
        std::vector<double> changed, painted;
        for (int i = 0; i < 21; ++i) {
            const auto start = Clock::now();
            window.txtFiltro->setText(texts[i % texts.size()]);
            changed.push_back(msSince(start));
            QApplication::processEvents();
            painted.push_back(msSince(start));
        }
        window.txtFiltro->clear();
        QApplication::processEvents();
        return std::pair{median(changed), median(painted)};
    };
    const QStringList filters{QStringLiteral("t1"), QStringLiteral("t12"), QStringLiteral("T123"),
                              QStringLiteral("base_1"), QStringLiteral("ninguna")};
    // The first change after the listing, which may have to fold its names.
    const auto firstStart = Clock::now();
    window.txtFiltro->setText(QStringLiteral("x"));
    QApplication::processEvents();
    const double firstFilterMs = msSince(firstStart);
    const auto [filterMs, filterPaintedMs] = filterChanges(filters);
    constexpr int kLarge = 100000;
    {
        velmora::RunPlan& plan = window.Plan();
        plan.Clear();
        for (int i = 0; i < kLarge; ++i)
            plan.Add(QStringLiteral("base_%1").arg(i / 500), QStringLiteral("t%1").arg(i));
        window.PlanChanged();
        QApplication::processEvents();
    }
    const auto largeFirstStart = Clock::now();
    window.txtFiltro->setText(QStringLiteral("x"));
    QApplication::processEvents();
    const double largeFirstMs = msSince(largeFirstStart);
    const auto [largeFilterMs, largePaintedMs] = filterChanges(filters);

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
    std::printf("memoria máxima del proceso (VmHWM): %.1f MB tras los veredictos del primer "
                "listado, %.1f MB al final\n",
                peakAfterVerdicts, peakMb());
    std::printf("Marcar todas sobre %d filas: mediana %.2f ms (con el repintado %.2f ms)\n", rows,
                median(markMs), median(markPaintedMs));
    if (!toggleMs.empty())
        std::printf("un cambio de marca (espacio): mediana %.4f ms (con el repintado %.4f ms)\n",
                    median(toggleMs), median(togglePaintedMs));
    std::printf("un cambio del filtro sobre %d filas: mediana %.2f ms (con el repintado %.2f ms; "
                "el primero tras el listado, %.2f ms)\n",
                rows, filterMs, filterPaintedMs, firstFilterMs);
    std::printf("un cambio del filtro sobre %d filas: mediana %.2f ms (con el repintado %.2f ms; "
                "el primero %.2f ms)\n",
                kLarge, largeFilterMs, largePaintedMs, largeFirstMs);
    const double v = median(verdictMs);
    std::printf("(c) hasta el último veredicto: mediana %.1f ms\n", v);
    std::printf("(d) cliente con la consulta del listado y las del catálogo: mediana %.1f ms; "
                "ratio (c)/(d) %.3f\n",
                median(catalogueMs), v / median(catalogueMs));
    std::printf("(e) cliente con la consulta del listado y las mismas sentencias que los "
                "veredictos (catálogo y copias vacías): mediana %.1f ms; ratio (c)/(e) %.3f\n",
                median(statementsMs) + b, v / (median(statementsMs) + b));
    // From the painted grid to the last verdict, against the client sending the same catalogue
    // queries and every table's empty copy, one after another in one session.
    const double afterPaint = median(afterPaintMs);
    const double oneSession = median(statementsMs);
    std::printf("(f) del repintado al último veredicto: mediana %.1f ms; el cliente con las "
                "consultas del catálogo y todas las copias vacías en una sesión: mediana %.1f ms\n",
                afterPaint, oneSession);
    std::printf("verdicts ratio %.3f\n", afterPaint / oneSession);
    std::printf("ratio %.3f\n", a / b);
    std::fflush(stdout);
    // The window's objects need no orderly teardown for a measurement; the script's file does.
    file.remove();
    std::_Exit(0);
}
