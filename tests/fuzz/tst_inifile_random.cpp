// Random settings files and random writes into them, from a fixed seed: nothing crashes or hangs,
// every refusal is one of the two documented errors, and a write changes no line but its own.

#include "base/Error.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <random>
#include <sys/stat.h>

namespace IniFile = kovra::IniFile;
using kovra::ComError;

namespace {

using Rng = std::mt19937_64;

struct Limits {
    quint64 seed = 20240611;
    int inputs = 100000;   // in memory
    int fileInputs = 2000; // through real files
    // A cap that fails the test, saying how far it got, before ctest's own limit kills it.
    int seconds = 540;
};

Limits limitsFromEnvironment() {
    Limits limits;
    bool ok = false;
    if (const quint64 seed = qEnvironmentVariable("VELMORA_FUZZ_SEED").toULongLong(&ok); ok)
        limits.seed = seed;
    if (const int inputs = qEnvironmentVariableIntValue("VELMORA_FUZZ_INPUTS", &ok); ok) {
        limits.inputs = inputs;
        limits.fileInputs = std::max(1, inputs / 50);
    }
    if (const int seconds = qEnvironmentVariableIntValue("VELMORA_FUZZ_SECONDS", &ok); ok)
        limits.seconds = seconds;
    return limits;
}

bool chance(Rng& rng, double p) {
    return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

int below(Rng& rng, int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

template <class List> const auto& pick(Rng& rng, const List& list) {
    return list[below(rng, static_cast<int>(list.size()))];
}

const QStringList kSections = {"Orbalis", "orbalis", " Orbalis\t", "Conexión", "CONEXIÓN",
                               "Otra",    "Ω",       "A",          "a",        "[x"};
const QStringList kKeys = {"MySQLServer", "mysqlserver", "MySQLPuerto", "Ruta de Orbalis",
                           "Dirección",   "k",           "K ",          "ключ",
                           "servidor",    "v1"};
// Names that no write may take.
const QStringList kBadSections = {"", " ", "x]y", "l\nm"};
const QStringList kBadKeys = {"", "\t", "a=b", "[x", ";c", "#c", "l\rm"};

const QStringList kPieces = {"db",         "3306",     " ",           "\t",    "=",  ";",
                             "[",          "]",        "#",           "ñ",     "€",  "Š",
                             "ő",          "漢",       "Ã",           "±",     "Ã±", "\u0081",
                             "\U0001F600", "v1:QUJD=", "C:\\Orbalis", "\u00A0"};

QString randomText(Rng& rng, bool rare) {
    QString text;
    for (int n = below(rng, 6); n > 0; --n)
        text += pick(rng, kPieces);
    if (rare && chance(rng, 0.02))
        text.insert(below(rng, int(text.size()) + 1),
                    pick(rng, QStringList{QString(QChar(0)), QString(QChar(0xD800)),
                                          QString(QChar(0xDC00)), "\n", "\r"}));
    return text;
}

QString blanks(Rng& rng) {
    return pick(rng, QStringList{"", "", " ", "\t", "  "});
}

QString randomLine(Rng& rng) {
    switch (below(rng, 9)) {
    case 0:
    case 1:
        return blanks(rng) + '[' + pick(rng, kSections) + ']' +
               (chance(rng, 0.2) ? randomText(rng, false) : QString());
    case 2:
    case 3:
    case 4:
        return blanks(rng) + pick(rng, kKeys) + blanks(rng) + '=' + blanks(rng) +
               randomText(rng, false);
    case 5:
        return pick(rng, QStringList{";", "#", " ;"}) + randomText(rng, false);
    case 6:
        return blanks(rng);
    case 7:
        return '[' + pick(rng, kSections); // never closed
    default:
        return randomText(rng, false);
    }
}

enum class Form { Utf8, Utf8Bom, Latin, Mixed, Utf16LE, Utf16BE, Utf16NoBom, Bytes };

QByteArray utf16(const QString& text, bool littleEndian) {
    QByteArray bytes;
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
    }
    return bytes;
}

QByteArray randomBytes(Rng& rng) {
    static const QByteArray alphabet("[]=\n\r \tk;\xC3\xB1\xF1\x80\xFF\xFE\xEF\xBB\xBF", 19);
    QByteArray bytes;
    for (int n = below(rng, 120); n > 0; --n)
        bytes.append(chance(rng, 0.1) ? static_cast<char>(below(rng, 256))
                                      : alphabet.at(below(rng, int(alphabet.size()))));
    return bytes;
}

QByteArray randomFile(Rng& rng) {
    const auto form = static_cast<Form>(below(rng, 8));
    if (form == Form::Bytes)
        return randomBytes(rng);
    QByteArray bytes;
    if (form == Form::Utf8Bom)
        bytes = "\xEF\xBB\xBF";
    else if (form == Form::Utf16LE)
        bytes = "\xFF\xFE";
    else if (form == Form::Utf16BE)
        bytes = "\xFE\xFF";
    const int lines = below(rng, 12);
    for (int i = 0; i < lines; ++i) {
        QString line = randomLine(rng);
        if (i + 1 < lines || chance(rng, 0.7))
            line += pick(rng, QStringList{"\n", "\r\n", "\r\n", "\r\r\n"});
        switch (form) {
        case Form::Utf16LE:
        case Form::Utf16NoBom:
            bytes += utf16(line, true);
            break;
        case Form::Utf16BE:
            bytes += utf16(line, false);
            break;
        case Form::Latin:
            bytes += line.toLatin1();
            break;
        case Form::Mixed:
            bytes += chance(rng, 0.5) ? line.toLatin1() : line.toUtf8();
            break;
        default:
            bytes += line.toUtf8();
        }
    }
    // Damage now and then: a flipped byte, a NUL, a byte short.
    if (!bytes.isEmpty() && chance(rng, 0.08))
        bytes[below(rng, int(bytes.size()))] = static_cast<char>(below(rng, 256));
    if (chance(rng, 0.03))
        bytes.insert(below(rng, int(bytes.size()) + 1), '\0');
    if (!bytes.isEmpty() && chance(rng, 0.03))
        bytes.chop(1);
    return bytes;
}

// The file's lines as its own bytes, each with its line ending, told apart in code units of the
// encoding that its mark names. A deliberately separate reading from the one under test.
struct Lines {
    QByteArray bom;
    int unit = 1;
    bool littleEndian = true;
    QList<QByteArray> lines;
};

Lines splitLines(const QByteArray& content) {
    Lines result;
    if (content.startsWith("\xFF\xFE") || content.startsWith("\xFE\xFF")) {
        result.bom = content.left(2);
        result.unit = 2;
        result.littleEndian = content.startsWith("\xFF\xFE");
    } else if (content.startsWith("\xEF\xBB\xBF")) {
        result.bom = content.left(3);
    }
    const QByteArray body = content.mid(result.bom.size());
    qsizetype start = 0;
    for (qsizetype at = 0; at + result.unit <= body.size(); at += result.unit) {
        const bool lf = result.unit == 1
                            ? body.at(at) == '\n'
                            : body.mid(at, 2) == (result.littleEndian ? QByteArray("\n\0", 2)
                                                                      : QByteArray("\0\n", 2));
        if (lf) {
            result.lines << body.mid(start, at + result.unit - start);
            start = at + result.unit;
        }
    }
    if (start < body.size())
        result.lines << body.mid(start);
    return result;
}

QByteArray unit(const Lines& l, char c) {
    if (l.unit == 1)
        return QByteArray(1, c);
    return l.littleEndian ? QByteArray(1, c) + QByteArray(1, '\0') : QByteArray(1, '\0') + c;
}

bool endsWithLineEnd(const Lines& l, const QByteArray& line) {
    return line.endsWith(unit(l, '\n'));
}

// The bytes of a line up to and including its first '='; empty when it has none.
QByteArray upToEquals(const Lines& l, const QByteArray& line) {
    const QByteArray equals = unit(l, '=');
    for (qsizetype at = 0; at + l.unit <= line.size(); at += l.unit)
        if (line.mid(at, l.unit) == equals)
            return line.left(at + l.unit);
    return {};
}

QString trimmedBlanks(QString s) {
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove(0, 1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
        s.chop(1);
    return s;
}

bool samePair(const QString& s1, const QString& k1, const QString& s2, const QString& k2) {
    return trimmedBlanks(s1).compare(trimmedBlanks(s2), Qt::CaseInsensitive) == 0 &&
           trimmedBlanks(k1).compare(trimmedBlanks(k2), Qt::CaseInsensitive) == 0;
}

// Empty when the edit from before to after touched only what a write of one key may touch:
// that key's line (up to its '=' kept), or up to three new lines in one place, the line before
// them gaining a line ending when it had none, or nothing.
QString foreignChange(const QByteArray& before, const QByteArray& after) {
    const Lines a = splitLines(before);
    const Lines b = splitLines(after);
    if (a.bom != b.bom)
        return QStringLiteral("the byte-order mark changed");
    qsizetype p = 0;
    while (p < a.lines.size() && p < b.lines.size() && a.lines[p] == b.lines[p])
        ++p;
    qsizetype s = 0;
    while (s < a.lines.size() - p && s < b.lines.size() - p &&
           a.lines[a.lines.size() - 1 - s] == b.lines[b.lines.size() - 1 - s])
        ++s;
    const QList<QByteArray> oldMid = a.lines.mid(p, a.lines.size() - p - s);
    const QList<QByteArray> newMid = b.lines.mid(p, b.lines.size() - p - s);
    if (oldMid.size() > 1)
        return QStringLiteral("%1 lines changed").arg(oldMid.size());
    // Nothing changed at all: the key already held the value.
    if (oldMid.isEmpty())
        return newMid.size() <= 3 ? QString() : QStringLiteral("%1 lines added").arg(newMid.size());
    const QByteArray& old = oldMid.front();
    if (newMid.size() == 1 && !upToEquals(a, old).isEmpty() &&
        upToEquals(a, old) == upToEquals(b, newMid.front()) &&
        endsWithLineEnd(a, old) == endsWithLineEnd(b, newMid.front()))
        return {};
    const bool gainedEnding = !endsWithLineEnd(a, old) && newMid.size() >= 2 &&
                              newMid.size() <= 4 && newMid.front().startsWith(old) &&
                              endsWithLineEnd(b, newMid.front()) &&
                              newMid.front().size() - old.size() <= 2 * a.unit;
    return gainedEnding ? QString() : QStringLiteral("a line that the write does not own changed");
}

struct Outcome {
    std::optional<QByteArray> result;
    std::int32_t error = 0;
    QString message;
};

template <class Call> Outcome attempt(Call&& call) {
    Outcome outcome;
    try {
        outcome.result = call();
    } catch (const ComError& e) {
        outcome.error = e.Number();
        outcome.message = e.Description();
    }
    return outcome;
}

QString show(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toPercentEncoding("[]=;# "));
}

} // namespace

class TstIniFileRandom : public QObject {
    Q_OBJECT
private slots:
    void randomFilesAndWrites();
};

void TstIniFileRandom::randomFilesAndWrites() {
    const Limits limits = limitsFromEnvironment();
    Rng rng(limits.seed);
    QElapsedTimer clock;
    clock.start();
    const QString fileName = QStringLiteral("Orbalis.ini");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName);

    int tried = 0;
    int throughFiles = 0;
    int written = 0;
    int badArgument = 0;
    int notUnderstood = 0;
    const int total = limits.inputs + limits.fileInputs;
    for (; tried < total; ++tried) {
        if (clock.elapsed() > qint64(limits.seconds) * 1000)
            QFAIL(
                qPrintable(QStringLiteral("time cap of %1 s reached: ran %2 of %3 inputs, seed %4")
                               .arg(limits.seconds)
                               .arg(tried)
                               .arg(total)
                               .arg(limits.seed)));
        const QByteArray before = randomFile(rng);
        const QString section = chance(rng, 0.05) ? pick(rng, kBadSections) : pick(rng, kSections);
        const QString key = chance(rng, 0.05) ? pick(rng, kBadKeys) : pick(rng, kKeys);
        const QString value = randomText(rng, true);
        const auto context = [&] {
            return QStringLiteral("seed %1, input %2: [%3] %4 = %5 into %6")
                .arg(limits.seed)
                .arg(tried)
                .arg(section, key, QString::fromUtf8(value.toUtf8().toPercentEncoding()),
                     show(before));
        };

        const Outcome read =
            attempt([&] { return IniFile::Lookup(before, section, key, fileName).toUtf8(); });
        const Outcome edit =
            attempt([&] { return IniFile::Edited(before, section, key, value, fileName); });
        for (const Outcome* o : {&read, &edit})
            QVERIFY2(o->result || o->error == kovra::ErrorNumber::BadArgument ||
                         o->error == kovra::ErrorNumber::FileAccess,
                     qPrintable(context() + QStringLiteral(": ") + o->message));
        // Only a file that cannot be understood refuses a read, and then every write too.
        QVERIFY2(read.result || read.error == kovra::ErrorNumber::FileAccess,
                 qPrintable(context()));
        QVERIFY2(read.result || !edit.result, qPrintable(context()));
        QVERIFY2(edit.error != kovra::ErrorNumber::FileAccess || !read.result,
                 qPrintable(context()));

        // Plain ASCII names and value fit every encoding and every line: never refused.
        const auto plain = [](const QString& text) {
            return std::all_of(text.begin(), text.end(),
                               [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
        };
        if (kSections.contains(section) && kKeys.contains(key) && plain(section) && plain(key) &&
            plain(value))
            QVERIFY2(edit.error != kovra::ErrorNumber::BadArgument,
                     qPrintable(context() + QStringLiteral(": ") + edit.message));

        if (edit.result) {
            ++written;
            const QByteArray& after = *edit.result;
            const QString foreign = foreignChange(before, after);
            QVERIFY2(foreign.isEmpty(), qPrintable(context() + QStringLiteral(": ") + foreign +
                                                   QStringLiteral(" -> ") + show(after)));
            QCOMPARE(IniFile::Lookup(after, section, key, fileName), trimmedBlanks(value));
            // Whatever else the file says, it still says.
            for (int probe = 0; probe < 3; ++probe) {
                const QString otherSection = pick(rng, kSections);
                const QString otherKey = pick(rng, kKeys);
                if (samePair(section, key, otherSection, otherKey))
                    continue;
                QVERIFY2(
                    IniFile::Lookup(after, otherSection, otherKey, fileName) ==
                        IniFile::Lookup(before, otherSection, otherKey, fileName),
                    qPrintable(context() +
                               QStringLiteral(": [%1] %2 changed").arg(otherSection, otherKey)));
            }
        } else if (edit.error == kovra::ErrorNumber::BadArgument) {
            ++badArgument;
        } else {
            ++notUnderstood;
        }

        // The same edit through a real file: the file holds exactly that, or is left as it was.
        if (tried >= limits.inputs) {
            ++throughFiles;
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(before), before.size());
            file.close();
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
            const Outcome write = attempt([&] {
                IniFile::Write(path, section, key, value);
                return QByteArray();
            });
            QCOMPARE(write.error, edit.error);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), edit.result ? *edit.result : before);
            file.close();
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 07777), 0640);
            QCOMPARE(
                QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{fileName});
        }
    }

    qInfo("inputs tried: %d (%d through real files), seed %llu, %lld ms: %d written, %d refused "
          "as bad arguments, %d files not understood",
          tried, throughFiles, static_cast<unsigned long long>(limits.seed),
          static_cast<long long>(clock.elapsed()), written, badArgument, notUnderstood);
    // A generator that never reaches one of the three ways out tests less than it claims.
    QVERIFY(written > 0 && badArgument > 0 && notUnderstood > 0);
}

QTEST_GUILESS_MAIN(TstIniFileRandom)
#include "tst_inifile_random.moc"
