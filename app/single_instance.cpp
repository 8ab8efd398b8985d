#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zendo {

namespace {

constexpr char kTaken = '\x06';
// A sender that has not finished its message by then is dropped.
constexpr int kReceiveTimeoutMs = 5000;
constexpr int kLengthBytes = 4;
constexpr int kListenLockTimeoutMs = 5000;
constexpr int kProbeTimeoutMs = 1000;

// Where the socket of `server_name` lies: a bare name lies in the temporary folder.
QString SocketPath(const QString& server_name) {
    if (QDir::isAbsolutePath(server_name))
        return server_name;
    return QDir(QDir::tempPath()).filePath(server_name);
}

// What lies at `path`, without following a symbolic link; false when nothing does.
bool Inspect(const QString& path, struct stat& info) {
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Whether `info` is this user's and nobody else may write to it.
bool OwnAndClosed(const struct stat& info) {
    return info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the folder `path` is this user's own, shut to everybody else's writes.
bool PrivateFolder(const QString& path) {
    struct stat info { };
    return Inspect(path, info) && S_ISDIR(info.st_mode) && OwnAndClosed(info);
}

// Whether a thing at `path` may be trusted: absent, or this user's and shut to others' writes
// (a socket or lock file that another user planted is never used, nor replaced).
bool AbsentOrOwn(const QString& path) {
    struct stat info { };
    if (!Inspect(path, info))
        return errno == ENOENT;
    return OwnAndClosed(info) && !S_ISLNK(info.st_mode);
}

// Whether the socket `server_name` may be used: its folder is private to this user and the
// socket, when it is there, is this user's.
bool TrustedSocket(const QString& server_name) {
    const QString path = SocketPath(server_name);
    return PrivateFolder(QFileInfo(path).absolutePath()) && AbsentOrOwn(path);
}

// Whether the program at the other end of the connected socket `descriptor` runs as this user.
bool PeerIsThisUser(qintptr descriptor) {
    struct ucred credentials { };
    socklen_t length = sizeof(credentials);
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return false;
    return credentials.uid == getuid();
}

// This user's folder for the lookup sockets: $XDG_RUNTIME_DIR when it is this user's and shut
// to others (as the session manager makes it), else "zendo-UID" in the temporary folder, made
// with mode 0700. Empty when neither can be trusted (another user made that folder first, or
// opened it to others): then no socket is used.
QString SocketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && PrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const QString folder
        = QDir(QDir::tempPath()).filePath(QStringLiteral("zendo-%1").arg(getuid()));
    if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info { };
    // Not only shut to others' writes: the names in it tell which glossaries are open.
    if (!Inspect(folder, info) || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 077) != 0) {
        std::fprintf(stderr,
            "zendo: %s başka bir kullanıcının ya da herkese açık; kelimeler başka bir ZENDO'ya "
            "aktarılmayacak.\n",
            QFile::encodeName(folder).constData());
        return {};
    }
    return folder;
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
    TCommandLine command;
    QStringList rest;
    bool options_end = false;
    for (const QString& argument : arguments) {
        if (options_end) {
            rest << argument;
        } else if (argument == QStringLiteral("--")) {
            options_end = true;
        } else if (argument == QStringLiteral("--print")) {
            command.print = true;
        } else if (argument == QStringLiteral("--json")) {
            command.json = true;
        } else if (argument == QStringLiteral("--selection")) {
            command.selection = true;
        } else {
            rest << argument;
        }
    }
    if (!rest.isEmpty()) {
        const QString& first = rest.front();
        const QFileInfo info(first);
        const bool written_as_path = first.startsWith(QLatin1Char('/'))
            || first.startsWith(QStringLiteral("./")) || first.startsWith(QStringLiteral("../"));
        const bool holds_slash = first.contains(QLatin1Char('/'));
        if (written_as_path
            || (info.isDir()
                && (holds_slash
                    || QFileInfo::exists(QDir(first).filePath(QStringLiteral("datalar.dat")))))) {
            command.directory = first;
            rest.removeFirst();
        }
    }
    command.word = rest.join(QLatin1Char(' '));
    return command;
}

QString LookupServerName(const QString& directory) {
    QString path = QFileInfo(directory).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QDir(directory).absolutePath());
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256)
              .toHex()
              .left(24);
    const QString folder = SocketFolder();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(
        QStringLiteral("zendo-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest)));
}

bool HandOver(const QString& server_name, const QString& word, int timeout_ms) {
    if (server_name.isEmpty() || !TrustedSocket(server_name))
        return false;
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    // The word goes to no other user's program, whatever the socket's name.
    if (!PeerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    // Four bytes of UTF-8 at most per character: the word always fits the message.
    const QByteArray bytes = word.left(kMaxLookupBytes / 4).toUtf8();
    QByteArray message(kLengthBytes, '\0');
    qToBigEndian<quint32>(quint32(bytes.size()), message.data());
    message += bytes;
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken;
}

TLookupServer::TLookupServer(QObject* parent)
    : QObject(parent)
    , server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &TLookupServer::Accept);
}

TLookupServer::~TLookupServer() {
    server_->close();
}

bool TLookupServer::Listen(const QString& server_name) {
    // Two programs starting at once take turns; the lock goes with its holder, even a killed
    // one. A socket made with access options is renamed into place, replacing one that is
    // there: whether another program listens is asked first, never left to listen(). Only in
    // a folder of this user's, never next to another user's socket or lock file.
    const QString lock_path = SocketPath(server_name) + QStringLiteral(".lock");
    if (server_name.isEmpty() || !TrustedSocket(server_name) || !AbsentOrOwn(lock_path))
        return false;
    QLockFile turn(lock_path);
    if (!turn.tryLock(kListenLockTimeoutMs))
        return false;
    QLocalSocket probe;
    probe.connectToServer(server_name);
    if (probe.waitForConnected(kProbeTimeoutMs)) {
        probe.abort();
        return false;
    }
    // Nobody answers: whatever is there is the socket of a program that ended.
    QLocalServer::removeServer(server_name);
    return server_->listen(server_name);
}

QString TLookupServer::ServerName() const {
    return server_->fullServerName();
}

void TLookupServer::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Words come from this user's programs only.
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kReceiveTimeoutMs, socket, [socket] { socket->abort(); });
        auto done = std::make_shared<bool>(false);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, done] {
            if (*done) {
                socket->readAll();
                return;
            }
            if (socket->bytesAvailable() < kLengthBytes)
                return;
            char header[kLengthBytes];
            socket->peek(header, kLengthBytes);
            const quint32 length = qFromBigEndian<quint32>(header);
            if (length > quint32(kMaxLookupBytes)) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(kLengthBytes + length))
                return;
            socket->skip(kLengthBytes);
            const QString word = QString::fromUtf8(socket->read(qint64(length)));
            *done = true;
            // The window's search may open a message box, whose loop may drop the socket.
            const QPointer<QLocalSocket> alive(socket);
            emit WordArrived(word);
            if (alive.isNull())
                return;
            socket->putChar(kTaken);
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

} // namespace zendo
