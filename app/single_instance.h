// One ZENDO per user and glossary, and lookups from anywhere: the command line ("zendo [DIR]
// [WORD]"), the local socket that a running ZENDO listens on (named after the user and the
// glossary directory's canonical path), the hand-over of a word to it, and TLookupServer, which
// receives the words for its window. A hand-over is the word's UTF-8 bytes after their length
// (4 bytes, big-endian, at most kMaxLookupBytes); the server answers one byte once its window
// has searched for the word.
// Thread-safety: UI thread only. Lifetime: the server lives as long as its window and removes
// its socket when it goes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace zendo {

inline constexpr int kMaxLookupBytes = 64 * 1024;

struct TCommandLine {
    QString directory; // empty: the program's own directory
    QString word; // empty: nothing to look up
};

// The arguments after the program's name. The first one is the glossary directory when it
// begins as a path does ("/", "./", "../"), whether or not the directory is there (a missing one
// gets the program's warning), or when it names an existing directory and holds a '/' or the
// glossary ("datalar.dat"); a bare word that happens to name a folder of the working directory
// ("zendo Belgeler" in the home folder) stays a word, and so does "km/s". The other arguments
// are the word, joined by blanks.
TCommandLine ParseCommandLine(const QStringList& arguments);

// The socket name for the glossary in `directory`: the user's id and a digest of the
// directory's canonical path, in $XDG_RUNTIME_DIR when there is one (private to the user), else
// in the system's temporary folder.
QString LookupServerName(const QString& directory);

// Hands `word` (empty: only bring the window forward) to the ZENDO listening on `server_name`.
// True once that program has taken it; false when none listens or it did not answer within
// `timeout_ms`.
bool HandOver(const QString& server_name, const QString& word, int timeout_ms = 5000);

class TLookupServer : public QObject {
    Q_OBJECT

public:
    explicit TLookupServer(QObject* parent = nullptr);
    ~TLookupServer() override;

    // Listens on `server_name`, only for this user; a socket left behind by a program that
    // ended is replaced. False when another program listens there (or the socket cannot be
    // made).
    bool Listen(const QString& server_name);
    QString ServerName() const;

signals:
    // A hand-over arrived; the sender is answered when the connected slots have returned.
    void WordArrived(const QString& word);

private:
    void Accept();

    QLocalServer* server_;
};

} // namespace zendo
