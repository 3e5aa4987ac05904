#include "IniFile.h"

#include "Error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <array>
#include <vector>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra::IniFile {

namespace {

const QByteArray kBom("\xEF\xBB\xBF", 3);

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes map to the C1
// controls of the same value, as Windows itself decodes them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decodeCp1252(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

struct Line {
    QString content; // without its line ending
    QString eol;     // "\n", "\r\n", or empty for a last line without one
};

struct Document {
    bool bom = false;
    std::vector<Line> lines;
};

Document decode(const QByteArray& raw) {
    Document doc;
    QByteArray bytes = raw;
    if (bytes.startsWith(kBom)) {
        doc.bom = true;
        bytes.remove(0, kBom.size());
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = decodeCp1252(bytes);

    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), start);
        if (nl < 0) {
            doc.lines.push_back({text.mid(start), QString()});
            break;
        }
        const bool crlf = nl > start && text.at(nl - 1) == QLatin1Char('\r');
        doc.lines.push_back({text.mid(start, nl - start - (crlf ? 1 : 0)),
                             crlf ? QStringLiteral("\r\n") : QStringLiteral("\n")});
        start = nl + 1;
    }
    return doc;
}

QByteArray encode(const Document& doc) {
    QString text;
    for (const Line& line : doc.lines)
        text += line.content + line.eol;
    QByteArray bytes = text.toUtf8();
    if (doc.bom)
        bytes.prepend(kBom);
    return bytes;
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimBlanks(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s.at(begin)))
        ++begin;
    while (end > begin && (isBlank(s.at(end - 1)) || s.at(end - 1) == QLatin1Char('\r')))
        --end;
    return s.mid(begin, end - begin);
}

enum class Kind { Other, Blank, Comment, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    QString name;          // section or key
    qsizetype equals = -1; // position of '=' in the line, for a key
};

Parsed parse(const QString& content) {
    const QString t = trimBlanks(content);
    if (t.isEmpty())
        return {Kind::Blank, {}, -1};
    if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
        return {Kind::Comment, {}, -1};
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        return {Kind::Section, trimBlanks(t.mid(1, close < 0 ? -1 : close - 1)), -1};
    }
    const qsizetype equals = content.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {Kind::Other, {}, -1};
    const QString key = trimBlanks(content.left(equals));
    if (key.isEmpty())
        return {Kind::Other, {}, -1};
    return {Kind::Key, key, equals};
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Location {
    qsizetype keyLine = -1;    // the line holding the key
    qsizetype sectionEnd = -1; // where a new key of the first matching section goes
};

Location locate(const Document& doc, const QString& section, const QString& key) {
    Location where;
    bool inSection = false;
    bool firstSectionOpen = false;
    for (qsizetype i = 0; i < static_cast<qsizetype>(doc.lines.size()); ++i) {
        const Parsed p = parse(doc.lines[i].content);
        if (p.kind == Kind::Section) {
            inSection = sameName(p.name, section);
            firstSectionOpen = inSection && where.sectionEnd < 0;
            if (firstSectionOpen)
                where.sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (p.kind == Kind::Key && sameName(p.name, key)) {
            where.keyLine = i;
            return where;
        }
        // Blank lines and comments at a section's end belong to what follows.
        if (firstSectionOpen && (p.kind == Kind::Key || p.kind == Kind::Other))
            where.sectionEnd = i + 1;
    }
    return where;
}

QByteArray readBytes(const QString& path, bool& exists) {
    QFile file(path);
    exists = file.exists();
    if (!exists)
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw ComError(
            ErrorNumber::FileAccess,
            QStringLiteral("No puede leerse el archivo «%1»: %2").arg(path, file.errorString()));
    return file.readAll();
}

[[noreturn]] void writeRefused(const QString& path, const QString& reason) {
    throw ComError(ErrorNumber::FileAccess,
                   QStringLiteral("No puede escribirse el archivo «%1»: %2").arg(path, reason));
}

// The mode bits as they are. QFile's own view adds what the current user may do to the owner's
// bits, so copying it would widen the mode of a file that root rewrites.
std::optional<QFileDevice::Permissions> modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    QFileDevice::Permissions mode;
    const std::pair<mode_t, QFileDevice::Permission> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner},  {S_IWUSR, QFileDevice::WriteOwner},
        {S_IXUSR, QFileDevice::ExeOwner},   {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup}, {S_IXGRP, QFileDevice::ExeGroup},
        {S_IROTH, QFileDevice::ReadOther},  {S_IWOTH, QFileDevice::WriteOther},
        {S_IXOTH, QFileDevice::ExeOther}};
    for (const auto& [bit, permission] : bits) {
        if (st.st_mode & bit)
            mode |= permission;
    }
    return mode;
}

bool holdsLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

void checkNames(const QString& section, const QString& key, const QString& value) {
    const QString k = trimBlanks(key);
    const QString s = trimBlanks(section);
    const bool badSection = s.isEmpty() || holdsLineBreak(section) || s.contains(QLatin1Char(']'));
    const bool badKey = k.isEmpty() || holdsLineBreak(key) || k.contains(QLatin1Char('=')) ||
                        k.startsWith(QLatin1Char('[')) || k.startsWith(QLatin1Char(';')) ||
                        k.startsWith(QLatin1Char('#'));
    if (badSection || badKey || holdsLineBreak(value))
        throw ComError(
            ErrorNumber::BadArgument,
            QStringLiteral("La sección «%1» o la clave «%2», o su valor, no caben en una "
                           "línea de un archivo de configuración")
                .arg(section, key));
}

} // namespace

QString Read(const QString& path, const QString& section, const QString& key) {
    bool exists = false;
    const Document doc = decode(readBytes(path, exists));
    const Location where = locate(doc, trimBlanks(section), trimBlanks(key));
    if (where.keyLine < 0)
        return {};
    const QString& content = doc.lines[where.keyLine].content;
    return trimBlanks(content.mid(parse(content).equals + 1));
}

void Write(const QString& path, const QString& section, const QString& key, const QString& value,
           std::optional<QFileDevice::Permissions> newFileMode) {
    checkNames(section, key, value);
    bool exists = false;
    Document doc = decode(readBytes(path, exists));
    const std::optional<QFileDevice::Permissions> mode = exists ? modeOf(path) : newFileMode;
    const Location where = locate(doc, trimBlanks(section), trimBlanks(key));

    QString eol = QStringLiteral("\n");
    for (const Line& line : doc.lines) {
        if (!line.eol.isEmpty()) {
            eol = line.eol;
            break;
        }
    }
    auto insert = [&](qsizetype at, QString content) {
        if (at > 0 && doc.lines[at - 1].eol.isEmpty())
            doc.lines[at - 1].eol = eol;
        doc.lines.insert(doc.lines.begin() + at, Line{std::move(content), eol});
    };

    if (where.keyLine >= 0) {
        // Keep the key's own spelling and the spacing around '='; only the value changes.
        Line& line = doc.lines[where.keyLine];
        qsizetype valueStart = parse(line.content).equals + 1;
        while (valueStart < line.content.size() && isBlank(line.content.at(valueStart)))
            ++valueStart;
        line.content = line.content.left(valueStart) + value;
    } else if (where.sectionEnd >= 0) {
        insert(where.sectionEnd, key + QLatin1Char('=') + value);
    } else {
        qsizetype at = static_cast<qsizetype>(doc.lines.size());
        if (at > 0 && !trimBlanks(doc.lines[at - 1].content).isEmpty())
            insert(at++, QString());
        insert(at++, QLatin1Char('[') + section + QLatin1Char(']'));
        insert(at, key + QLatin1Char('=') + value);
    }

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        writeRefused(path, out.errorString());
    // Set on the temporary file before any content is written, so the data is never exposed.
    if (mode && !out.setPermissions(*mode))
        writeRefused(path, out.errorString());
    // Written to the descriptor itself: on a short write QIODevice reports no reason, errno does.
    const QByteArray bytes = encode(doc);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(out.handle(), data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            writeRefused(path, QString::fromLocal8Bit(std::strerror(written < 0 ? errno : EIO)));
        data += written;
        left -= written;
    }
    if (!out.commit())
        writeRefused(path, out.errorString());
}

} // namespace kovra::IniFile
