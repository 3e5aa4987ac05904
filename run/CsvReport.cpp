#include "run/CsvReport.h"

#include "base/Error.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kovra {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Each missing folder of the path is made 0700; the ones that exist stay as they are.
void makeFolder(const QString& folder) {
    const QStringList parts = QDir::cleanPath(folder).split(QLatin1Char('/'));
    QString path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (path.isEmpty())
            continue;
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        throw ComError(
            ErrorNumber::FileAccess,
            QStringLiteral("no puede crearse la carpeta %1: %2").arg(path, systemError(errno)));
    }
}

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw ComError(
                ErrorNumber::FileAccess,
                QStringLiteral("no puede escribirse %1: %2").arg(path, systemError(errno)));
        done += written;
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace

QString CsvField(const QString& value) {
    // A tab is quoted too, so that a name holding one reads back as one field anywhere.
    static const QString special = QStringLiteral(",\"\r\n\t");
    bool quote = false;
    for (const QChar c : value)
        if (special.contains(c)) {
            quote = true;
            break;
        }
    if (!quote)
        return value;
    QString inner = value;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QByteArray CsvDocument(const QStringList& header, const std::vector<QStringList>& rows) {
    QString text;
    auto line = [&](const QStringList& fields) {
        QStringList quoted;
        for (const QString& field : fields)
            quoted << CsvField(field);
        text += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    };
    line(header);
    for (const QStringList& row : rows)
        line(row);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString ReportFolder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/velmora/informes");
}

QString WriteReport(const QString& folder, const QDateTime& localTime, const QByteArray& document) {
    makeFolder(folder);
    const QString stem = folder + QStringLiteral("/informe-") +
                         localTime.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1;; ++attempt) {
        const QString path = stem +
                             (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) +
                             QStringLiteral(".csv");
        const QByteArray name = QFile::encodeName(path);
        Descriptor file(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0) {
            if (errno == EEXIST)
                continue;
            throw ComError(ErrorNumber::FileAccess,
                           QStringLiteral("no puede crearse %1: %2").arg(path, systemError(errno)));
        }
        try {
            writeAll(file.get(), document, path);
            if (::fsync(file.get()) != 0)
                throw ComError(
                    ErrorNumber::FileAccess,
                    QStringLiteral("no puede escribirse %1: %2").arg(path, systemError(errno)));
            if (::close(file.release()) != 0)
                throw ComError(
                    ErrorNumber::FileAccess,
                    QStringLiteral("no puede escribirse %1: %2").arg(path, systemError(errno)));
        } catch (...) {
            // A report cut short is worse than none.
            ::unlink(name.constData());
            throw;
        }
        return path;
    }
}

} // namespace kovra
