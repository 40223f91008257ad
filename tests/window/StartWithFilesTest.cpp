// The program started with files, as a file manager's "Open With" starts it while it is not
// running. The files are kept until the start has chosen its phone and then copied to that
// phone; with no phone to choose, or the phone gone before they are taken, the person is told
// in the error sheet which files were not copied and why. (They used to be refused at once,
// no phone being connected yet, and only logged.) Names a start may be given that are no
// plain file of this computer are each copied or said, by name.

#include "QuillonHome.h"
#include "TestWait.h"
#include "shell/FileHandOver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace StartWithFiles {

const QByteArray kOpened = "opened with Quillon\n";
const QString kNotCopied = QStringLiteral("Error: Copy To Device: The files handed to Quillon were not copied: ");

// What the person is told of `files`, as the error sheet logs it.
QByteArray told(const QString &why, const QStringList &files)
{
    QStringList lines{kNotCopied + why};
    for (const QString &file : files)
        lines << QStringLiteral("\u201c%1\u201d").arg(file);
    return lines.join(QLatin1Char('\n')).toUtf8();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
           && file.write(bytes) == bytes.size();
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program started with files, the simulated phones in a folder of its own, the files in
// another. The phone is an iPod touch of an older system, which brings no archive question:
// the start's files would wait for an answer a test cannot click.
struct Start
{
    Start()
    {
        q.turnOnLog();
        q.extraEnvironment.insert("QUILLON_SIM_DEVICES", devices.path());
        q.extraEnvironment.insert("VOV_UDEZIR_DISABLE", "All");
    }
    ~Start()
    {
        if (run && run->state() != QProcess::NotRunning)
            quitQuillon(*run);
    }

    bool attachPhone(const QByteArray &faults = {})
    {
        const QString staging = devices.path() + "/.staging";
        if (!copyTree(fixturePath("devices/usb-phone"), staging))
            return false;
        QByteArray plist = read(staging + "/device.plist");
        plist.replace("<string>iPhone</string>", "<string>iPod</string>");
        plist.replace("<string>10.2</string>", "<string>4.3</string>");
        return write(staging + "/device.plist", plist) && (faults.isEmpty() || write(staging + "/faults.plist", faults))
               && QDir().rename(staging, phone());
    }
    QString phone() const { return devices.path() + "/ipod"; }
    QString onPhone(const QString &name) const { return phone() + "/media/Fernlow/" + name; }

    // Started in the folder of the files, the way a shell starts it: `commandLine` is read by
    // the shell (its quoting, and printf's octal escapes for bytes that are not UTF-8).
    bool start(const QString &commandLine)
    {
        run = std::make_unique<QProcess>();
        run->setProcessEnvironment(q.environment(600000));
        run->setWorkingDirectory(local.path());
        run->start("/bin/sh", {"-c", "exec \"$0\" " + commandLine, buildPath("bin/Quillon")});
        return run->waitForStarted(10000);
    }
    bool logShows(const QByteArray &text) const
    {
        return waitFor([&] { return q.logText().contains(text); }, scaledTimeoutMs(60000));
    }

    QuillonHome q;
    QTemporaryDir devices;
    QTemporaryDir local;
    std::unique_ptr<QProcess> run;
};

TEST(StartWithFiles, TheFilesGoToThePhoneTheStartChoosesOrThePersonIsToldWhichWereNotCopied)
{
    const struct
    {
        const char *name;
        bool phone;
        bool phoneGoes; // while the start sets it up, the files waiting for it
        bool noDeviceLibrary = false;
    } cases[] = {
        {"a phone is attached", true, false},
        {"no phone is attached", false, false},
        {"the phone goes before they are taken", true, true},
        {"no device library, so no phone to choose", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Start s;
        const QString file = s.local.path() + "/opened.txt";
        ASSERT_TRUE(write(file, kOpened));
        // The media area's service is held as the phone is set up.
        const QByteArray hold = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                "<key>HeldServices</key><array><string>com.apple.afc</string></array></dict></plist>\n";
        if (c.phone)
            ASSERT_TRUE(s.attachPhone(c.phoneGoes ? hold : QByteArray()));
        if (c.noDeviceLibrary)
            s.q.extraEnvironment.insert("QUILLON_MOBILEDEVICE_LIBRARY", s.local.path() + "/no-such-library.so");
        ASSERT_TRUE(s.start("opened.txt")) << errorOutput(*s.run).constData();

        if (c.phoneGoes) {
            ASSERT_TRUE(waitFor([&] { return read(s.phone() + "/held").trimmed() == "com.apple.afc"; },
                                scaledTimeoutMs(60000)))
                << s.q.logText().constData();
            ASSERT_TRUE(write(s.phone() + "/away", {}));
            ASSERT_TRUE(QFile::remove(s.phone() + "/faults.plist"));
        }
        if (c.phone && !c.phoneGoes && !c.noDeviceLibrary) {
            EXPECT_TRUE(waitFor([&] { return read(s.onPhone("opened.txt")) == kOpened; }, scaledTimeoutMs(60000)))
                << s.q.logText().constData();
            EXPECT_FALSE(s.q.logText().contains(kNotCopied.toUtf8()));
        } else {
            const QString why = c.phoneGoes ? QStringLiteral("the device they were for is no longer connected.")
                                            : QStringLiteral("no device is connected.");
            EXPECT_TRUE(s.logShows(told(why, {file}))) << s.q.logText().constData();
            EXPECT_FALSE(QFileInfo::exists(s.onPhone("opened.txt")));
        }
        quitQuillon(*s.run);
    }
}

// Each name is copied as the file it names or said by name: a path with ".." in it is the
// file it leads to, a folder comes whole, a pipe is not waited on, a file that is not there
// does not stop the others, and a name that is not UTF-8 is never taken for the file whose
// name it decodes to (here one beside it, "caf\uFFFD.txt").
TEST(StartWithFiles, EveryNameGivenIsCopiedOrSaidByName)
{
    Start s;
    ASSERT_TRUE(s.attachPhone());
    const QString local = s.local.path();
    ASSERT_TRUE(write(local + "/plain.txt", kOpened));
    ASSERT_TRUE(write(local + "/Album/inside.txt", "in the folder\n"));
    ASSERT_TRUE(QDir().mkpath(local + "/sub"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(local + "/pipe.txt").constData(), 0600), 0);
    ASSERT_TRUE(write(QFile::decodeName(QFile::encodeName(local) + "/caf\xe9.txt"), "not UTF-8\n"));
    const QString decoded = QString::fromUtf8("caf\uFFFD.txt");
    ASSERT_TRUE(write(local + "/" + decoded, "another file\n"));

    ASSERT_TRUE(s.start("missing.txt \"$(printf 'caf\\351.txt')\" pipe.txt sub/../plain.txt Album /"))
        << errorOutput(*s.run).constData();

    EXPECT_TRUE(waitFor([&] { return read(s.onPhone("plain.txt")) == kOpened; }, scaledTimeoutMs(60000)))
        << s.q.logText().constData();
    EXPECT_TRUE(waitFor([&] { return read(s.onPhone("Album/inside.txt")) == "in the folder\n"; }, scaledTimeoutMs(60000)))
        << s.q.logText().constData();
    EXPECT_TRUE(s.logShows(told("they could not be found.", {local + "/missing.txt"}))) << s.q.logText().constData();
    EXPECT_TRUE(s.logShows(told("their names are not UTF-8, which Quillon cannot read.", {local + "/" + decoded})))
        << s.q.logText().constData();
    EXPECT_TRUE(s.logShows(QStringLiteral("\u201cpipe.txt\u201d: a named pipe").toUtf8())) << s.q.logText().constData();
    EXPECT_TRUE(s.logShows(QStringLiteral("\u201c/\u201d: it has no name to copy it under").toUtf8()))
        << s.q.logText().constData();
    const QStringList onPhone = QDir(s.phone() + "/media/Fernlow").entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(onPhone.join(", ").toStdString(), "Album, plain.txt, readme.txt");
    quitQuillon(*s.run);
}

// Two starts a moment apart, each with a file (a file manager that starts the program once
// for each file it opens): one runs, the other hands its file over to it, even while the one
// that runs is still starting, and both files reach the phone.
TEST(StartWithFiles, TwoStartsTogetherBothHaveTheirFilesCopied)
{
    Start s;
    ASSERT_TRUE(s.attachPhone());
    ASSERT_TRUE(write(s.local.path() + "/first.txt", "first\n"));
    ASSERT_TRUE(write(s.local.path() + "/second.txt", "second\n"));
    ASSERT_TRUE(s.start("first.txt"));
    auto other = s.q.start(600000, {s.local.path() + "/second.txt"});
    ASSERT_TRUE(other->waitForStarted(10000));
    // Whichever took the data folder first runs; the other ends once it has handed its file over.
    QProcess *ended = nullptr;
    ASSERT_TRUE(waitFor([&] {
        if (s.run->waitForFinished(10))
            ended = s.run.get();
        else if (other->waitForFinished(10))
            ended = other.get();
        return ended != nullptr;
    }, scaledTimeoutMs(60000)));
    expectCleanExit(*ended);
    EXPECT_FALSE(errorOutput(*ended).contains("Quillon is Already Running")) << errorOutput(*ended).constData();
    EXPECT_TRUE(waitFor([&] { return read(s.onPhone("first.txt")) == "first\n" && read(s.onPhone("second.txt")) == "second\n"; },
                        scaledTimeoutMs(60000)))
        << s.q.logText().constData();
    quitQuillon(ended == s.run.get() ? *other : *s.run);
}

// Connections to the running copy's hand-over socket that it has not yet read from: while it is
// stopped, each is a later start that has written its message.
int waitingHandOvers(const QuillonHome &q)
{
    const QByteArray name = "@" + FileHandOver::socketName(q.home.path() + "/.local/share/Quillon");
    QFile table("/proc/net/unix");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Num RefCount Protocol Flags Type St Inode Path; the listener's Flags say it listens.
        if (fields.size() == 8 && fields.at(7) == name && fields.at(3) != "00010000")
            ++count;
    }
    return count;
}

// The running copy's main thread held past the later start's 5 s wait for it (stopped, as a
// loaded machine or a long layout holds it): the later start's file is handed over once and
// copied once; the later start neither sends it again nor says the program is already running.
// (It used to count the wait as a failure: said "already running", or sent the files again.)
TEST(StartWithFiles, AFileHandedToACopyHeldPastTheSendersWaitIsCopiedOnce)
{
    Start s;
    ASSERT_TRUE(s.attachPhone());
    ASSERT_TRUE(write(s.local.path() + "/first.txt", "first\n"));
    ASSERT_TRUE(write(s.local.path() + "/second.txt", "second\n"));
    ASSERT_TRUE(s.start("first.txt"));
    // The running copy has chosen its phone and copied its own file: it listens.
    ASSERT_TRUE(waitFor([&] { return read(s.onPhone("first.txt")) == "first\n"; }, scaledTimeoutMs(60000)))
        << s.q.logText().constData();
    const qint64 running = s.run->processId();
    ASSERT_EQ(::kill(pid_t(running), SIGSTOP), 0);
    // Nothing between the stop and the go on may end the test, which would leave it stopped.
    auto later = s.q.start(600000, {s.local.path() + "/second.txt"});
    const bool started = later->waitForStarted(10000);
    const bool written = started && waitFor([&] { return waitingHandOvers(s.q) == 1; }, scaledTimeoutMs(60000));
    // Held past the sender's 5 s wait for the running copy to read.
    const bool endedWhileHeld = written && later->waitForFinished(8000);
    ::kill(pid_t(running), SIGCONT);
    ASSERT_TRUE(started);
    ASSERT_TRUE(written);
    EXPECT_FALSE(endedWhileHeld) << errorOutput(*later).constData();

    ASSERT_TRUE(later->state() == QProcess::NotRunning || later->waitForFinished(scaledTimeoutMs(60000)));
    expectCleanExit(*later);
    EXPECT_FALSE(errorOutput(*later).contains("Quillon is Already Running")) << errorOutput(*later).constData();
    EXPECT_TRUE(waitFor([&] { return read(s.onPhone("second.txt")) == "second\n"; }, scaledTimeoutMs(60000)))
        << s.q.logText().constData();
    // A second message would be a second copy: under a name of its own, or the replace question.
    EXPECT_TRUE(waitFor([&] { return waitingHandOvers(s.q) == 0; }, scaledTimeoutMs(60000)));
    const QStringList onPhone = QDir(s.phone() + "/media/Fernlow").entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(onPhone.join(", ").toStdString(), "first.txt, readme.txt, second.txt");
    EXPECT_FALSE(s.q.logText().contains("Error:")) << s.q.logText().constData();
    quitQuillon(*s.run);
}

} // namespace StartWithFiles
