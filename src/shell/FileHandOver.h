#pragma once
// Files given to a second start of Quillon ("quillon a.pdf b.txt", or a file manager's "Open
// With") are handed to the copy that runs, which takes them as files dropped on the program
// (FRWindow::filesDroppedOnDock); the second start then ends.
//
// The running copy listens on a local socket named after the user and its data folder (an
// abstract name: no file to leave behind, no path-length limit). Both ends check that the
// other is the same user (SO_PEERCRED): another user can neither hand files over nor receive
// the paths. A message is "QNFILES1\0" and then each absolute path's bytes followed by "\0";
// it ends when the sender closes. A message over 4 MiB or 10,000 paths, one that does not
// begin with the magic, a path that is not absolute, or a sender silent for 5 s is dropped
// whole.
//
// Paths travel as the system's bytes. A path whose bytes are not a name this program can open
// a file by (Qt names files in Unicode, so bytes that are not UTF-8 come back as other bytes)
// is never opened under the name it decodes to, which may be another file's: it is handed on
// as unreadable, shown as near as it decodes, for the person to be told.
//
// Server: main thread (QSocketNotifier); filesReceived is emitted on it, once per message.
// send(): any thread, blocking while the running copy reads (see kVerdictMs).
//
// The listener takes a message only once the sender has closed its end, and closes its own
// end once it has read the message: that close is the sender's sign it was taken. A listener
// that drops a message closes with it unread, which the sender sees as a reset. A message
// written whole and not yet answered is never sent again: the running copy's main thread may
// only be busy, and takes it once it is free.

#include <QByteArrayList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class FileHandOver : public QObject
{
    Q_OBJECT

public:
    explicit FileHandOver(const QString &dataFolder, QObject *parent = nullptr);
    ~FileHandOver() override;

    // Starts listening; false (logged) when the name is taken or the socket cannot be made.
    bool listen();
    bool isListening() const;

    // How a hand-over ended. NotTaken: nothing listens, or the listener dropped the message
    // (sending again is safe). Unanswered: written whole, the listener has not read it within
    // kVerdictMs (it will, once its main thread turns; sending again would hand it over twice).
    // Cut: only part of it could be written, and the listener may take the part written.
    enum class Delivery { Taken, NotTaken, Unanswered, Cut };
    static Delivery deliver(const QString &dataFolder, const QList<QByteArray> &paths, int verdictMs = kVerdictMs);

    // Hands `files` (absolute paths, as bytes) to the copy listening for `dataFolder`; true
    // once it has them all.
    static bool sendPaths(const QString &dataFolder, const QList<QByteArray> &paths);
    static bool send(const QString &dataFolder, const QStringList &files);

    // The abstract socket name of a data folder's listener (without the leading NUL).
    static QByteArray socketName(const QString &dataFolder);

    // The files of a command line, as the system's bytes: arguments that are not options,
    // file URLs of this computer turned into paths, relative paths made absolute against
    // `workingFolder` (left out when it is empty: it has gone); other URLs are left out.
    static QList<QByteArray> pathsFromArguments(const QList<QByteArray> &arguments, const QByteArray &workingFolder);
    static QStringList filesFromArguments(const QStringList &arguments, const QString &workingFolder);

    // Paths split into the files this program can open by name and the unreadable ones.
    struct Named
    {
        QStringList files;
        QStringList unreadable;
    };
    static Named named(const QList<QByteArray> &paths);

    static constexpr qsizetype kMaxMessageBytes = 4 * 1024 * 1024;
    static constexpr int kMaxFiles = 10000;
    static constexpr int kMaxConnections = 8;
    // How long a sender waits for the listener to read its message (a loaded machine's main
    // thread can be busy for seconds).
    static constexpr int kVerdictMs = 30000;

signals:
    void filesReceived(const QStringList &files, const QStringList &unreadable);

private:
    struct Connection;
    void acceptConnections();
    void readFrom(Connection *connection);
    void drop(Connection *connection);

    QByteArray mName;
    int mListener = -1;
    class QSocketNotifier *mNotifier = nullptr;
    std::vector<std::unique_ptr<Connection>> mConnections;
};
