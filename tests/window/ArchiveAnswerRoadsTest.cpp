// Every road that makes or replaces a phone's archive follows the phone's own answer: the
// listed archive's, else the one kept in the defaults, else the question, with nothing of the
// phone stored before the answer. Removing or detaching the shown phone's archive in Manage
// Archives makes it a new phone, asked again whatever comes next (a Refresh, the phone plugged
// in again); an archive damaged, cut to nothing, unreadable or gone with its folder is said,
// naming its phone, and replaced by the answer given; an answer that cannot be kept in an
// archive (its folder cannot be written, the disk is full) is said, and not asked again.
// What each archive holds is counted with SQLite from outside, while asked and after.

#include "ToolbarItems.h"
#include "PhoneArchives.h"
#include "Unwritable.h"
#include "WindowSheets.h"

#include "archive/ArchiveDB.h"
#include "archive/ui/ArchiveManagerWindow.h"
#include "archive/ui/QNDevicesArrayController.h"
#include "device/KnownDeviceAnswers.h"
#include "window/ArchiveWindows.h"
#include "window/FRInfoPanel.h"
#include "window/NoteEditSheet.h"

#include <QAction>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QLineEdit>
#include <QTableView>
#include <QTextEdit>
#include <QTextCursor>
#include <QToolBar>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace archiveroads {

using namespace phonearchive;

// Calls, messages and voicemails of phone `n` in its archive.
int rowsIn(int n)
{
    const Stored stored = storedIn(n);
    return int(stored.calls.size() + stored.messages.size() + stored.voicemails.size());
}

// Nothing of phone `n` stored: no row, and no answer in its file.
void expectNothingStored(int n)
{
    const Stored stored = storedIn(n);
    EXPECT_EQ(rowsIn(n), 0) << qPrintable(stored.calls.join(", ") + " / " + stored.messages.join(", "));
    EXPECT_TRUE(stored.flag.isEmpty()) << qPrintable(stored.flag.join(", "));
}

// What the answer given holds once every list has loaded: "Archive" every row of the phone,
// "Don't Archive" none (and says so in its file).
void expectArchivedAsAnswered(FRWindow &window, int n, const QString &answer)
{
    ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
    if (answer == QLatin1String("Archive")) {
        expectEveryRowArchived(n);
        return;
    }
    // The answer reaches the file once the archive is free of the loads that hold it.
    EXPECT_TRUE(waitUntil([&] { return storedIn(n).flag == QStringList{"NO"}; }, kLiveDeviceWaitMs))
        << qPrintable(storedIn(n).flag.join(", "));
    EXPECT_EQ(rowsIn(n), 0);
}

// The notes list has loaded (its caches open the phone's archive file even while asked).
bool notesLoaded(FRWindow &window)
{
    return waitUntil([&] { return window.notesData()->hasData() && !window.spinnerShown(QStringLiteral("NOTES")); },
                     3 * kLiveDeviceWaitMs);
}

// The panel of `title` whose text names `name`; null when none is shown.
FRInfoPanel *panelNaming(const QWidget &window, const QString &title, const QString &name)
{
    for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
        if (panel->isVisible() && panel->title() == title && panel->message().contains(name))
            return panel;
    return nullptr;
}

enum class Event { Remove, Detach };
// What comes after the Remove or Detach: a Refresh, an edit applied to the phone, or the phone
// plugged in again.
enum class Road { Refresh, Apply, PluggedAgain };

// Removes (or, with Option, detaches) phone `n`'s archive in Manage Archives as a person does:
// its row chosen, the button pressed and the sheet confirmed.
void removeInManager(ArchiveManagerWindow &manager, int n, Event event)
{
    // An archive a run still holds stays where it is (the person is told it is in use): the
    // runs of the answer before, the Mac's backup among them, end first.
    ASSERT_TRUE(waitUntil([&] { return ArchiveDB::openCount(uidOf(n)) <= 1; }, 3 * kLiveDeviceWaitMs))
        << "the archive stays in use";
    manager.present();
    QNDevicesArrayController *rows = manager.devices();
    int row = -1;
    ASSERT_TRUE(waitUntil([&] {
        rows->refresh();
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->archiveAt(i) && rows->archiveAt(i)->uuid() == uidOf(n))
                row = i;
        return row >= 0;
    }, kLiveDeviceWaitMs)) << "the archive is not listed";
    manager.tableView()->selectRow(row);
    if (event == Event::Detach)
        manager.deleteArchive(Qt::AltModifier); // the button, pressed with Option held
    else
        manager.deleteButton()->click();
    const QString title = event == Event::Detach ? QStringLiteral("Detach Archive?") : QStringLiteral("Delete Archive?");
    const QString button = event == Event::Detach ? QStringLiteral("Detach") : QStringLiteral("Delete");
    QMessageBox *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QMessageBox *box : manager.findChildren<QMessageBox *>())
            if (box->isVisible() && box->windowTitle() == title)
                sheet = box;
        return sheet != nullptr;
    }));
    ASSERT_TRUE(WindowSheets::answer(sheet, button));
    // Gone from the list; its file is moved away, though a load of the phone shown may make
    // one again at once for its caches (no archive: what it holds is counted once asked).
    ASSERT_TRUE(waitUntil([&] {
        rows->refresh();
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->archiveAt(i) && rows->archiveAt(i)->uuid() == uidOf(n))
                return false;
        return true;
    }, kLiveDeviceWaitMs)) << "the archive is still listed";
    manager.close();
}

void unplugAndPlugAgain(SimDevices &sim, LiveQuillon &q, int n, bool older = false)
{
    ASSERT_TRUE(sim.detach(QStringLiteral("p%1").arg(n)));
    ASSERT_TRUE(q.noneShown());
    ASSERT_TRUE(attachPhone(sim, n, older));
    ASSERT_TRUE(q.shown());
}

QAction *refreshCommand(FRWindow &window)
{
    return window.menuBarInStrip()->findChild<QAction *>("refresh:");
}

// Refresh pressed as soon as the window lets it be (not while a sheet is up): the lists are
// dropped at the press and load again.
bool refreshed(FRWindow &window)
{
    QAction *refresh = refreshCommand(window);
    if (!refresh || !waitUntil([&] { return refresh->isEnabled(); }, kLiveDeviceWaitMs))
        return false;
    refresh->trigger();
    return true;
}

// A new note queued in Notes mode (titled, typed, OK), then Apply pressed and confirmed,
// until the phone has taken it ("Changes applied", dismissed). What did not happen, or empty.
// Only a phone over the older protocol takes edits.
QString noteApplied(FRWindow &window, const QString &title)
{
    if (!window.selectSourceListMode(QStringLiteral("NOTES")))
        return QStringLiteral("Notes could not be chosen");
    QAction *item = nullptr;
    if (!waitUntil([&] { return (item = toolbarItem(window, QStringLiteral("New Note Item Identifier"))) && item->isEnabled(); },
                   kLiveDeviceWaitMs))
        return QStringLiteral("New Note could not be had");
    item->trigger();
    auto *sheet = qobject_cast<NoteEditSheet *>(window.noteEditor());
    if (!sheet)
        return QStringLiteral("no note editor");
    sheet->editSheetTitle->setText(title);
    QTextCursor(sheet->editSheetWeb->document()).insertText(QStringLiteral("queued after the archive went"));
    sheet->okButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!waitUntil([&] { return !window.syncList().isEmpty() && window.applyButton()->isEnabled(); }, kLiveDeviceWaitMs))
        return QStringLiteral("nothing to apply");
    window.applyButton()->click();
    FRInfoPanel *applied = nullptr;
    waitUntil([&] {
        if (QMessageBox *confirm = WindowSheets::sheetTitled(window, QStringLiteral("Apply Changes?")))
            WindowSheets::answer(confirm, QStringLiteral("Apply Changes"));
        return (applied = WindowSheets::panelTitled(window, QStringLiteral("Changes applied"))) != nullptr;
    }, 3 * kLiveDeviceWaitMs);
    if (!applied)
        return QStringLiteral("no \u201cChanges applied\u201d");
    applied->close();
    return window.syncList().isEmpty() ? QString() : QStringLiteral("edits still queued");
}

} // namespace archiveroads

// One phone, one program: "Archive" at first, then its archive removed or detached in Manage
// Archives, followed by a Refresh, an Apply of a queued edit, or the phone plugged in again, in
// every order, each time answered differently from before. The phone is asked at once, nothing
// of it is stored while it is (a Refresh cannot be had under the question), and the new answer
// alone decides what the road after it stores. Left unanswered, it is asked again at the next
// plug, still with nothing stored.
TEST(ArchiveAnswerRoads, RemoveOrDetachAsksThePhoneAgainBeforeAnythingIsStored)
{
    using namespace archiveroads;
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setInteger(5, QStringLiteral("LAST_SOURCE_INDEX")); // notes
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);
    ArchiveWindows archives(q.controller.get(), window, q.delegate);
    ASSERT_TRUE(attachPhone(sim, 1, false));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
    expectArchivedAsAnswered(window, 1, QStringLiteral("Archive"));

    const struct
    {
        const char *name;
        Event event;
        Road road;
        const char *answer; // null: left unanswered, the phone unplugged; "Archive" at the next plug
    } steps[] = {
        {"removed, a Refresh, Don't Archive", Event::Remove, Road::Refresh, "Don't Archive"},
        {"removed, a Refresh, Archive", Event::Remove, Road::Refresh, "Archive"},
        {"detached, a Refresh, Don't Archive", Event::Detach, Road::Refresh, "Don't Archive"},
        {"detached, a Refresh, Archive", Event::Detach, Road::Refresh, "Archive"},
        {"removed, an Apply, Don't Archive", Event::Remove, Road::Apply, "Don't Archive"},
        {"removed, an Apply, Archive", Event::Remove, Road::Apply, "Archive"},
        {"detached, an Apply, Don't Archive", Event::Detach, Road::Apply, "Don't Archive"},
        {"detached, an Apply, Archive", Event::Detach, Road::Apply, "Archive"},
        {"removed, plugged again, Don't Archive", Event::Remove, Road::PluggedAgain, "Don't Archive"},
        {"removed, plugged again, Archive", Event::Remove, Road::PluggedAgain, "Archive"},
        {"detached, plugged again, Don't Archive", Event::Detach, Road::PluggedAgain, "Don't Archive"},
        {"detached, plugged again, Archive", Event::Detach, Road::PluggedAgain, "Archive"},
        {"removed, a Refresh, unanswered", Event::Remove, Road::Refresh, nullptr},
        {"detached, an Apply, unanswered", Event::Detach, Road::Apply, nullptr},
        {"removed, an Apply, unanswered", Event::Remove, Road::Apply, nullptr},
    };
    int notes = 0;
    bool older = false;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        // An Apply needs the phone over the older protocol (the current one's restore takes no
        // edits): plugged in again that way, it is known and not asked.
        if ((step.road == Road::Apply) != older) {
            older = step.road == Road::Apply;
            unplugAndPlugAgain(sim, q, 1, older);
            if (HasFatalFailure())
                return;
            EXPECT_EQ(window.archiveQuestion(), nullptr) << "a phone that answered was asked again";
            // Its lists loaded now (left alone, those not shown wait a while), so that none
            // holds the archive when it is removed.
            ASSERT_TRUE(refreshed(window));
            ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
        }
        removeInManager(archives.manager(), 1, step.event);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(waitUntil([&] { return !KnownDeviceAnswers::answerFor(uidOf(1)); }));
        // A new phone now: asked at once.
        ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
            << "the phone was not asked again";
        if (step.road == Road::Refresh) {
            // Pressed under the question, as a shortcut would: it waits for the answer.
            QAction *refresh = refreshCommand(window);
            ASSERT_TRUE(refresh);
            refresh->trigger();
        } else if (step.road == Road::PluggedAgain) {
            unplugAndPlugAgain(sim, q, 1, older);
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
                << "the phone was not asked again at the plug";
        }
        // What loads while it is asked (the notes shown) stores nothing.
        ASSERT_TRUE(notesLoaded(window));
        expectNothingStored(1);
        QString answer = QLatin1String(step.answer);
        if (!step.answer) {
            unplugAndPlugAgain(sim, q, 1, older);
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
                << "a phone left unanswered was not asked again";
            ASSERT_TRUE(notesLoaded(window));
            expectNothingStored(1);
            answer = QStringLiteral("Archive");
        }
        ASSERT_TRUE(answerArchiveQuestion(window, answer));
        // The road taken once the answer lets it: its lists load again into what the answer made.
        if (step.road == Road::Refresh) {
            ASSERT_TRUE(refreshed(window)) << "Refresh could not be had after the answer";
        } else if (step.road == Road::Apply) {
            const QString why = noteApplied(window, QStringLiteral("Queued %1").arg(++notes));
            ASSERT_TRUE(why.isEmpty()) << qPrintable(why);
        }
        expectArchivedAsAnswered(window, 1, answer);
        EXPECT_EQ(KnownDeviceAnswers::answerFor(uidOf(1)), std::optional<bool>(answer == QLatin1String("Archive")));
    }
}

namespace archiveroads {

enum class Damage { GarbageHeader, ZeroBytes, Unreadable, FolderRemoved };

// What a crash, a copy cut short or a hand in the archive folder leaves of phone `n`'s
// archive. A folder in the file's place is what no one, the superuser included, can read.
bool damage(int n, Damage how)
{
    const QString path = archiveOf(n);
    switch (how) {
    case Damage::GarbageHeader: {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
               && file.write(QByteArray("these bytes were an archive once\n").repeated(300)) > 0;
    }
    case Damage::ZeroBytes:
        return QFile::resize(path, 0);
    case Damage::Unreadable:
        return QFile::remove(path) && QDir().mkpath(path);
    case Damage::FolderRemoved:
        return QDir(archiveFolderPath()).removeRecursively();
    }
    return false;
}

struct DamageCase
{
    const char *name;
    int phone;
    Damage damage;
    const char *answer; // given before the damage; null: the question left unanswered
    const char *said;   // the title of what is said of it; null: nothing (no archive was there)
};

} // namespace archiveroads

// Phones answered "Archive", "Don't Archive" or nothing meet the program; it ends; each
// phone's archive is damaged one way (a garbage header, cut to 0 bytes, unreadable, or the
// whole archive folder removed); the program starts again and each phone comes back. An
// answered phone is not asked: the damage is said, naming the phone, and its answer holds
// ("Archive" archives every row again, "Don't Archive" none). A phone never answered is asked,
// with nothing of it stored before the answer.
TEST(ArchiveAnswerRoads, DamageIsSaidAndTheArchiveReplacedByTheAnswerGiven)
{
    using namespace archiveroads;
    const DamageCase perPhone[] = {
        {"garbage header, Archive", 1, Damage::GarbageHeader, "Archive", "Archive Damaged"},
        {"garbage header, Don't Archive", 2, Damage::GarbageHeader, "Don't Archive", "Archive Damaged"},
        {"0 bytes, Archive", 3, Damage::ZeroBytes, "Archive", "Archive Missing"},
        {"0 bytes, Don't Archive", 4, Damage::ZeroBytes, "Don't Archive", "Archive Missing"},
        {"0 bytes, unanswered", 5, Damage::ZeroBytes, nullptr, nullptr},
        {"unreadable, Archive", 6, Damage::Unreadable, "Archive", "Archive Unreadable"},
        {"unreadable, Don't Archive", 7, Damage::Unreadable, "Don't Archive", "Archive Unreadable"},
        {"unreadable, unanswered", 8, Damage::Unreadable, nullptr, "Archive Unreadable"},
    };
    const DamageCase folderGone[] = {
        {"folder removed, Archive", 1, Damage::FolderRemoved, "Archive", "Archive Missing"},
        {"folder removed, Don't Archive", 2, Damage::FolderRemoved, "Don't Archive", "Archive Missing"},
        {"folder removed, unanswered", 3, Damage::FolderRemoved, nullptr, nullptr},
    };
    for (const auto &cases : {QList<DamageCase>(std::begin(perPhone), std::end(perPhone)),
                              QList<DamageCase>(std::begin(folderGone), std::end(folderGone))}) {
        TestHome home;
        SimDevices sim;
        UserDefaults::standard().setInteger(5, QStringLiteral("LAST_SOURCE_INDEX")); // notes
        {
            SCOPED_TRACE("the run that meets the phones");
            LiveQuillon q({}, true);
            q.window->resize(1100, 700);
            for (const DamageCase &c : cases) {
                SCOPED_TRACE(c.name);
                ASSERT_TRUE(attachPhone(sim, c.phone, false));
                ASSERT_TRUE(q.shown());
                ASSERT_TRUE(waitUntil([&] { return q.window->archiveQuestion() != nullptr; }, kLiveDeviceWaitMs));
                if (c.answer) {
                    ASSERT_TRUE(answerArchiveQuestion(*q.window, QLatin1String(c.answer)));
                    expectArchivedAsAnswered(*q.window, c.phone, QLatin1String(c.answer));
                } else {
                    ASSERT_TRUE(notesLoaded(*q.window));
                    ASSERT_TRUE(QFileInfo::exists(archiveOf(c.phone))) << "the caches made no file: the case is not shown";
                }
                ASSERT_TRUE(sim.detach(QStringLiteral("p%1").arg(c.phone)));
                ASSERT_TRUE(q.noneShown());
            }
        }
        for (const DamageCase &c : cases)
            ASSERT_TRUE(damage(c.phone, c.damage)) << c.name;

        SCOPED_TRACE("the run after the damage");
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        for (const DamageCase &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(attachPhone(sim, c.phone, false));
            ASSERT_TRUE(q.shown());
            const QString name = QStringLiteral("Phone %1").arg(c.phone);
            if (c.said) {
                FRInfoPanel *said = nullptr;
                EXPECT_TRUE(waitUntil([&] { return (said = panelNaming(window, QLatin1String(c.said), name)) != nullptr; },
                                      3 * kLiveDeviceWaitMs))
                    << "nothing said of the archive of " << qPrintable(name);
                if (said) {
                    // The phone by its name: its identifier shows only in the name of the file kept aside.
                    const QString told = QString(said->message()).remove(QRegularExpression(uidOf(c.phone) + "\\.db\\.damaged-[^\u201d]*"));
                    EXPECT_FALSE(told.contains(uidOf(c.phone))) << qPrintable(said->message());
                    said->close();
                }
            }
            if (!c.answer) {
                ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs))
                    << "the phone never answered was not asked";
                ASSERT_TRUE(notesLoaded(window));
                expectNothingStored(c.phone);
                ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
                expectArchivedAsAnswered(window, c.phone, QStringLiteral("Archive"));
            } else {
                ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
                EXPECT_EQ(window.archiveQuestion(), nullptr) << "a phone that answered was asked again";
                expectArchivedAsAnswered(window, c.phone, QLatin1String(c.answer));
            }
            ASSERT_TRUE(sim.detach(QStringLiteral("p%1").arg(c.phone)));
            ASSERT_TRUE(q.noneShown());
        }
    }
}

namespace archiveroads {

// The disk full for the program's writes, as far as the file-size limit can make it: no file
// grows past a few bytes while it lasts.
class FullDisk
{
public:
    FullDisk()
    {
        ::getrlimit(RLIMIT_FSIZE, &mSaved);
        mHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = mSaved;
        small.rlim_cur = 512;
        mWorks = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &mSaved);
        std::signal(SIGXFSZ, mHandler);
    }
    bool works() const { return mWorks; }

private:
    struct rlimit mSaved {};
    void (*mHandler)(int) = nullptr;
    bool mWorks = false;
};

} // namespace archiveroads

// "Archive" pressed while the archive cannot be made (its folder cannot be written, or the
// disk is full): the answer is kept, and what could not be done with it is said with the
// reason. Once the folder can be written again, the phone plugged in again is not asked, and
// its rows are archived by the answer it gave.
TEST(ArchiveAnswerRoads, AnAnswerThatCannotBeKeptInAnArchiveIsSaidAndNotAskedAgain)
{
    using namespace archiveroads;
    const struct
    {
        const char *name;
        bool fullDisk; // else the archive folder cannot be written
    } cases[] = {{"the archive folder cannot be written", false}, {"the disk is full", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        UserDefaults::standard().setInteger(5, QStringLiteral("LAST_SOURCE_INDEX"));
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        window.resize(1100, 700);
        QDir().mkpath(archiveFolderPath());
        ASSERT_TRUE(attachPhone(sim, 1, false));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(waitUntil([&] { return window.archiveQuestion() != nullptr; }, kLiveDeviceWaitMs));
        ASSERT_TRUE(notesLoaded(window));
        FRInfoPanel *said = nullptr;
        bool told = false;
        {
            std::unique_ptr<Unwritable> folder;
            std::unique_ptr<FullDisk> full;
            if (c.fullDisk) {
                full = std::make_unique<FullDisk>();
                ASSERT_TRUE(full->works());
            } else {
                // The caches' file made while asked goes, so the answer has to make the archive.
                QFile::remove(archiveOf(1));
                folder = std::make_unique<Unwritable>(archiveFolderPath());
                ASSERT_TRUE(folder->works());
            }
            ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
            // Said of the answer itself, not only of the writes that fail after it.
            told = waitUntil([&] { return (said = panelNaming(window, "Unable to Archive", "Your answer for \u201cPhone 1\u201d")) != nullptr; },
                             kLiveDeviceWaitMs);
        }
        // Checked once the disk has room again: a failure printed while it is full could not
        // reach a log file.
        EXPECT_TRUE(told) << "the answer that could not be kept was not said";
        if (said) {
            // The reason is given, in the parentheses after the name.
            EXPECT_TRUE(said->message().contains(QRegularExpression("\\(\\S[^)]*\\)"))) << qPrintable(said->message());
            said->close();
        }
        EXPECT_EQ(KnownDeviceAnswers::answerFor(uidOf(1)), std::optional<bool>(true));

        unplugAndPlugAgain(sim, q, 1);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([&] { return everyArchivingListLoaded(window); }, 3 * kLiveDeviceWaitMs));
        EXPECT_EQ(window.archiveQuestion(), nullptr) << "the phone was asked again for the answer it gave";
        expectEveryRowArchived(1);
    }
}
