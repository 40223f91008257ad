// Cancel on a phone that answers slowly ends what it names at once, and the window shows what
// the phone holds afterwards: a Copy From of a folder of 300 files is not sized to its end
// first, and the files a cancelled Delete did delete leave the list and the selection then, not
// once the folder has been read again at the phone's pace. The phone's holds make the checks:
// what the window should no longer ask of the phone is held for good, so a window that asks it
// anyway never gets there, however quick the machine.

#include "BrowserPerson.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"

#include "device/DeviceFilesModel.h"
#include "device/FolderSizer.h"
#include "window/TransferStatusSheet.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Named: the unity build joins this file with others.
namespace SlowPhoneCancel {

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

    sheet->statusCancelButton->click();
    ASSERT_TRUE(p.sim.setFaults("phone", {{"Slow", slow}, {"HeldCalls", QStringList{"AFCFileInfoOpen"}}}));
    EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible() && !p.window.running(); }, kLiveDeviceWaitMs))
        << "the phone holds: " << qPrintable(p.sim.held("phone"));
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
