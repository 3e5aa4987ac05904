// The source tree's floors, read from the includes themselves: each folder includes only its own
// headers and those of the floors below it, widget headers stay where widgets are, and no
// header includes itself through others.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>

namespace {

// Each folder and the folders whose headers it may include besides its own, as the CMake
// targets link them.
const QHash<QString, QStringList>& allowedBelow() {
    // Built once, on the first call, by the lambda; later calls return a reference to the same
    // table.
    static const QHash<QString, QStringList> allowed = [] {
        QHash<QString, QStringList> below;
        const QStringList core{"base", "text", "db", "settings", "support", "security", "library"};
        // An empty list still permits a folder's own headers, because the check compares the
        // target with the floor itself before it looks here.
        below.insert("base", {});
        below.insert("text", {});
        below.insert("db", {"base", "text"});
        below.insert("settings", {"base", "text"});
        below.insert("support", {"base", "text", "db", "settings"});
        below.insert("security", {"base", "text", "db", "settings", "support"});
        below.insert("library", {"base", "text", "db", "settings", "support", "security"});
        below.insert("widgets", core);
        below.insert("run", core);
        below.insert("app", core + QStringList{"widgets", "run"});
        below.insert("ui", core + QStringList{"widgets", "run", "app"});
        below.insert("programs", core + QStringList{"widgets", "run", "app", "ui"});
        // The settings program links the core alone.
        below.insert("velmora-config", core);
        // The terminal's run links the engine and start-up, and no widget code.
        below.insert("velmora-convertir", core + QStringList{"run", "app"});
        return below;
    }();
    return allowed;
}

// The floor a source file belongs to, by its path from the root; empty for what is not one.
QString floorOf(const QString& path) {
    // "components/core/db/MariaDb.h" splits into four parts and gives "db". A file lying directly
    // in components/core has only three, matches no case below and gets no floor.
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() >= 4 && parts[0] == "components" && parts[1] == "core")
        return parts[2];
    if (parts.size() >= 3 && parts[0] == "components" && parts[1] == "widgets")
        return QStringLiteral("widgets");
    // Must come before the general "programs" case, which would otherwise claim these two and
    // grant them the widget folders as well.
    if (parts.size() >= 3 && parts[0] == "programs" &&
        (parts[1] == "velmora-config" || parts[1] == "velmora-convertir"))
        return parts[1];
    if (parts.size() >= 2 && QStringList{"run", "app", "ui", "programs"}.contains(parts[0]))
        return parts[0];
    return QString();
}

struct Include {
    QString name;
    // True for "..." and false for <...>: the floor and circle checks read only the quoted ones,
    // the widget check only the others.
    bool quoted;
    int line;
};

// A file that cannot be opened gives the same empty list as one without includes.
QList<Include> includesOf(const QString& file) {
    QList<Include> includes;
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return includes;
    // Capture 1 is the opening delimiter and capture 2 the name. Anchored at the line start, so an
    // include behind // does not match.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"));
    int number = 0;
    while (!source.atEnd()) {
        const QString line = QString::fromUtf8(source.readLine());
        // Counted before the match, so the first line is 1, as editors show it.
        ++number;
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            includes.append({match.captured(2), match.captured(1) == "\"", number});
    }
    return includes;
}

// The tree's C++ sources by their path from the root, build folders left out.
QStringList sources(const QString& root) {
    QStringList files;
    QDirIterator it(root, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Made relative first, so that the prefixes below apply only at the root: "build-x/a.h" is
        // left out, "ui/build.h" stays.
        const QString relative = QDir(root).relativeFilePath(it.next());
        if (!relative.startsWith("build") && !relative.startsWith(".git"))
            files << relative;
    }
    // The iterator promises no order; sorting keeps failure lists the same from run to run.
    files.sort();
    return files;
}

// The folder that an include names: "db/MariaDb.h" is core's db.
QString floorOfInclude(const QString& name) {
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : name.left(slash);
}

} // namespace

// Each check walks the sources, skips files without a floor and gathers its findings in a list
// that is verified at the end, so one failing run names them all.
class TstFloors : public QObject {
    Q_OBJECT
private slots:
    void includesGoDownOnly();
    void widgetsWhereWidgetsAre();
    void noHeaderIncludesItself();
};

void TstFloors::includesGoDownOnly() {
    const QString root = QStringLiteral(VELMORA_SOURCE_DIR);
    QStringList wrong;
    int checked = 0;
    for (const QString& file : sources(root)) {
        const QString floor = floorOf(file);
        if (floor.isEmpty())
            continue;
        ++checked;
        for (const Include& include : includesOf(root + '/' + file)) {
            if (!include.quoted)
                continue;
            const QString target = floorOfInclude(include.name);
            // A bare name is an offence even for a header in the same folder, since its floor
            // cannot be read from it.
            if (target.isEmpty()) {
                wrong << QStringLiteral("%1:%2: \"%3\" no nombra su carpeta")
                             .arg(file)
                             .arg(include.line)
                             .arg(include.name);
                continue;
            }
            // A floor missing from the table yields an empty list, so a new core folder may
            // include only its own headers until it is added there.
            if (target != floor && !allowedBelow().value(floor).contains(target))
                wrong << QStringLiteral("%1:%2: %3 incluye de %4")
                             .arg(file)
                             .arg(include.line)
                             .arg(floor, target);
        }
    }
    // With a wrong root nothing would be read and the empty list of offences would pass; at least
    // 51 files must have been checked.
    QVERIFY2(checked > 50, qPrintable(QStringLiteral("sólo %1 ficheros").arg(checked)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

void TstFloors::widgetsWhereWidgetsAre() {
    const QDir widgetHeaders(QStringLiteral(VELMORA_QT_WIDGETS_DIR));
    // Name filters ignore case by default, so "qwidget.h" is collected along with "QWidget".
    const QStringList entries = widgetHeaders.entryList({"Q*"}, QDir::Files);
    // Without this, a wrong directory would leave the set empty and the test would pass having
    // compared nothing.
    QVERIFY2(entries.contains("QWidget"), qPrintable(widgetHeaders.path()));
    const QSet<QString> widgets(entries.cbegin(), entries.cend());

    const QString root = QStringLiteral(VELMORA_SOURCE_DIR);
    QStringList wrong;
    for (const QString& file : sources(root)) {
        const QString floor = floorOf(file);
        if (floor.isEmpty() || floor == "ui" || floor == "widgets" ||
            file == "programs/velmora/main.cpp")
            continue;
        // Only the last path part is compared, so <QtWidgets/QLabel> is caught just as <QLabel>
        // is.
        for (const Include& include : includesOf(root + '/' + file))
            if (!include.quoted && widgets.contains(include.name.section('/', -1)))
                wrong
                    << QStringLiteral("%1:%2: <%3>").arg(file).arg(include.line).arg(include.name);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
}

void TstFloors::noHeaderIncludesItself() {
    const QString root = QStringLiteral(VELMORA_SOURCE_DIR);
    // Each project header by the name its includers use, with the headers it includes.
    QHash<QString, QStringList> graph;
    for (const QString& file : sources(root)) {
        if (!file.endsWith(".h") || floorOf(file).isEmpty())
            continue;
        // Keys must be spelled as includes spell them, or no edge would meet its header:
        // "components/core/db/MariaDb.h" becomes "db/MariaDb.h" and
        // "components/widgets/FlexGrid.h" becomes "widgets/FlexGrid.h".
        QString name = file;
        if (name.startsWith("components/core/"))
            name.remove(0, QStringLiteral("components/core/").size());
        else if (name.startsWith("components/"))
            name.remove(0, QStringLiteral("components/").size());
        QStringList targets;
        for (const Include& include : includesOf(root + '/' + file))
            if (include.quoted)
                targets << include.name;
        graph.insert(name, targets);
    }
    // Proves that the tree was read and that keys have the includers' form before the absence of
    // circles counts for anything.
    QVERIFY(graph.contains("run/RunOutcome.h"));

    QStringList circles;
    // A header not yet visited has no entry and reads as 0.
    QHash<QString, int> state; // 1 on the path, 2 done
    QStringList path;
    // Depth-first walk; a std::function because the lambda has to call itself by name.
    std::function<void(const QString&)> visit = [&](const QString& header) {
        state[header] = 1;
        path << header;
        for (const QString& next : graph.value(header)) {
            // Meeting a header still on the path closes a circle. With a, b, c on the path and c
            // including b, the report is "b -> c -> b", without the a that merely led there.
            if (state.value(next) == 1)
                circles << (path.mid(path.indexOf(next)) + QStringList{next}).join(" -> ");
            else if (state.value(next) == 0 && graph.contains(next))
                visit(next);
        }
        // Leaving the path before being marked done lets a second includer reach this header
        // without a false circle, and without walking it again.
        path.removeLast();
        state[header] = 2;
    };
    // Starts from every unvisited header, as no single one need reach all the others.
    for (auto header = graph.cbegin(); header != graph.cend(); ++header)
        if (state.value(header.key()) == 0)
            visit(header.key());
    QVERIFY2(circles.isEmpty(), qPrintable(circles.join('\n')));
}

// Only files are read, so no GUI application, and hence no display, is needed.
QTEST_GUILESS_MAIN(TstFloors)
#include "tst_floors.moc"
