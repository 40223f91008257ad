// Copy To and Copy From do what the person asked, where they asked it, and stop when told:
// a Copy To goes to the folder the browser shows when it is asked (rows of it chosen, also
// after a cancelled delete); one whose checks are still on the phone when an unrelated error sheet opens is run,
// not dropped; a Cancel in the middle of 300 items lets at most the item under way finish,
// and the sheet goes at once, also while Copy From is still sizing its items.

#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"

#include "device/DownloadEngine.h"
#include "platform/UserDefaults.h"
#include "window/ErrorSheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>

#include <gtest/gtest.h>

// Named: the unity build joins this file with others.
namespace CopiesAsAsked {

QString item(int i)
{
    return QStringLiteral("item-%1.txt").arg(i, 3, 10, QLatin1Char('0'));
}

// `count` small files in `folder`, each 2 KB and saying which it is.
bool writeItems(const QString &folder, int count)
{
    for (int i = 1; i <= count; ++i) {
        QByteArray bytes = item(i).toUtf8();
        bytes.append(2048 - bytes.size(), '.');
        if (!writeFile(folder + QLatin1Char('/') + item(i), bytes))
            return false;
    }
    return true;
}

// The phone's fault file: `slow` in its "Slow" dictionary, the entry points `held` held.
bool writeFaults(SimDevices &sim, const QString &phone, const QString &slow, const QStringList &held = {})
{
    QString heldCalls;
    for (const QString &call : held)
        heldCalls += QStringLiteral("<string>%1</string>").arg(call);
    return writeFile(sim.device(phone) + QStringLiteral("/faults.plist"),
                     QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                    "<key>Slow</key><dict>%1</dict><key>HeldCalls</key><array>%2</array></dict></plist>")
                         .arg(slow, heldCalls)
                         .toUtf8());
}

// Reads and writes of the phone take 20 ms for each of the 2 KB items.
bool twentyMsAnItem(SimDevices &sim, const QString &phone)
{
    return writeFaults(sim, phone, QStringLiteral("<key>BytesPerSecond</key><integer>102400</integer>"));
}

// The program with one phone in Disk mode, its media area shown from the root; `prepare`
// fills the phone's folder.
struct OnePhone
{
    explicit OnePhone(const std::function<bool(const QString &folder)> &prepare)
    {
        UserDefaults::standard().setBool(true, QStringLiteral("ADVANCED_MODE"));
        window.resize(1100, 700);
        ready = sim.attach("usb-phone", "a",
                           [](QByteArray &plist) {
                               plist.replace("<key>WholeFilesystem</key>\n\t<true/>", "<key>WholeFilesystem</key>\n\t<false/>");
                           },
                           {}, prepare)
                && q.shown() && PhoneWithLists::dontArchive(window) && window.selectSourceListMode("FILE");
    }
    QString media(const QString &path) const { return sim.device("a") + QStringLiteral("/media") + path; }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
    BrowserPerson person{window};
    QTemporaryDir local;
    bool ready = false;
};

// Copy To with the toolbar's panel while rows of a folder are chosen: the copy lands in that
// folder, not at the top of the phone; also when the rows were chosen for a delete that the
// person cancelled on a phone that answers slowly.
TEST(CopiesAsAsked, ACopyToLandsInTheFolderShown)
{
    for (const bool afterACancelledDelete : {false, true}) {
        SCOPED_TRACE(afterACancelledDelete ? "after a cancelled delete" : "rows of the folder chosen");
        OnePhone p([](const QString &folder) { return writeItems(folder + "/media/DCIM/Photos", 60); });
        ASSERT_TRUE(p.ready);
        const BrowserPerson &person = p.person;
        ASSERT_TRUE(person.click("/DCIM"));
        ASSERT_TRUE(person.click("/DCIM/Photos"));
        ASSERT_TRUE(person.chooseRange("/DCIM/Photos/" + item(1), "/DCIM/Photos/" + item(60)));
        if (afterACancelledDelete) {
            ASSERT_TRUE(PhoneWithLists::slowDown(p.sim, "a", 20));
            ASSERT_TRUE(person.command("trash:"));
            ASSERT_TRUE(person.answer("eraseSheet", "Delete"));
            ASSERT_TRUE(person.cancelSheet());
            ASSERT_TRUE(waitUntil([&] { return !p.window.running(); }, kLiveDeviceWaitMs));
        }

        const QString fresh = p.local.path() + "/fresh.txt";
        ASSERT_TRUE(writeFile(fresh, "copied here"));
        ASSERT_TRUE(person.command("upload:"));
        QFileDialog *panel = shownFilePanel(p.window);
        ASSERT_TRUE(panel);
        chooseInPanel(panel, p.local.path(), fresh);
        // It waits behind what a delete still asks of the phone.
        const auto landed = [&](const QString &folder) { return QFileInfo(p.media(folder + "/fresh.txt")).size() > 0; };
        EXPECT_TRUE(waitUntil([&] { return landed("/DCIM/Photos") || landed(""); }, 6 * kLiveDeviceWaitMs));
        EXPECT_TRUE(landed("/DCIM/Photos"));
        EXPECT_FALSE(QFileInfo::exists(p.media("/fresh.txt")));
        EXPECT_TRUE(person.settled());
    }
}

// A Copy To dropped on a folder whose checks are on the phone (held there) when an error of
// something else opens its sheet, as a folder's failed listing reports it: the copy is made
// once the phone answers, the sheet still open.
TEST(CopiesAsAsked, ACopyToIsNotDroppedWhenAnotherErrorSheetOpensWhileItsChecksWait)
{
    OnePhone p([](const QString &folder) { return QDir().mkpath(folder + "/media/DCIM/Photos"); });
    ASSERT_TRUE(p.ready);
    const BrowserPerson &person = p.person;
    ASSERT_TRUE(person.click("/DCIM"));
    ASSERT_TRUE(person.click("/DCIM/Photos"));
    const QString fresh = p.local.path() + "/fresh.txt";
    ASSERT_TRUE(writeFile(fresh, "copied while a sheet was open"));
    // The phone looks at no item until the test lets it: the checks wait on the phone.
    ASSERT_TRUE(writeFaults(p.sim, "a", {}, {"AFCFileInfoOpen"}));
    ASSERT_TRUE(person.dropOn("/DCIM/Photos", {fresh}));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(p.sim.device("a") + "/held"); }, kLiveDeviceWaitMs));
    // Reported as the controller's refresh reports a folder that did not list.
    QMetaObject::invokeMethod(&p.window, [&] { p.window.reportCantGetDirectoriesError(-1); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return p.window.errorSheet()->attachedSheet() != nullptr; }, kLiveDeviceWaitMs));
    EXPECT_FALSE(QFileInfo::exists(p.media("/DCIM/Photos/fresh.txt")));

    ASSERT_TRUE(QFile::remove(p.sim.device("a") + "/faults.plist"));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(p.media("/DCIM/Photos/fresh.txt")).size() > 0; }, kLiveDeviceWaitMs));
    EXPECT_NE(p.window.errorSheet()->attachedSheet(), nullptr);
    p.window.errorSheet()->endAttachedSheet();
    EXPECT_TRUE(person.settled());
}

// 300 files dropped on a folder of a phone that takes 20 ms for each: Cancel once a few have
// landed. At most the item under way lands after it, nothing half written stays on the phone,
// the sheet goes and nothing is said.
TEST(CopiesAsAsked, CopyToStopsAtCancelWithTheItemUnderWay)
{
    OnePhone p([](const QString &folder) { return QDir().mkpath(folder + "/media/Copies"); });
    ASSERT_TRUE(p.ready);
    const BrowserPerson &person = p.person;
    ASSERT_TRUE(writeItems(p.local.path(), 300));
    QStringList local;
    for (int i = 1; i <= 300; ++i)
        local << p.local.path() + "/" + item(i);
    ASSERT_TRUE(person.click("/Copies"));
    ASSERT_TRUE(twentyMsAnItem(p.sim, "a"));
    ASSERT_TRUE(person.dropOn("/Copies", local));
    const QString onPhone = p.media("/Copies");
    ASSERT_TRUE(waitUntil([&] { return finishedNames(onPhone).size() >= 3; }, 3 * kLiveDeviceWaitMs));
    ASSERT_TRUE(person.cancelSheet());
    const qsizetype landed = finishedNames(onPhone).size();
    ASSERT_TRUE(person.settled());
    EXPECT_LE(finishedNames(onPhone).size(), landed + 1);
    EXPECT_LT(finishedNames(onPhone).size(), 300);
    QStringList leftovers = hiddenNames(onPhone);
    leftovers.removeAll(".metadata_file");
    EXPECT_EQ(leftovers.join(' ').toStdString(), "");
    EXPECT_EQ(p.window.errorSheet()->attachedSheet(), nullptr);
}

// Copy From of 300 files of a phone: Cancel while it is still sizing them (every call of the
// phone 20 ms), and Cancel while it copies them (each 20 ms). The sheet goes at once, at
// most the item under way is written after the Cancel, and nothing is left under a name the
// copy did not finish, nor hidden.
TEST(CopiesAsAsked, CopyFromStopsAtCancelWithTheItemUnderWay)
{
    const struct
    {
        const char *name;
        QString slow;
        int landedBeforeCancel;
    } cases[] = {
        {"while sizing", QStringLiteral("<key>CallDelayMilliseconds</key><integer>20</integer>"), 0},
        {"while copying", QStringLiteral("<key>BytesPerSecond</key><integer>102400</integer>"), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OnePhone p([](const QString &folder) { return writeItems(folder + "/media/Many", 300); });
        ASSERT_TRUE(p.ready);
        const BrowserPerson &person = p.person;
        ASSERT_TRUE(person.click("/Many"));
        ASSERT_TRUE(person.chooseRange("/Many/" + item(1), "/Many/" + item(300)));
        ASSERT_TRUE(writeFaults(p.sim, "a", c.slow));
        ASSERT_TRUE(person.command("download:"));
        QFileDialog *panel = shownFilePanel(p.window);
        ASSERT_TRUE(panel);
        const QString into = p.local.path();
        chooseInPanel(panel, into, into);
        ASSERT_TRUE(waitUntil([&] { return finishedNames(into).size() >= c.landedBeforeCancel; }, 3 * kLiveDeviceWaitMs));
        TransferStatusSheet *sheet = person.shownStatusSheet();
        ASSERT_TRUE(sheet);
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        ASSERT_TRUE(person.cancelSheet());
        const qsizetype landed = finishedNames(into).size();
        ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible() && !p.window.downloadEngine()->threadRunning(); },
                              3 * kLiveDeviceWaitMs));
        // What is left of the 300 once Cancel is pressed takes the phone at least 6 s to walk
        // at 20 ms an item (17 s was seen); the sheet goes after the item under way.
        EXPECT_LT(sinceCancel.elapsed(), 3000);
        EXPECT_LE(finishedNames(into).size(), landed + 1);
        EXPECT_EQ(hiddenNames(into).join(' ').toStdString(), "");
        for (const QString &name : finishedNames(into))
            EXPECT_EQ(QFileInfo(into + "/" + name).size(), 2048) << qPrintable(name);
        EXPECT_TRUE(person.settled());
    }
}

} // namespace CopiesAsAsked
