// Cancel on a phone that answers slowly ends what it names at once, and the window shows what
// the phone holds afterwards: a copy's sheet goes at the click, not once the phone has answered
// the call under way and what a stopped copy ends on it; a Copy From of a folder of 300 files is
// not sized to its end first; a stopped Copy To asks the phone for nothing of the item it
// stopped but the removal of what it left; and the files a cancelled Delete did delete leave
// the list and the selection then, not once the folder has been read again at the phone's pace.
// The phone's holds make the checks: the call under way is held while the sheet should go, and
// what the window should no longer ask of the phone is held for good, so a window that waits
// for it or asks it anyway never gets there, however quick the machine.

#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "PhoneHolds.h"
#include "PhoneWithLists.h"

#include "device/DeviceFilesModel.h"
#include "device/FolderSizer.h"
#include "window/ErrorSheet.h"
#include "window/TransferStatusSheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Named: the unity build joins this file with others.
namespace SlowPhoneCancel {

// How long the slow phone takes to answer each call.
constexpr int kSlowCallMs = 300;
// A Cancel ends its copy's sheet within this, from the click.
constexpr qint64 kCancelBoundMs = 500;

QString item(int i)
{
    return QStringLiteral("item-%1.txt").arg(i, 3, 10, QLatin1Char('0'));
}

// `count` small files in the folder `folder` of the browser's start ("Fernlow").
std::function<bool(const QString &)> withFolder(const QString &folder, int count)
{
    return [folder, count](const QString &device) {
        for (int i = 1; i <= count; ++i) {
            if (!writeFile(device + "/media/Fernlow/" + folder + "/" + item(i), item(i).toUtf8()))
                return false;
        }
        return true;
    };
}

// The program in Disk mode on one phone that holds `count` files in the folder `folder`.
struct SlowPhone
{
    SlowPhone(const QString &folder, int count)
    {
        window.resize(1100, 700);
        ready = sim.attach("usb-phone", "phone", {}, {}, withFolder(folder, count)) && q.shown()
                && PhoneWithLists::dontArchive(window) && window.selectSourceListMode("FILE");
    }
    ~SlowPhone()
    {
        // Whatever a failed check left held goes on, so the program can end.
        QFile::remove(sim.device("phone") + "/faults.plist");
    }

    QStringList onPhone(const QString &folder) const
    {
        return finishedNames(sim.device("phone") + "/media/Fernlow/" + folder);
    }
    QStringList listed(const QString &folder) const
    {
        QStringList names;
        const QModelIndex parent = person.files().indexForPath(folder);
        for (int row = 0; row < person.files().rowCount(parent); ++row)
            names << person.files().index(row, 0, parent).data(Qt::DisplayRole).toString();
        names.sort();
        return names;
    }
    bool listedWhole(const QString &folder, int count) const
    {
        return waitUntil([&] {
            const QModelIndex index = person.files().indexForPath(folder);
            return index.isValid() && !person.files().isLoading(index) && person.files().rowCount(index) == count;
        }, kLiveDeviceWaitMs);
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    BrowserPerson person{window};
    QTemporaryDir local;
    bool ready = false;
};

// Cancel while the copy sizes the folder (held at its listing of the folder): from then on the
// phone holds every question about a file's size, and the sheet still goes, so the copy asked
// none of them. Sized to its end, the 300 files kept the sheet 28 s on a phone answering in
// 10 ms. Nothing is written under the folder's name.
TEST(SlowPhoneCancel, CancelOfAFolderCopyFromEndsItsSheetWithoutSizingTheRest)
{
    SlowPhone p("Album", 300);
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.person.click("/Album"));
    ASSERT_TRUE(p.listedWhole("/Album", 300));
    // The inspector's own sizing of the folder is over before the phone slows down.
    ASSERT_TRUE(waitUntil([] { return FolderSizer::lastDates().path == "/Album"; }, kLiveDeviceWaitMs));

    const QVariantMap slow{{"CallDelayMilliseconds", 10}};
    ASSERT_TRUE(p.sim.setFaults("phone", {{"Slow", slow}, {"HeldCalls", QStringList{"AFCDirectoryOpen"}}}));
    ASSERT_TRUE(p.person.command("download:"));
    QFileDialog *panel = shownFilePanel(p.window);
    ASSERT_NE(panel, nullptr);
    chooseInPanel(panel, p.local.path(), p.local.path());
    ASSERT_TRUE(waitUntil([&] { return p.sim.held("phone") == "AFCDirectoryOpen"; }, kLiveDeviceWaitMs));
    TransferStatusSheet *sheet = p.person.shownStatusSheet();
    ASSERT_NE(sheet, nullptr);

    // The sheet goes while the listing is still held: it waits for no call of the phone.
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    sheet->statusCancelButton->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, kLiveDeviceWaitMs));
    EXPECT_LE(sinceCancel.elapsed(), kCancelBoundMs);
    EXPECT_EQ(p.sim.held("phone"), "AFCDirectoryOpen");
    ASSERT_TRUE(p.sim.setFaults("phone", {{"Slow", slow}, {"HeldCalls", QStringList{"AFCFileInfoOpen"}}}));
    EXPECT_TRUE(waitUntil([&] { return !p.window.running(); }, kLiveDeviceWaitMs))
        << "the phone holds: " << qPrintable(p.sim.held("phone"));
    EXPECT_EQ(QDir(p.local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// What a Copy To takes to the phone's "Docs": a folder whose first file takes several writes,
// with a file and a folder after it, or that file alone. Its path on this computer.
QString writeCopied(const QString &root, bool folder)
{
    const QByteArray big(6 * 1048576, 'q');
    if (!folder)
        return writeFile(root + "/big.bin", big) ? root + "/big.bin" : QString();
    const QString album = root + "/Album";
    return writeFile(album + "/a-big.bin", big) && writeFile(album + "/b.txt", "b") && writeFile(album + "/c/d.txt", "d")
               ? album
               : QString();
}

// Our hidden items left in a folder of the phone.
QStringList oursLeft(const QString &folder)
{
    QStringList ours = hiddenNames(folder);
    ours.removeIf([](const QString &name) { return !name.startsWith(QLatin1String(".quillon-")); });
    return ours;
}

// A Copy To dropped on "Docs" of a phone that answers every call in 300 ms, cancelled while
// the phone holds a write of the big file under way: the sheet goes at once, the write still
// held (it waited neither for the call under way nor for what the stopped copy ends on the
// phone after it; that went to 1-5 s). Then the phone lets the write go and holds, for good,
// every call a stopped copy has no need of (a file opened, a folder made, a name changed, a
// date set: the next file, the staged folder's dates and sidecar): the copy ends all the same.
// Nothing is under the item's name, nothing is said, and once the phone goes on nothing of
// ours is left there.
TEST(SlowPhoneCancel, CancelOfACopyToEndsItsSheetAtOnceAndAsksNothingMoreOfThePhone)
{
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder" : "a file");
        SlowPhone p("Docs", 1);
        ASSERT_TRUE(p.ready);
        const QString copied = writeCopied(p.local.path(), folder);
        ASSERT_FALSE(copied.isEmpty());
        const QString docs = p.sim.device("phone") + "/media/Fernlow/Docs";
        // The third write of the copy is within its big file, whatever sidecar it wrote first.
        ASSERT_TRUE(PhoneHolds::hold(p.sim, "phone", {{"AFCFileRefWrite", {}, 3}}, kSlowCallMs));
        ASSERT_TRUE(p.person.click("/Docs"));
        ASSERT_TRUE(p.person.dropOn("/Docs", {copied}));
        ASSERT_TRUE(PhoneHolds::holding(p.sim, "phone", "AFCFileRefWrite", 3 * kLiveDeviceWaitMs));
        ASSERT_FALSE(oursLeft(docs).isEmpty()) << "the copy is not on its way to Docs";
        TransferStatusSheet *sheet = p.person.shownStatusSheet();
        ASSERT_NE(sheet, nullptr);

        QElapsedTimer sinceCancel;
        sinceCancel.start();
        sheet->statusCancelButton->click();
        ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, kLiveDeviceWaitMs));
        EXPECT_LE(sinceCancel.elapsed(), kCancelBoundMs);
        EXPECT_TRUE(PhoneHolds::heldNow(p.sim, "phone").startsWith("AFCFileRefWrite"));

        ASSERT_TRUE(PhoneHolds::hold(p.sim, "phone",
                                     {{"AFCFileRefOpen"}, {"AFCDirectoryCreate"}, {"AFCRenamePath"},
                                      {"AFCConnectionProcessOperation"}},
                                     kSlowCallMs));
        EXPECT_TRUE(p.person.settled()) << "the phone holds: " << qPrintable(PhoneHolds::heldNow(p.sim, "phone"));
        EXPECT_EQ(p.window.errorSheet()->attachedSheet(), nullptr);
        EXPECT_EQ(finishedNames(docs), QStringList{item(1)});

        ASSERT_TRUE(PhoneHolds::letGo(p.sim, "phone"));
        EXPECT_TRUE(waitUntil([&] { return oursLeft(docs).isEmpty(); }, kLiveDeviceWaitMs)) << qPrintable(oursLeft(docs).join(' '));
        EXPECT_EQ(finishedNames(docs), QStringList{item(1)});
    }
}

// A Copy From of one big file on a phone that answers every call in 300 ms, cancelled while
// the phone holds a read of it under way (the copy holds the device lock across each read): the
// sheet goes at once, the read still held, and the window never waits for the lock. Once the
// phone lets the read go the copy ends, and nothing of it is left on this computer.
TEST(SlowPhoneCancel, CancelOfAFileCopyFromEndsItsSheetWhileThePhoneHoldsTheRead)
{
    SlowPhone p("Docs", 1);
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(writeFile(p.sim.device("phone") + "/media/Fernlow/Docs/big.bin", QByteArray(6 * 1048576, 'q')));
    ASSERT_TRUE(p.person.click("/Docs"));
    ASSERT_TRUE(p.listedWhole("/Docs", 2));
    ASSERT_TRUE(p.person.click("/Docs/big.bin"));
    ASSERT_TRUE(PhoneHolds::hold(p.sim, "phone", {{"AFCFileRefRead", {}, 3}}, kSlowCallMs));
    ASSERT_TRUE(p.person.command("download:"));
    QFileDialog *panel = shownFilePanel(p.window);
    ASSERT_NE(panel, nullptr);
    chooseInPanel(panel, p.local.path(), p.local.path());
    ASSERT_TRUE(PhoneHolds::holding(p.sim, "phone", "AFCFileRefRead", 3 * kLiveDeviceWaitMs));
    ASSERT_EQ(p.q.controller->bytesTransferred(), uint64_t(2 * 1048576)) << "the read held is not the big file's third";
    TransferStatusSheet *sheet = p.person.shownStatusSheet();
    ASSERT_NE(sheet, nullptr);

    MainThreadLockWaits::clear();
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    sheet->statusCancelButton->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }, kLiveDeviceWaitMs));
    EXPECT_LE(sinceCancel.elapsed(), kCancelBoundMs);
    EXPECT_TRUE(PhoneHolds::heldNow(p.sim, "phone").startsWith("AFCFileRefRead"));

    ASSERT_TRUE(PhoneHolds::letGo(p.sim, "phone"));
    EXPECT_TRUE(p.person.settled());
    expectNoMainThreadLockWaits();
    EXPECT_EQ(QDir(p.local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A Delete of eight chosen files, cancelled once it has deleted two, on a phone that answers in
// 100 ms: the files it deleted leave the list and the selection at once, and the commands
// follow what is chosen. The folder's listing after the delete is held for good: the list
// shows what the phone holds from what the delete itself did.
TEST(SlowPhoneCancel, ACancelledDeleteTakesWhatItDeletedOffTheListAtOnce)
{
    SlowPhone p("Many", 30);
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.person.click("/Many"));
    ASSERT_TRUE(p.listedWhole("/Many", 30));
    // The column view hands the column of the row clicked the view's selection once its
    // scrolling to the column has ended (dropping what the column chose meanwhile): the range
    // is chosen in it after that.
    ASSERT_TRUE(p.person.click("/Many/" + item(1)));
    ASSERT_TRUE(waitUntil([&] {
        FRDraggingMatrix *column = p.person.columnOf("/Many");
        return column && column->selectionModel() == p.window.fileBrowser()->selectionModel();
    }, kLiveDeviceWaitMs));
    p.window.fileBrowser()->selectionModel()->select(
        QItemSelection(p.person.files().indexForPath("/Many/" + item(1)), p.person.files().indexForPath("/Many/" + item(8))),
        QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(p.window.getSelectedElements().size(), 8) << qPrintable(p.window.getSelectedElements().join(" "));

    ASSERT_TRUE(p.sim.setFaults("phone", {{"Slow", QVariantMap{{"CallDelayMilliseconds", 100}}},
                                  {"HeldCalls", QStringList{"AFCDirectoryOpen"}}}));
    ASSERT_TRUE(p.person.command("trash:"));
    ASSERT_TRUE(p.person.answer("eraseSheet", "Delete"));
    ASSERT_TRUE(waitUntil([&] { return p.onPhone("Many").size() <= 28; }, 3 * kLiveDeviceWaitMs));
    ASSERT_TRUE(p.person.cancelSheet());
    // The delete has ended once the folder's listing after it is held.
    ASSERT_TRUE(waitUntil([&] { return p.sim.held("phone") == "AFCDirectoryOpen"; }, 3 * kLiveDeviceWaitMs));
    QCoreApplication::processEvents();

    const QStringList left = p.onPhone("Many");
    EXPECT_LT(left.size(), 30);
    EXPECT_GT(left.size(), 22) << "the Cancel stopped nothing";
    EXPECT_EQ(p.listed("/Many"), left);
    QStringList chosen;
    for (int i = 1; i <= 8; ++i) {
        if (left.contains(item(i)))
            chosen << "/Many/" + item(i);
    }
    QStringList selected = p.window.getSelectedElements();
    selected.sort();
    EXPECT_EQ(selected, chosen);
    for (const char *command : {"trash:", "download:"})
        EXPECT_EQ(p.window.validateSelector(QString::fromLatin1(command)), !chosen.isEmpty()) << command;
}

} // namespace SlowPhoneCancel
