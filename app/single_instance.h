// One ZENDO per user and glossary, and lookups from anywhere: the command line ("zendo [DIR]
// [WORD]"), the local socket that a running ZENDO listens on (named after the user and the
// glossary directory's canonical path), the hand-over of a word to it, and TLookupServer, which
// receives the words for its window. A hand-over is the word's UTF-8 bytes after their length
// (4 bytes, big-endian, at most kMaxLookupBytes); the server answers one byte once its window
// has taken the word.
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
    bool print = false; // "--print": the explanations on standard output, no window
    bool json = false; // "--json": with --print, as a JSON object
    bool selection = false; // "--selection": the word is the selected text
};

// The arguments after the program's name. The options "--print", "--json" and "--selection" are
// taken out wherever they stand before a "--", which itself is dropped; what follows it is never
// an option. Of what remains, the first one is the glossary directory when it
// begins as a path does ("/", "./", "../"), whether or not the directory is there (a missing one
// gets the program's warning), or when it names an existing directory and holds a '/' or the
// glossary ("datalar.dat"); a bare word that happens to name a folder of the working directory
// ("zendo Belgeler" in the home folder) stays a word, and so does "km/s". The other arguments
// are the word, joined by blanks.
TCommandLine ParseCommandLine(const QStringList& arguments);

// The socket name for the glossary in `directory`: the user's id and a digest of the
// directory's canonical path, in a folder of this user's that nobody else may write in:
// $XDG_RUNTIME_DIR when it is one, else "zendo-UID" in the temporary folder (made with mode
// 0700). Empty when no such folder can be had (another user made or opened it): the program then
// neither hands over nor listens.
QString LookupServerName(const QString& directory);

// Hands `word` (empty: only bring the window forward) to the ZENDO listening on `server_name`.
// True once that program has taken it; false when none listens, it did not answer within
// `timeout_ms`, or the socket is not this user's (its folder or the socket belongs to, or may be
// written by, another user, or the program at the other end runs as another user).
bool HandOver(const QString& server_name, const QString& word, int timeout_ms = 5000);

class TLookupServer : public QObject {
    Q_OBJECT

public:
    explicit TLookupServer(QObject* parent = nullptr);
    ~TLookupServer() override;

    // Listens on `server_name`, only for this user; a socket left behind by a program that
    // ended is replaced. False when another program listens there, the socket cannot be made,
    // or its folder, socket or lock file is not this user's alone. A connection from another
    // user's program is dropped unread.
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
