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

#include <memory>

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

} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
    TCommandLine command;
    QStringList rest = arguments;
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
    const QString name
        = QStringLiteral("zendo-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return name;
}

bool HandOver(const QString& server_name, const QString& word, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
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
    // there: whether another program listens is asked first, never left to listen().
    QLockFile turn(SocketPath(server_name) + QStringLiteral(".lock"));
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
