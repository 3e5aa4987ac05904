#include "security/SodiumUtilerias.h"

#include "base/Error.h"
#include "settings/StoreEntries.h"
#include "text/TextHelpers.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra {

namespace {

void initSodium() {
    static const int status = sodium_init();
    if (status < 0)
        throw ComError(ErrorNumber::Internal,
                       QStringLiteral("No puede iniciarse la biblioteca de cifrado"));
}

// Wiped on every way out of a call, errors included.
struct Key {
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Wipes a buffer that held clear text when it goes out of scope.
struct Wipe {
    QByteArray& buffer;
    ~Wipe() {
        if (!buffer.isEmpty())
            sodium_memzero(buffer.data(), static_cast<std::size_t>(buffer.size()));
    }
};

[[noreturn]] void keyRefused(const QString& what, const QString& path, int error) {
    QString message = QStringLiteral("No puede %1 la clave de cifrado «%2»: %3")
                          .arg(what, path, SystemReason(error));
    if (error == EACCES)
        message += QStringLiteral(". ") + StoreEntries::AccessAdvice(path);
    throw ComError(ErrorNumber::FileAccess, message);
}

[[noreturn]] void cannotDecipher() {
    throw ComError(
        ErrorNumber::CannotDecipher,
        QStringLiteral("La credencial guardada no puede descifrarse con la clave de esta "
                       "instalación de Orbalis; vuelva a establecerla."));
}

[[noreturn]] void noStore(const char* action) {
    throw ComError(ErrorNumber::NoStoreLocated,
                   QStringLiteral("No puede %1 la credencial: aún no se ha localizado el almacén "
                                  "de configuración de Orbalis")
                       .arg(QLatin1String(action)));
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// False when the file does not exist.
bool readKey(const QString& path, Key& key) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        keyRefused(QStringLiteral("leerse"), path, errno);
    }
    // One byte more than a key, to tell a longer file from a key.
    unsigned char buffer[crypto_secretbox_KEYBYTES + 1];
    std::size_t total = 0;
    int error = 0;
    while (total < sizeof buffer) {
        const ssize_t got = ::read(fd, buffer + total, sizeof buffer - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (total == crypto_secretbox_KEYBYTES)
        std::memcpy(key.bytes, buffer, sizeof key.bytes);
    sodium_memzero(buffer, sizeof buffer);
    if (error != 0)
        keyRefused(QStringLiteral("leerse"), path, error);
    if (total != crypto_secretbox_KEYBYTES)
        throw ComError(
            ErrorNumber::FileAccess,
            QStringLiteral("La clave de cifrado «%1» no tiene %2 bytes; no se sustituye, "
                           "porque las credenciales guardadas dependen de ella")
                .arg(path)
                .arg(crypto_secretbox_KEYBYTES));
    return true;
}

// Writes a new key to a private temporary file and links it into place: the key appears whole
// or not at all, and a key that appeared meanwhile is kept and used instead. It belongs to
// whoever owns the store, so that a first run by root does not lock that user out of it, and
// the store's group may read it when the store is shared with that group alone.
void createKey(const QString& path, const QString& storePath, Key& key) {
    QByteArray temporary =
        QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.Orbalis.key.XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        keyRefused(QStringLiteral("crearse"), path, errno);
    randombytes_buf(key.bytes, sizeof key.bytes);
    int error = 0;
    struct stat store {};
    struct stat made {};
    mode_t mode = S_IRUSR | S_IWUSR;
    if (::stat(QFile::encodeName(storePath).constData(), &store) == 0 && ::fstat(fd, &made) == 0) {
        // Only root can give a file away; anyone else keeps the key, and gives it the store's
        // group only where they belong to it.
        if (::geteuid() == 0 && (made.st_uid != store.st_uid || made.st_gid != store.st_gid) &&
            ::fchown(fd, store.st_uid, store.st_gid) != 0)
            error = errno;
        else if (::geteuid() != 0 && made.st_gid != store.st_gid)
            (void)::fchown(fd, static_cast<uid_t>(-1), store.st_gid);
        // A store shared as velmora-config shares it: with its group, and no one else.
        if (error == 0 && (store.st_mode & (S_IRGRP | S_IRWXO)) == S_IRGRP &&
            ::fstat(fd, &made) == 0 && made.st_gid == store.st_gid)
            mode |= S_IRGRP;
    }
    if (error == 0 &&
        (::fchmod(fd, mode) != 0 || !writeAll(fd, key.bytes, sizeof key.bytes) || ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::link(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    ::unlink(temporary.constData());
    if (error == EEXIST) {
        if (!readKey(path, key))
            keyRefused(QStringLiteral("leerse"), path, ENOENT);
        return;
    }
    if (error != 0)
        keyRefused(QStringLiteral("crearse"), path, error);
}

} // namespace

SodiumUtilerias::SodiumUtilerias(std::shared_ptr<Installation> installation)
    : installation_(std::move(installation)) {
    initSodium();
}

QString SodiumUtilerias::keyPath() const {
    return QFileInfo(installation_->storePath).absolutePath() + QLatin1Char('/') +
           QLatin1String(kKeyFile);
}

QString SodiumUtilerias::Encripta(const QString& text) {
    if (installation_->storePath.isEmpty())
        noStore("cifrarse");
    const QString path = keyPath();
    Key key;
    if (!readKey(path, key))
        createKey(path, installation_->storePath, key);

    QByteArray clear = text.toUtf8();
    Wipe wipeClear{clear};
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(),
                   Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.constData()),
                          static_cast<unsigned long long>(clear.size()), nonce, key.bytes);
    return QLatin1String(kPrefix) + QString::fromLatin1(box.toBase64());
}

QString SodiumUtilerias::DesEncripta(const QString& text) {
    if (installation_->storePath.isEmpty())
        noStore("descifrarse");
    const QLatin1String prefix(kPrefix);
    if (!text.startsWith(prefix))
        cannotDecipher();
    const QString encoded = text.mid(prefix.size());
    for (const QChar c : encoded) {
        if (c.unicode() > 0x7F)
            cannotDecipher();
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        cannotDecipher();
    const QByteArray& box = *decoded;
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (box.size() < overhead)
        cannotDecipher();

    Key key;
    if (!readKey(keyPath(), key))
        cannotDecipher();
    QByteArray clear(box.size() - overhead, Qt::Uninitialized);
    Wipe wipeClear{clear};
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(clear.data()), nonce + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
            key.bytes) != 0)
        cannotDecipher();
    return QString::fromUtf8(clear);
}

} // namespace kovra
