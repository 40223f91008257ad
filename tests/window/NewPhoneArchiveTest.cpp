// A new phone's data and its own answer to "Archive Data From This iPhone?": phones plugged in
// one after another with the window left in each mode, of the older backup protocol and the
// current one. Each phone is asked; "Don't Archive" leaves its archive without a row, and
// "Archive" holds every call, message and voicemail its loads brought, row for row, whatever
// the phone before it answered. A phone that leaves, or a quit, before the answer is asked
// again; archives kept by earlier runs, which stored no answer, count as answered by what
// they hold; and the answer given outlives a damaged archive file.

#include "PhoneArchives.h"

#include "archive/ArchiveFolder.h"
#include "interfaces/ListControllerInterface.h"

#include <QAction>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace newphonearchive {

using namespace phonearchive;

struct Case
{
    const char *name;
    const char *mode;
    bool older;
};

} // namespace newphonearchive

class NewPhoneArchive : public testing::TestWithParam<newphonearchive::Case>
{
};

// Three phones in turn: the first archived, the second not (after one that was), the third
// archived (after one that was not).
TEST_P(NewPhoneArchive, EachPhoneIsArchivedByItsOwnAnswerAlone)
{
    using namespace newphonearchive;
    const Case c = GetParam();
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);

    const struct
    {
        int phone;
        const char *answer;
    } chain[] = {{1, "Archive"}, {2, "Don't Archive"}, {3, "Archive"}};
    for (const auto &step : chain) {
        SCOPED_TRACE(step.phone);
        if (step.phone > 1) {
            ASSERT_TRUE(sim.detach(QStringLiteral("p%1").arg(step.phone - 1)));
            ASSERT_TRUE(q.noneShown());
        }
        ASSERT_TRUE(attachPhone(sim, step.phone, c.older));
        ASSERT_TRUE(q.shown());
        // Asked, whatever the phone before it answered, and nothing of it kept meanwhile.
        ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
            << "phone " << step.phone << " was never asked";
        const Stored asked = storedIn(step.phone);
        EXPECT_TRUE(asked.calls.isEmpty() && asked.messages.isEmpty() && asked.voicemails.isEmpty())
            << qPrintable(asked.calls.join(", ") + " / " + asked.messages.join(", ") + " / " + asked.voicemails.join(", "));
        ASSERT_TRUE(answerArchiveQuestion(window, QLatin1String(step.answer)));
        if (step.phone == 1) {
            ASSERT_TRUE(window.selectSourceListMode(QLatin1String(c.mode)));
        }

        ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
        const bool archived = QLatin1String(step.answer) == QLatin1String("Archive");
        if (archived) {
            expectEveryRowArchived(step.phone);
        } else {
            const Stored stored = storedIn(step.phone);
            EXPECT_EQ(stored.flag, QStringList{"NO"});
            EXPECT_TRUE(stored.calls.isEmpty()) << qPrintable(stored.calls.join(", "));
            EXPECT_TRUE(stored.messages.isEmpty()) << qPrintable(stored.messages.join(", "));
            EXPECT_TRUE(stored.voicemails.isEmpty()) << qPrintable(stored.voicemails.join(", "));
            EXPECT_TRUE(stored.contacts.isEmpty()) << qPrintable(stored.contacts.join(", "));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, NewPhoneArchive,
    testing::Values(newphonearchive::Case{"MessagesOlder", "SMS", true},
                    newphonearchive::Case{"MessagesCurrent", "SMS", false},
                    newphonearchive::Case{"VoicemailOlder", "VOICEMAIL", true},
                    newphonearchive::Case{"VoicemailCurrent", "VOICEMAIL", false},
                    newphonearchive::Case{"CallLogOlder", "LOG", true},
                    newphonearchive::Case{"CallLogCurrent", "LOG", false},
                    newphonearchive::Case{"ContactsOlder", "CONTACTS", true},
                    newphonearchive::Case{"ContactsCurrent", "CONTACTS", false},
                    newphonearchive::Case{"NotesOlder", "NOTES", true},
                    newphonearchive::Case{"NotesCurrent", "NOTES", false},
                    newphonearchive::Case{"WebOlder", "WEB", true},
                    newphonearchive::Case{"WebCurrent", "WEB", false},
                    newphonearchive::Case{"AppsOlder", "FILESHARING", true},
                    newphonearchive::Case{"AppsCurrent", "FILESHARING", false},
                    newphonearchive::Case{"DiskOlder", "FILE", true},
                    newphonearchive::Case{"DiskCurrent", "FILE", false},
                    newphonearchive::Case{"MusicOlder", "MUSIC", true},
                    newphonearchive::Case{"MusicCurrent", "MUSIC", false},
                    newphonearchive::Case{"PhotosOlder", "PHOTOS", true},
                    newphonearchive::Case{"PhotosCurrent", "PHOTOS", false}),
    [](const testing::TestParamInfo<newphonearchive::Case> &info) { return std::string(info.param.name); });

namespace newphonearchive {

struct UnansweredCase
{
    const char *name;
    int sourceRow; // "LAST_SOURCE_INDEX": the mode shown as the phone comes
    bool quit;     // the program quits while the question is up; else the phone is unplugged
};

// Nothing of the phone is archived: no call, message or voicemail, and no answer stored.
void expectNothingArchived(int n)
{
    const Stored stored = storedIn(n);
    EXPECT_TRUE(stored.calls.isEmpty()) << qPrintable(stored.calls.join(", "));
    EXPECT_TRUE(stored.messages.isEmpty()) << qPrintable(stored.messages.join(", "));
    EXPECT_TRUE(stored.voicemails.isEmpty()) << qPrintable(stored.voicemails.join(", "));
    EXPECT_TRUE(stored.flag.isEmpty()) << qPrintable(stored.flag.join(", "));
}

// Quits as the person does, with Quit in the program's menu, and runs the program's loop
// until the quit has ended it.
void quitWithMenu(FRWindow &window)
{
    QAction *quit = window.menuBarInStrip()->findChild<QAction *>("terminate:");
    ASSERT_TRUE(quit);
    QTimer::singleShot(0, quit, [quit] { quit->trigger(); });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(scaledTimeoutMs(20000));
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

} // namespace newphonearchive

class UnansweredPhone : public testing::TestWithParam<newphonearchive::UnansweredCase>
{
};

// The question is up while Notes or Web loads the phone (and makes its archive file for the
// notes and bookmarks caches); the phone leaves, or the program quits, before the answer.
// Next time the phone is asked again, nothing of it is archived meanwhile, and "Archive"
// then archives every row.
TEST_P(UnansweredPhone, IsAskedAgainAndNothingOfItIsArchivedUntilArchive)
{
    using namespace newphonearchive;
    const UnansweredCase c = GetParam();
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setInteger(c.sourceRow, QStringLiteral("LAST_SOURCE_INDEX"));
    auto q = std::make_unique<LiveQuillon>(std::function<void(FRWindow &)>(), true);
    q->window->resize(1100, 700);
    ASSERT_TRUE(attachPhone(sim, 1, false));
    ASSERT_TRUE(q->shown());
    ASSERT_TRUE(waitUntil([&] { return q->window->archiveQuestion() != nullptr; }, kLiveDeviceWaitMs));
    // The mode's load runs under the question, as far as its caches, which make the phone's
    // archive file.
    const char *row = c.sourceRow == 5 ? "NOTES" : "WEB";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(archiveOf(1)); }, 3 * kLiveDeviceWaitMs))
        << "the caches made no archive file: the case is not shown";
    ASSERT_TRUE(waitUntil([&] { return !q->window->spinnerShown(QLatin1String(row)); }, 3 * kLiveDeviceWaitMs));

    if (c.quit) {
        quitWithMenu(*q->window);
        q.reset();
        q = std::make_unique<LiveQuillon>(std::function<void(FRWindow &)>(), true);
        q->window->resize(1100, 700);
        ASSERT_TRUE(q->shown());
    } else {
        ASSERT_TRUE(sim.detach(QStringLiteral("p1")));
        ASSERT_TRUE(q->noneShown());
        expectNothingArchived(1);
        ASSERT_TRUE(attachPhone(sim, 1, false));
        ASSERT_TRUE(q->shown());
    }
    FRWindow &window = *q->window;
    EXPECT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
        << "the phone was not asked again";
    // Its lists wait for the answer: nothing of it archived while they do.
    ASSERT_TRUE(waitUntil([&] { return !window.spinnerShown(QLatin1String(row)); }, 3 * kLiveDeviceWaitMs));
    expectNothingArchived(1);

    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
    ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
    expectEveryRowArchived(1);
}

INSTANTIATE_TEST_SUITE_P(
    NotesAndWeb, UnansweredPhone,
    testing::Values(newphonearchive::UnansweredCase{"NotesUnplugged", 5, false},
                    newphonearchive::UnansweredCase{"WebUnplugged", 6, false},
                    newphonearchive::UnansweredCase{"NotesQuit", 5, true},
                    newphonearchive::UnansweredCase{"WebQuit", 6, true}),
    [](const testing::TestParamInfo<newphonearchive::UnansweredCase> &info) { return std::string(info.param.name); });

// Archives kept by earlier runs, which stored no answer: one that archived the phone's rows
// after its "Archive" still counts as answered (no question, and the phone's new rows join
// it); one its caches made under a question never answered holds none, and the phone is
// asked.
TEST(StoredArchives, OneKeptAfterArchiveCountsAsAnsweredOneMadeByCachesDoesNot)
{
    using namespace newphonearchive;
    for (const bool keptAfterArchive : {true, false}) {
        SCOPED_TRACE(keptAfterArchive ? "kept after Archive" : "made by the caches");
        TestHome home;
        SimDevices sim;
        QDir().mkpath(archiveFolderPath());
        QString script = QStringLiteral(
            "CREATE TABLE call (id INTEGER, date INTEGER, address TEXT, duration INTEGER, flags INTEGER, wa INTEGER, "
            "provider TEXT, name TEXT);"
            "CREATE TABLE message (id INTEGER, date INTEGER, address TEXT, text TEXT, flags INTEGER, html TEXT, "
            "sender TEXT, grouptitle TEXT, sendername TEXT, recipientnames TEXT);"
            "CREATE TABLE voicemail (id INTEGER, date INTEGER, address TEXT, duration INTEGER, flags INTEGER, amr BLOB);"
            "CREATE TABLE props (key TEXT, value TEXT, UNIQUE(key));"
            "INSERT INTO props VALUES ('phonename', 'Phone 1');");
        if (keptAfterArchive)
            script += QStringLiteral("INSERT INTO call VALUES (9, 1300000000, '+15550100', 65, 1, 0, NULL, NULL);");
        ASSERT_TRUE(writeSqlDatabase(archiveOf(1), script));

        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        ASSERT_TRUE(attachPhone(sim, 1, false));
        ASSERT_TRUE(q.shown());
        if (keptAfterArchive) {
            ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
            EXPECT_EQ(window.archiveQuestion(), nullptr);
            QStringList expected = callsOf(1);
            expected.prepend(QStringLiteral("+15550100"));
            EXPECT_TRUE(waitUntil([&] { return storedIn(1).calls == expected; }, kLiveDeviceWaitMs))
                << qPrintable(storedIn(1).calls.join(", "));
        } else {
            EXPECT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs));
            ASSERT_TRUE(waitUntil([&] { return !window.spinnerShown(QStringLiteral("NOTES")); }, kLiveDeviceWaitMs));
            expectNothingArchived(1);
        }
    }
}

namespace newphonearchive {

struct DamagedCase
{
    const char *name;
    const char *answer; // the answer given before the damage; null: the question left by an unplug
    const char *mode;   // what the window shows as the phone comes back
    int sourceRow;      // that mode's "LAST_SOURCE_INDEX"
    bool earlier = false; // the answer was given to a version that kept it in the archive alone,
                          // and this one started once before the damage
};

// Phone 1's archive as a version that kept the answer in the archive alone left it after
// `answer`.
bool writeEarlierArchive(const char *answer)
{
    return QDir().mkpath(archiveFolderPath())
           && writeSqlDatabase(
               archiveOf(1),
               QStringLiteral(
                   "CREATE TABLE call (id INTEGER, date INTEGER, address TEXT, duration INTEGER, flags INTEGER, "
                   "wa INTEGER, provider TEXT, name TEXT);"
                   "CREATE TABLE message (id INTEGER, date INTEGER, address TEXT, text TEXT, flags INTEGER, html TEXT, "
                   "sender TEXT, grouptitle TEXT, sendername TEXT, recipientnames TEXT);"
                   "CREATE TABLE voicemail (id INTEGER, date INTEGER, address TEXT, duration INTEGER, flags INTEGER, "
                   "amr BLOB);"
                   "CREATE TABLE props (key TEXT, value TEXT, UNIQUE(key));"
                   "INSERT INTO props VALUES ('phonename', 'Phone 1'), ('archive', '%1');")
                   .arg(QLatin1String(QLatin1String(answer) == QLatin1String("Archive") ? "YES" : "NO")));
}

// What a crash mid-write, a full disk or a copy cut short leaves in an archive's place.
bool damage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(QByteArray("these bytes were an archive once\n").repeated(300)) > 0;
}

} // namespace newphonearchive

class DamagedArchive : public testing::TestWithParam<newphonearchive::DamagedCase>
{
};

// The phone answered "Archive", "Don't Archive", or nothing (the question left by an unplug,
// with Notes shown so that its caches made the archive file), or answered a version that kept
// the answer in the archive alone and this version started once since; the program ends, the
// archive file is damaged, and the program starts again with a mode shown as the phone comes.
// The answer given is the one that holds: "Archive" goes on archiving every row into the
// archive that replaces the damaged one, "Don't Archive" stores nothing and asks nothing, and
// the phone never answered is asked again with nothing of it archived before "Archive".
TEST_P(DamagedArchive, KeepsTheAnswerGivenOrAsksAgain)
{
    using namespace newphonearchive;
    const DamagedCase c = GetParam();
    TestHome home;
    SimDevices sim;
    if (c.earlier) {
        SCOPED_TRACE("the first run of this version");
        ASSERT_TRUE(writeEarlierArchive(c.answer));
        LiveQuillon q({}, true);
        ASSERT_TRUE(waitUntil([&] { return q.controller->devicesCopy().size() == 1; }, kLiveStartWaitMs));
    } else {
        SCOPED_TRACE("the run that met the phone");
        UserDefaults::standard().setInteger(5, QStringLiteral("LAST_SOURCE_INDEX"));
        LiveQuillon q({}, true);
        q.window->resize(1100, 700);
        ASSERT_TRUE(attachPhone(sim, 1, false));
        ASSERT_TRUE(q.shown());
        if (c.answer) {
            ASSERT_TRUE(answerArchiveQuestion(*q.window, QLatin1String(c.answer)));
            ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(*q.window); }, 3 * kLiveDeviceWaitMs));
        } else {
            ASSERT_TRUE(waitUntil([&] { return q.window->archiveQuestion() != nullptr; }, kLiveDeviceWaitMs));
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(archiveOf(1)); }, 3 * kLiveDeviceWaitMs))
                << "the caches made no archive file: the case is not shown";
            ASSERT_TRUE(waitUntil([&] { return !q.window->spinnerShown(QStringLiteral("NOTES")); }, 3 * kLiveDeviceWaitMs));
        }
        ASSERT_TRUE(sim.detach(QStringLiteral("p1")));
        ASSERT_TRUE(q.noneShown());
    }
    ASSERT_TRUE(damage(archiveOf(1)));

    SCOPED_TRACE("the run after the damage");
    UserDefaults::standard().setInteger(c.sourceRow, QStringLiteral("LAST_SOURCE_INDEX"));
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    ASSERT_TRUE(attachPhone(sim, 1, false));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(waitUntil([&] { return window.currentMode() == QLatin1String(c.mode); }, kLiveDeviceWaitMs));
    // The damaged file was met, and kept aside for a look.
    ASSERT_FALSE(QDir(archiveFolderPath()).entryList({uidOf(1) + QStringLiteral(".db.damaged-*")}).isEmpty());
    if (!c.answer) {
        ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
            << "the phone never answered was not asked again";
        // What the mode shown loads before the answer (the notes, whose caches open the
        // archive file; the call log and messages wait for the answer) has loaded: nothing of
        // the phone is in the archive.
        const bool notesShown = QLatin1String(c.mode) == QLatin1String("NOTES");
        ASSERT_TRUE(waitUntil(
            [&] { return (!notesShown || window.notesData()->hasData()) && !window.spinnerShown(QLatin1String(c.mode)); },
            3 * kLiveDeviceWaitMs));
        expectNothingArchived(1);
        ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
        ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
        expectEveryRowArchived(1);
        return;
    }
    // The person looks at the mode shown, then at the other two; the phone is never asked.
    bool asked = false;
    QStringList modes{QLatin1String(c.mode)};
    for (const char *mode : {"NOTES", "LOG", "SMS"})
        if (!modes.contains(QLatin1String(mode)))
            modes << QLatin1String(mode);
    for (const QString &mode : modes) {
        SCOPED_TRACE(qPrintable(mode));
        ASSERT_TRUE(window.selectSourceListMode(mode));
        ListControllerInterface *list = mode == QLatin1String("NOTES") ? window.notesData()
                                        : mode == QLatin1String("LOG") ? window.callData()
                                                                       : window.smsData();
        const bool loaded = waitUntil(
            [&] {
                asked = asked || window.archiveQuestion() != nullptr;
                return asked || (list->hasData() && !window.spinnerShown(mode));
            },
            3 * kLiveDeviceWaitMs);
        ASSERT_FALSE(asked) << "a phone that answered was asked again";
        ASSERT_TRUE(loaded);
    }
    const bool archived = QLatin1String(c.answer) == QLatin1String("Archive");
    EXPECT_TRUE(waitUntil([&] { return storedIn(1).calls == (archived ? callsOf(1) : QStringList()); }, kLiveDeviceWaitMs))
        << qPrintable(storedIn(1).calls.join(", "));
    EXPECT_TRUE(waitUntil([&] { return storedIn(1).messages == (archived ? QStringList{messageOf(1)} : QStringList()); },
                          kLiveDeviceWaitMs))
        << qPrintable(storedIn(1).messages.join(", "));
    if (!archived) {
        EXPECT_EQ(storedIn(1).voicemails, QStringList());
    }
    EXPECT_EQ(storedIn(1).flag, QStringList{archived ? "YES" : "NO"});
}

INSTANTIATE_TEST_SUITE_P(
    NotesCallLogAndMessages, DamagedArchive,
    testing::Values(newphonearchive::DamagedCase{"ArchiveNotes", "Archive", "NOTES", 5},
                    newphonearchive::DamagedCase{"ArchiveCallLog", "Archive", "LOG", 3},
                    newphonearchive::DamagedCase{"ArchiveMessages", "Archive", "SMS", 1},
                    newphonearchive::DamagedCase{"DontArchiveNotes", "Don't Archive", "NOTES", 5},
                    newphonearchive::DamagedCase{"DontArchiveCallLog", "Don't Archive", "LOG", 3},
                    newphonearchive::DamagedCase{"DontArchiveMessages", "Don't Archive", "SMS", 1},
                    newphonearchive::DamagedCase{"UnansweredNotes", nullptr, "NOTES", 5},
                    newphonearchive::DamagedCase{"UnansweredCallLog", nullptr, "LOG", 3},
                    newphonearchive::DamagedCase{"UnansweredMessages", nullptr, "SMS", 1},
                    newphonearchive::DamagedCase{"EarlierArchiveCallLog", "Archive", "LOG", 3, true},
                    newphonearchive::DamagedCase{"EarlierDontArchiveCallLog", "Don't Archive", "LOG", 3, true}),
    [](const testing::TestParamInfo<newphonearchive::DamagedCase> &info) { return std::string(info.param.name); });
