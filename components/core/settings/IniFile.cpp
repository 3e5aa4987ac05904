/*
 * Reads and changes single values in INI text while keeping the bytes of the lines it does not
 * touch. decode finds the encoding and splits the bytes into lines, locate finds the key or the
 * place for it, and assemble joins the lines again. Lookup and Edited work on bytes in memory;
 * Read and Lock add the file access. An edit is decoded again and compared before it is returned,
 * so a value that would not read back raises an error before the file is replaced. The free Write
 * holds a Lock for one change, while a caller that keeps a Lock can make several under it.
 */
#include "settings/IniFile.h"

#include "base/Error.h"
#include "settings/FileLock.h"
#include "text/TextHelpers.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <vector>

namespace kovra::IniFile {

namespace {

enum class Encoding { Utf8, Cp1252, Utf16LE, Utf16BE };

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LEBom("\xFF\xFE", 2);
const QByteArray kUtf16BEBom("\xFE\xFF", 2);

QString encodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8:
        return QStringLiteral("UTF-8");
    case Encoding::Cp1252:
        return QStringLiteral("Windows-1252");
    case Encoding::Utf16LE:
        return QStringLiteral("UTF-16 LE");
    case Encoding::Utf16BE:
        return QStringLiteral("UTF-16 BE");
    }
    return {};
}

bool isUtf16(Encoding encoding) {
    return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes map to the C1
// controls of the same value, as Windows itself decodes them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One byte gives one character and no byte is refused, so this can serve as the fallback for a
// line that is not valid UTF-8.
QString decodeCp1252(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// Empty when a character has no byte in Windows-1252.
std::optional<QByteArray> encodeCp1252(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Outside 0x80..0x9F the character's number is its byte. U+0080 itself is not in the table
        // and so cannot be encoded, while U+0081 is.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        const auto* found = std::find(kCp1252High.begin(), kCp1252High.end(), u);
        if (found == kCp1252High.end())
            return std::nullopt;
        // The place in the table gives the byte: U+201C is at index 19, so it becomes 0x80 + 19 =
        // 0x93.
        bytes.append(static_cast<char>(0x80 + (found - kCp1252High.begin())));
    }
    return bytes;
}

// Searches in raw bytes advance by this step, so they never start in the middle of a UTF-16 unit.
qsizetype unitSize(Encoding encoding) {
    return isUtf16(encoding) ? 2 : 1;
}

// The caller makes sure that a whole unit lies at this offset; UTF-16 reads the byte after it too.
// In UTF-16 LE the bytes 0D 00 give 0x000D.
char16_t unitAt(const QByteArray& bytes, qsizetype at, Encoding encoding) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    if (encoding == Encoding::Utf16LE)
        return static_cast<char16_t>(byte(at) | byte(at + 1) << 8);
    if (encoding == Encoding::Utf16BE)
        return static_cast<char16_t>(byte(at) << 8 | byte(at + 1));
    return byte(at);
}

// Writes no byte order mark: the text goes into the middle of a file, and Document keeps the
// file's own mark apart.
QByteArray encodeUtf16(const QString& text, Encoding encoding) {
    QStringEncoder encoder(encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE
                                                         : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
    return encoder(text);
}

// No NUL, every surrogate in a pair: what every encoding here can carry and read back.
bool isStorable(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isNull())
            return false;
        // A complete pair is stepped over as a whole, so a surrogate that reaches the test below
        // has no partner.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return false;
    }
    return true;
}

// Only Windows-1252 can come back empty; the Unicode encodings have bytes for whatever isStorable
// lets through.
std::optional<QByteArray> encode(const QString& text, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Cp1252:
        return encodeCp1252(text);
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        return encodeUtf16(text, encoding);
    }
    return std::nullopt;
}

// assemble writes back raw and eol alone. text serves for searching, and Edited does not refresh
// it in a line it changes or fill it in a line it adds.
struct Line {
    QByteArray raw; // the line's bytes, without its line ending
    QByteArray eol; // the line ending's bytes; empty for a last line without one
    QString text;   // raw, decoded
};

struct Document {
    QByteArray bom;
    Encoding encoding = Encoding::Utf8;
    std::vector<Line> lines;
};

[[noreturn]] void notUnderstood(const QString& path, const QString& reason) {
    throw ComError(ErrorNumber::FileAccess,
                   QStringLiteral("El archivo «%1» no puede entenderse como archivo de "
                                  "configuración: %2. No se ha leído ni modificado.")
                       .arg(path, reason));
}

// Splits before decoding, by whole code units, so that a 0x0A byte that is half of another UTF-16
// character ends no line. "a\r\nb" gives "a" with the ending "\r\n", then "b" with none. No byte
// is dropped, and an empty body gives no lines.
std::vector<Line> split(const QByteArray& body, Encoding encoding) {
    std::vector<Line> lines;
    const qsizetype unit = unitSize(encoding);
    qsizetype start = 0;
    for (qsizetype at = 0; at + unit <= body.size(); at += unit) {
        if (unitAt(body, at, encoding) != u'\n')
            continue;
        qsizetype end = at;
        // The length test keeps the look back inside the current line: an empty line has no unit
        // of its own before the line feed.
        if (end - start >= unit && unitAt(body, end - unit, encoding) == u'\r')
            end -= unit;
        lines.push_back({body.mid(start, end - start), body.mid(end, at + unit - end), {}});
        start = at + unit;
    }
    if (start < body.size())
        lines.push_back({body.mid(start), {}, {}});
    return lines;
}

Document decode(const QString& path, const QByteArray& bytes) {
    Document doc;
    for (const auto& [bom, encoding] :
         {std::pair{kUtf8Bom, Encoding::Utf8}, std::pair{kUtf16LEBom, Encoding::Utf16LE},
          std::pair{kUtf16BEBom, Encoding::Utf16BE}}) {
        // Without a mark the encoding stays UTF-8 for now; the line contents may still turn it
        // into Windows-1252 below.
        if (bytes.startsWith(bom)) {
            doc.bom = bom;
            doc.encoding = encoding;
            break;
        }
    }
    const QByteArray body = bytes.mid(doc.bom.size());
    // Lines are decoded one by one, so a U+FEFF at the start of any of them must stay in the text
    // instead of being dropped as a byte order mark.
    const auto flags =
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;

    if (isUtf16(doc.encoding)) {
        if (body.size() % 2 != 0)
            notUnderstood(path, QStringLiteral("su texto UTF-16 termina a mitad de un carácter"));
        doc.lines = split(body, doc.encoding);
        for (Line& line : doc.lines) {
            QStringDecoder decoder(doc.encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE
                                                                     : QStringConverter::Utf16BE,
                                   flags);
            line.text = decoder(line.raw);
            if (decoder.hasError() || !isStorable(line.text))
                notUnderstood(
                    path, QStringLiteral("su texto UTF-16 tiene caracteres nulos o incompletos"));
        }
        return doc;
    }

    if (body.contains('\0'))
        notUnderstood(path, QStringLiteral("contiene bytes nulos y no empieza con la marca de "
                                           "UTF-16"));
    // Each line on its own: one stray byte of another encoding spoils only its line.
    bool utf8BeyondAscii = false;
    bool otherBytes = false;
    doc.lines = split(body, doc.encoding);
    for (Line& line : doc.lines) {
        QStringDecoder utf8(QStringConverter::Utf8, flags);
        line.text = utf8(line.raw);
        // UTF-8 beyond ASCII takes more bytes than UTF-16 units (two or three bytes for one, four
        // for two), so equal sizes in a valid line mean plain ASCII.
        const bool ascii = line.text.size() == line.raw.size();
        if (utf8.hasError()) {
            line.text = decodeCp1252(line.raw);
            otherBytes = true;
        } else if (!ascii) {
            utf8BeyondAscii = true;
        }
    }
    // The encoding chosen here is the one new text is written in. A file whose only byte beyond
    // ASCII is a lone E9 becomes Windows-1252; if another line holds C3 A9, it stays UTF-8. Plain
    // ASCII stays UTF-8 too.
    if (doc.bom.isEmpty() && !utf8BeyondAscii && otherBytes)
        doc.encoding = Encoding::Cp1252;
    return doc;
}

// For an unchanged Document this gives back the very bytes that decode received.
QByteArray assemble(const Document& doc) {
    QByteArray bytes = doc.bom;
    for (const Line& line : doc.lines)
        bytes += line.raw + line.eol;
    return bytes;
}

// A line's blanks, and the stray carriage return of a "\r\r\n" line ending.
QString trimBlanks(const QString& s) {
    return TrimEnds(s, u" \t\r");
}

// Other is text without a usable key, such as a line with no '=' or with nothing before it. locate
// still counts it as section content, so a new key goes after it.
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
        // For "[Red]" the bracket is at 4, and mid(1, 3) gives "Red". Without a closing bracket
        // the length -1 takes the rest of the line; text after the bracket is ignored.
        return {Kind::Section, trimBlanks(t.mid(1, close < 0 ? -1 : close - 1)), -1};
    }
    // Searched in the untrimmed line, because Lookup uses the position there: in "  a = b" it is
    // 4, not 2.
    const qsizetype equals = content.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {Kind::Other, {}, -1};
    const QString key = trimBlanks(content.left(equals));
    if (key.isEmpty())
        return {Kind::Other, {}, -1};
    return {Kind::Key, key, equals};
}

// Section and key names both match without regard to case, so a write to "COLOR" changes an
// existing "Color".
bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A keyLine of 0 or more decides alone. With both at -1 the section does not exist either.
struct Location {
    qsizetype keyLine = -1;    // the line holding the key
    qsizetype sectionEnd = -1; // where a new key of the first matching section goes
};

// Expects trimmed names, as parse returns them. Sections that repeat a name are all searched, and
// the first matching key wins. With "[A]", "x=1", a blank line and "[B]", looking for y in A
// leaves sectionEnd at 2, before the blank line.
Location locate(const Document& doc, const QString& section, const QString& key) {
    Location where;
    bool inSection = false;
    bool firstSectionOpen = false;
    for (qsizetype i = 0; i < static_cast<qsizetype>(doc.lines.size()); ++i) {
        const Parsed p = parse(doc.lines[i].text);
        if (p.kind == Kind::Section) {
            inSection = sameName(p.name, section);
            // True only for the first section of that name; a later one can still supply the key
            // but does not move the place for a new one.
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

// Where a key line's value begins in its bytes: after the first '=' and the blanks after it. In
// every encoding here '=', space and tab are single code units that no other character contains.
qsizetype valueStart(const QByteArray& raw, Encoding encoding) {
    const qsizetype unit = unitSize(encoding);
    qsizetype at = 0;
    while (at + unit <= raw.size() && unitAt(raw, at, encoding) != u'=')
        at += unit;
    at += unit;
    while (at + unit <= raw.size() &&
           (unitAt(raw, at, encoding) == u' ' || unitAt(raw, at, encoding) == u'\t'))
        at += unit;
    // Without an '=' the step past it would lie beyond the end. In "a = b" the result is 4, so the
    // bytes "a = " are kept.
    return std::min(at, raw.size());
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    // A missing file reads as empty, so its keys look absent; one that exists but cannot be opened
    // raises an error.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw ComError(
            ErrorNumber::FileAccess,
            QStringLiteral("No puede leerse el archivo «%1»: %2").arg(path, file.errorString()));
    return file.readAll();
}

bool holdsLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

// Refuses names that parse would read back differently: a key "a=b" would become key "a", one that
// starts with ';' a comment, and a ']' would cut a section name short. An empty value is allowed.
void checkNames(const QString& section, const QString& key, const QString& value) {
    const QString k = trimBlanks(key);
    const QString s = trimBlanks(section);
    // Line breaks are looked for in the untrimmed name, because trimBlanks would hide a carriage
    // return at its ends that would still be written.
    const bool badSection = s.isEmpty() || holdsLineBreak(section) || s.contains(QLatin1Char(']'));
    const bool badKey = k.isEmpty() || holdsLineBreak(key) || k.contains(QLatin1Char('=')) ||
                        k.startsWith(QLatin1Char('[')) || k.startsWith(QLatin1Char(';')) ||
                        k.startsWith(QLatin1Char('#'));
    if (badSection || badKey || holdsLineBreak(value) || !isStorable(section) || !isStorable(key) ||
        !isStorable(value))
        throw ComError(
            ErrorNumber::BadArgument,
            QStringLiteral("La sección «%1» o la clave «%2», o su valor, no caben en una "
                           "línea de un archivo de configuración")
                .arg(section, key));
}

// The bytes of text in the file's encoding. The message never quotes the value: it may be
// anything a caller stores, and callers show these messages to users.
QByteArray encodeFor(const Document& doc, const QString& text, const QString& path,
                     const QString& section, const QString& key) {
    std::optional<QByteArray> bytes = encode(text, doc.encoding);
    if (!bytes)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("La clave «%1» de la sección «%2» no puede guardarse en el "
                                      "archivo «%3»: su valor tiene caracteres que la "
                                      "codificación del archivo (%4) no puede representar. El "
                                      "archivo no se ha modificado.")
                           .arg(key, section, path, encodingName(doc.encoding)));
    return *bytes;
}

} // namespace

// A missing key and a key with an empty value both give an empty text.
QString Lookup(const QByteArray& content, const QString& section, const QString& key,
               const QString& fileName) {
    const Document doc = decode(fileName, content);
    const Location where = locate(doc, trimBlanks(section), trimBlanks(key));
    if (where.keyLine < 0)
        return {};
    const QString& text = doc.lines[where.keyLine].text;
    // Only the first '=' separates, so "a = b=c" gives "b=c". Quotes and a ';' after the value are
    // part of it.
    return trimBlanks(text.mid(parse(text).equals + 1));
}

// Replaces the value of an existing key, adds the key to its section, or adds the section at the
// end, in that order of preference. Returns the whole new content and writes nothing itself.
QByteArray Edited(const QByteArray& content, const QString& section, const QString& key,
                  const QString& value, const QString& fileName) {
    checkNames(section, key, value);
    Document doc = decode(fileName, content);

    // A file without any line ending yet gets its platform's: Windows' for UTF-16.
    QByteArray eol = isUtf16(doc.encoding) ? encodeUtf16(QStringLiteral("\r\n"), doc.encoding)
                                           : QByteArray("\n");
    // The first line ending in the file serves for every line added, even where the file mixes
    // several.
    for (const Line& line : doc.lines) {
        if (!line.eol.isEmpty()) {
            eol = line.eol;
            break;
        }
    }
    auto encoded = [&](const QString& text) {
        return encodeFor(doc, text, fileName, section, key);
    };
    std::vector<QByteArray> added;
    auto insertAt = [&](qsizetype at) {
        // A last line without an ending needs one first, or the new text would run on in it:
        // "[A]\nx=1" plus y=2 gives "[A]\nx=1\ny=2\n".
        if (at > 0 && doc.lines[at - 1].eol.isEmpty())
            doc.lines[at - 1].eol = eol;
        for (QByteArray& raw : added)
            doc.lines.insert(doc.lines.begin() + at++, Line{std::move(raw), eol, {}});
    };

    const Location where = locate(doc, trimBlanks(section), trimBlanks(key));
    if (where.keyLine >= 0) {
        // Keep the key's own bytes and the spacing around '='; only the value changes.
        Line& line = doc.lines[where.keyLine];
        // Everything after the start of the old value goes, trailing blanks included; the line
        // ending is kept apart in eol and stays.
        line.raw = line.raw.left(valueStart(line.raw, doc.encoding)) + encoded(value);
    } else if (where.sectionEnd >= 0) {
        added.push_back(encoded(key + QLatin1Char('=') + value));
        insertAt(where.sectionEnd);
    } else {
        const qsizetype at = static_cast<qsizetype>(doc.lines.size());
        // Sets a new section off with an empty line, unless the file has no lines or already ends
        // with a blank one.
        if (at > 0 && !trimBlanks(doc.lines[at - 1].text).isEmpty())
            added.emplace_back();
        added.push_back(encoded(QLatin1Char('[') + section + QLatin1Char(']')));
        added.push_back(encoded(key + QLatin1Char('=') + value));
        insertAt(at);
    }

    // Windows-1252 bytes that happen to form UTF-8 would be read back as other characters.
    const QByteArray result = assemble(doc);
    // Compared with the trimmed value, since Lookup drops outer blanks. In a Windows-1252 file
    // "Ã©" is written as C3 A9, which decode takes for the UTF-8 form of "é"; the texts differ, so
    // the edit is refused.
    if (Lookup(result, section, key, fileName) != trimBlanks(value))
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("La clave «%1» de la sección «%2» no puede guardarse en el "
                                      "archivo «%3»: en su codificación (%4) su valor se leería "
                                      "como otro texto. El archivo no se ha modificado.")
                           .arg(key, section, fileName, encodingName(doc.encoding)));
    return result;
}

// Takes no lock and so never waits for a writer.
QString Read(const QString& path, const QString& section, const QString& key) {
    return Lookup(readBytes(path), section, key, path);
}

// lock is declared after target, so it is released first and the target outlives it.
struct Lock::Held {
    QString path;
    std::optional<int> newFileMode;
    std::unique_ptr<WriteTarget> target;
    std::unique_ptr<FileLock> lock;
};

Lock::Lock(const QString& path, WriteOptions options) : held_(std::make_unique<Held>()) {
    held_->path = path;
    held_->newFileMode = options.newFileMode;
    held_->target = std::make_unique<WriteTarget>(path, options.links);
    // Built after the target, which tells it where the lock file goes. If the wait runs out this
    // throws and no Lock comes into being.
    held_->lock =
        std::make_unique<FileLock>(*held_->target, path, std::chrono::seconds(kLockWaitSeconds),
                                   options.clock ? *options.clock : WaitClock::Real());
}

// Defaulted here, where Held is a complete type, as destroying it requires.
Lock::~Lock() = default;

void Lock::Write(const QString& section, const QString& key, const QString& value) const {
    checkNames(section, key, value);
    // Read while the lock is held, so the edit starts from what the previous lock holder left. A
    // target without content to read is edited as an empty file. Edited can throw, and Replace is
    // then not reached.
    const std::optional<QByteArray> before = held_->target->Read();
    const QByteArray content =
        Edited(before.value_or(QByteArray()), section, key, value, held_->path);
    held_->target->Replace(content, held_->newFileMode);
}

void Write(const QString& path, const QString& section, const QString& key, const QString& value,
           WriteOptions options) {
    // Checked before the lock is taken, so bad arguments fail without a wait and without a lock
    // file.
    checkNames(section, key, value);
    // The temporary Lock lives until the end of this statement and so covers the reading, the edit
    // and the replacement.
    Lock(path, options).Write(section, key, value);
}

} // namespace kovra::IniFile
