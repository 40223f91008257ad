// The file browser's model and nodes against the simulated device: listed on the worker in
// batches under QAbstractItemModelTester, ":" shown as "/", dot files only in whole-disk
// mode, a re-list that drops the older listing's rows, names kept as their bytes, sizes that
// are never stale, and the naming rules for typed names.

#include "FilesRig.h"

#include "device/DeviceFilesModel.h"
#include "device/DeviceNames.h"
#include "platform/FileNameBytes.h"
#include "device/FSNodeInfo.h"
#include "device/FolderSizer.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

QStringList rowsOf(const DeviceFilesModel &model, const QModelIndex &parent = {})
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row)
        rows << model.index(row, 0, parent).data().toString();
    return rows;
}

bool waitForFolder(QSignalSpy &loaded, const QString &path)
{
    return waitUntil([&] {
        for (const QList<QVariant> &call : std::as_const(loaded)) {
            if (call.value(0).toString() == path)
                return true;
        }
        return false;
    }, 20000);
}

// Opens the start folder, then its child `path`, as a view would; the child's index once it
// is listed, invalid when either listing never ended.
QModelIndex openFolder(DeviceFilesModel &model, QSignalSpy &loaded, const QString &path)
{
    model.fetchMore({});
    const QModelIndex folder = waitForFolder(loaded, "/") ? model.indexForPath(path) : QModelIndex();
    if (!folder.isValid())
        return {};
    model.fetchMore(folder);
    return waitForFolder(loaded, path) ? folder : QModelIndex();
}

} // namespace

TEST(DeviceFilesModel, ListsOnTheWorkerInBatchesUnderTheModelTester)
{
    FilesRig rig;
    QDir().mkpath(rig.media("Fernlow/many"));
    for (int i = 0; i < 10000; ++i) {
        QFile file(rig.media(QStringLiteral("Fernlow/many/f%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder far past the first batch: its row comes before its kind does.
    QDir().mkpath(rig.media("Fernlow/many/zsub/inner"));
    writePattern(rig.media("Fernlow/a:b.txt"), 3);
    writePattern(rig.media("Fernlow/.hidden"), 3);
    writePattern(rig.media("Fernlow/Beta.txt"), 3);
    ASSERT_TRUE(rig.connect());

    DeviceFilesModel model(*rig.controller);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy loaded(&model, &DeviceFilesModel::folderLoaded);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The tester already asked for the root's rows; a second ask starts nothing new.
    model.fetchMore({});
    EXPECT_FALSE(model.canFetchMore({}));
    ASSERT_TRUE(waitForFolder(loaded, "/"));
    const QStringList root = rowsOf(model);
    EXPECT_TRUE(root.contains("a/b.txt"));
    EXPECT_FALSE(root.contains(".hidden"));
    EXPECT_LT(root.indexOf("a/b.txt"), root.indexOf("Beta.txt"));
    EXPECT_LT(root.indexOf("Beta.txt"), root.indexOf("docs"));
    const QModelIndex colon = model.index(int(root.indexOf("a/b.txt")), 0);
    EXPECT_EQ(colon.data(DeviceFilesModel::PathRole).toString(), "/a:b.txt");
    EXPECT_EQ(model.indexForPath("/a:b.txt"), colon);
    EXPECT_FALSE(model.hasChildren(colon));

    const QModelIndex many = model.indexForPath("/many");
    ASSERT_TRUE(many.isValid());
    EXPECT_TRUE(model.hasChildren(many));
    EXPECT_EQ(many.data(DeviceFilesModel::IconNameRole).toString(), "folder");
    inserted.clear();
    model.fetchMore(many);
    ASSERT_TRUE(waitForFolder(loaded, "/many"));
    EXPECT_EQ(model.rowCount(many), 10001);
    QList<int> batches; // in batches, the first one small
    for (const QList<QVariant> &call : std::as_const(inserted)) {
        if (call.value(0).value<QModelIndex>() == many)
            batches << call.value(2).toInt() - call.value(1).toInt() + 1;
    }
    EXPECT_GT(batches.size(), 1);
    EXPECT_EQ(batches.value(0), DeviceFilesModel::kFirstBatch);
    EXPECT_EQ(model.index(9999, 0, many).data().toString(), "f09999.txt");
    // Every kind is in once the folder is loaded, the late ones announced as changes.
    const QModelIndex zsub = model.indexForPath("/many/zsub");
    ASSERT_TRUE(zsub.isValid());
    EXPECT_EQ(zsub.row(), 10000);
    EXPECT_TRUE(zsub.data(DeviceFilesModel::IsFolderRole).toBool());
    EXPECT_TRUE(model.hasChildren(zsub));
    EXPECT_EQ(zsub.data(DeviceFilesModel::IconNameRole).toString(), "folder");
    EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant> &call) {
        const auto from = call.value(0).value<QModelIndex>();
        const auto to = call.value(1).value<QModelIndex>();
        return from.parent() == many && from.row() <= zsub.row() && zsub.row() <= to.row();
    }));
    for (int row = 0; row < model.rowCount(many); ++row)
        ASSERT_NE(model.index(row, 0, many).data(DeviceFilesModel::KindRole).toInt(), DeviceFilesModel::kKindPending) << row;
    // The controller keeps the folder as listed: its paths come from the cache, kinds and all.
    EXPECT_EQ(rig.controller->getNode("many/zsub").toInt(), 1);
    EXPECT_EQ(rig.controller->getPathsForDir("/many").size(), 10001);
    {
        // Another browser opens the folder from that cache: its rows come in with their kinds,
        // the folder far past the first batch a folder as soon as its row is there.
        DeviceFilesModel again(*rig.controller);
        QSignalSpy againLoaded(&again, &DeviceFilesModel::folderLoaded);
        QList<int> kindsOnArrival;
        QObject::connect(&again, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &parent, int, int last) {
            if (parent.isValid() && last >= 10000)
                kindsOnArrival << again.index(10000, 0, parent).data(DeviceFilesModel::KindRole).toInt();
        });
        ASSERT_TRUE(openFolder(again, againLoaded, "/many").isValid());
        EXPECT_EQ(kindsOnArrival, QList<int>{FSNodeInfo::kKindFolder});
    }

    // A re-list while the first listing still comes in: only the newer one's rows count.
    writePattern(rig.media("Fernlow/many/new.txt"), 1);
    loaded.clear();
    model.refreshFolder("/many");
    model.refreshFolder("/many");
    ASSERT_TRUE(waitForFolder(loaded, "/many"));
    EXPECT_EQ(std::count_if(loaded.begin(), loaded.end(), [](const QList<QVariant> &call) { return call.value(0) == "/many"; }), 1);
    EXPECT_EQ(model.rowCount(many), 10002);

    // Whole-disk mode shows dot files.
    UserDefaults::standard().setBool(true, "ADVANCED_MODE");
    model.reload();
    model.fetchMore({});
    loaded.clear();
    ASSERT_TRUE(waitForFolder(loaded, "/"));
    // (whole-disk mode starts at the top of the media area)
    const QModelIndex fernlow = model.indexForPath("/Fernlow");
    ASSERT_TRUE(fernlow.isValid()) << qPrintable(rowsOf(model).join(","));
    model.fetchMore(fernlow);
    ASSERT_TRUE(waitForFolder(loaded, "/Fernlow"));
    EXPECT_TRUE(rowsOf(model, fernlow).contains(".hidden"));
    UserDefaults::standard().setBool(false, "ADVANCED_MODE");
}

TEST(FSNodeInfo, AnswersFromTheListingAndPostsOnlyTheLatestSize)
{
    FilesRig rig;
    for (int i = 0; i < 300; ++i)
        writePattern(rig.media(QStringLiteral("Fernlow/big/d%1/f.bin").arg(i % 30) + QString::number(i)), 1000, i);
    writePattern(rig.media("Fernlow/small.bin"), 1234);
    ASSERT_TRUE(rig.connect());
    ASSERT_EQ(rig.controller->getDirectories(true), 0);

    const FSNodeInfo small(*rig.controller, "/small.bin");
    EXPECT_TRUE(small.exists());
    EXPECT_FALSE(small.isDirectory());
    EXPECT_EQ(small.displayName(), "small.bin");
    EXPECT_EQ(FSNodeInfo(*rig.controller, "/big").fsType(), "Folder");
    EXPECT_FALSE(FSNodeInfo(*rig.controller, "/nothing").exists());
    EXPECT_EQ(FSNodeInfo::formatDate(0), "");

    QStringList posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        NotificationNames::UpdateStatusTextWithSize, nullptr,
        [&](const Notification &note) { posted << note.userInfo.value("path").toString() + "=" + note.userInfo.value("size").toString(); });
    // A folder asked for and then left for a file: only the file's size is ever posted.
    EXPECT_EQ(FSNodeInfo(*rig.controller, "/big").sizeString(), "Calculating...");
    EXPECT_EQ(small.sizeString(), "Calculating...");
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }, 20000));
    EXPECT_EQ(posted, QStringList{"/small.bin=1 KB"});
    // Stopped: nothing comes.
    FSNodeInfo(*rig.controller, "/big").sizeString();
    FSNodeInfo::stopSizeThread(*rig.controller);
    FSNodeInfo(*rig.controller, "/small.bin").sizeString();
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 2; }, 20000));
    EXPECT_EQ(posted.value(1), "/small.bin=1 KB");
    NotificationCenter::defaultCenter().removeObserver(token);
    FolderSizer::shutdown();
}

TEST(DeviceNames, TypedNamesAreMappedCutAndRefused)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, two UTF-16 units
    struct Case
    {
        const char *label;
        QString typed;
        std::optional<QString> stored;
    };
    const Case cases[] = {
        {"slash becomes colon", "a/b", QString("a:b")},
        {"colon dropped", "a:b", QString("ab")},
        {"plain", "Untitled Folder", QString("Untitled Folder")},
        {"empty", "", std::nullopt},
        {"only colons", "::", std::nullopt},
        {"dot", ".", std::nullopt},
        {"dot dot", "..", std::nullopt},
        {"dot dot with a colon", ".:.", std::nullopt},
        {"NUL", QStringLiteral("a") + QChar(0), std::nullopt},
        {"255 bytes of emoji, whole characters", emoji.repeated(70), emoji.repeated(63)},
        {"255 bytes kept", QString(255, 'x'), QString(255, 'x')},
        {"256 bytes cut", QString(256, 'x'), QString(255, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DeviceNames::fixSlashesAndColonsIn(c.typed), c.stored);
    }
    EXPECT_EQ(DeviceNames::fixSlashesAndColonsOut("a:b:c"), "a/b/c");
}

TEST(DeviceFilesModel, RowsComeInCaseInsensitiveOrderWithCaseAndNonAsciiTies)
{
    FilesRig rig;
    // Written in an order unlike the rows'; names alike but for case keep code-unit order.
    const QStringList names = {"Zed", QString::fromUtf8("\xC3\xA9mile"), "b", "eve", "B", QString::fromUtf8("\xC3\x89mile"), "a",
                               "Apple.txt", "apple.TXT"};
    for (const QString &name : names)
        writePattern(rig.media("Fernlow/order/" + name), 1);
    ASSERT_TRUE(rig.connect());

    DeviceFilesModel model(*rig.controller);
    QSignalSpy loaded(&model, &DeviceFilesModel::folderLoaded);
    const QModelIndex order = openFolder(model, loaded, "/order");
    ASSERT_TRUE(order.isValid());
    const QStringList expected = {"a", "Apple.txt", "apple.TXT", "B", "b", "eve", "Zed", QString::fromUtf8("\xC3\x89mile"),
                                  QString::fromUtf8("\xC3\xA9mile")};
    EXPECT_EQ(rowsOf(model, order), expected);
    // The controller's own listing, from its cache and afresh, in the same order.
    QStringList paths;
    for (const QString &name : expected)
        paths << "/Fernlow/order/" + name;
    EXPECT_EQ(rig.controller->getPathsForDir("/order"), paths);
    rig.controller->getDirectories(false);
    EXPECT_EQ(rig.controller->getPathsForDir("/order"), paths);
}

TEST(DeviceFilesModel, RowsKeepTheListedBytesAndARelistDropsTheFoldersListedUnderIt)
{
    FilesRig rig;
    QDir().mkpath(rig.media("Fernlow/odd"));
    // A name that is no UTF-8 (a Latin-1 "é"): only the host's bytes can make it.
    const QByteArray odd = QFile::encodeName(rig.media("Fernlow/odd")) + "/caf\xe9.txt";
    std::FILE *file = std::fopen(odd.constData(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    writePattern(rig.media("Fernlow/odd/sub/inner.txt"), 1);
    ASSERT_TRUE(rig.connect());

    DeviceFilesModel model(*rig.controller);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy loaded(&model, &DeviceFilesModel::folderLoaded);
    model.fetchMore({});
    ASSERT_TRUE(waitForFolder(loaded, "/"));
    const QModelIndex folder = model.indexForPath("/odd");
    ASSERT_TRUE(folder.isValid());
    model.fetchMore(folder);
    ASSERT_TRUE(waitForFolder(loaded, "/odd"));
    const QString path = "/odd/" + FileNameBytes::decode(QByteArray("caf\xe9.txt"));
    const QModelIndex row = model.indexForPath(path);
    ASSERT_TRUE(row.isValid()) << qPrintable(rowsOf(model, folder).join(","));
    EXPECT_EQ(row.data(DeviceFilesModel::PathRole).toString(), path);
    EXPECT_EQ(FileNameBytes::encode(model.pathForIndex(row)), QByteArray("/odd/caf\xe9.txt"));
    EXPECT_FALSE(model.indexForPath("/odd/caf?.txt").isValid());

    // A folder listed under the folder, then the folder re-listed: the rows under it go.
    const QModelIndex sub = model.indexForPath("/odd/sub");
    ASSERT_TRUE(sub.isValid());
    model.fetchMore(sub);
    ASSERT_TRUE(waitForFolder(loaded, "/odd/sub"));
    const QPersistentModelIndex inner = model.index(0, 0, sub);
    EXPECT_EQ(inner.data(DeviceFilesModel::PathRole).toString(), "/odd/sub/inner.txt");
    loaded.clear();
    model.refreshFolder("/odd");
    ASSERT_TRUE(waitForFolder(loaded, "/odd"));
    EXPECT_FALSE(inner.isValid());
    EXPECT_TRUE(model.indexForPath("/odd/sub").isValid());
    EXPECT_TRUE(model.indexForPath(path).isValid());
}

// An item the program removed from the device (a delete, as each item goes): its row goes at
// once, the rows listed under a folder after it keep their paths, a folder's own rows go with
// it, and a folder still being listed is listed afresh rather than take rows by stale places.
TEST(DeviceFilesModel, ARemovedItemLeavesItsRowAndTheRowsAfterItKeepTheirPaths)
{
    FilesRig rig;
    writePattern(rig.media("Fernlow/rm/.dot"), 1); // hidden: the rows' places are not their rows
    writePattern(rig.media("Fernlow/rm/a.txt"), 1);
    writePattern(rig.media("Fernlow/rm/b/inner.txt"), 1);
    writePattern(rig.media("Fernlow/rm/c.txt"), 1);
    QDir().mkpath(rig.media("Fernlow/big"));
    for (int i = 0; i < 1000; ++i)
        writePattern(rig.media(QStringLiteral("Fernlow/big/f%1.txt").arg(i, 4, 10, QLatin1Char('0'))), 1);
    ASSERT_TRUE(rig.connect());

    DeviceFilesModel model(*rig.controller);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy loaded(&model, &DeviceFilesModel::folderLoaded);
    const QModelIndex folder = openFolder(model, loaded, "/rm");
    ASSERT_TRUE(folder.isValid());
    const QModelIndex b = model.indexForPath("/rm/b");
    model.fetchMore(b);
    ASSERT_TRUE(waitForFolder(loaded, "/rm/b"));
    const QPersistentModelIndex inner = model.index(0, 0, b);
    const QPersistentModelIndex c = model.indexForPath("/rm/c.txt");

    model.removePath("/rm/a.txt");
    EXPECT_EQ(rowsOf(model, folder), QStringList({"b", "c.txt"}));
    EXPECT_EQ(c.data(DeviceFilesModel::PathRole).toString(), "/rm/c.txt");
    EXPECT_EQ(inner.data(DeviceFilesModel::PathRole).toString(), "/rm/b/inner.txt");
    EXPECT_EQ(model.indexForPath("/rm/b/inner.txt"), QModelIndex(inner));

    model.removePath("/rm/b");
    EXPECT_EQ(rowsOf(model, folder), QStringList{"c.txt"});
    EXPECT_FALSE(inner.isValid());
    EXPECT_EQ(model.indexForPath("/rm/c.txt"), QModelIndex(c));
    model.removePath("/rm/not-listed.txt");
    EXPECT_EQ(rowsOf(model, folder), QStringList{"c.txt"});

    // Removed from the device and from the model while the folder is listed again: that
    // listing read the names before the removal (it is held at the kinds of its first rows).
    const QModelIndex big = openFolder(model, loaded, "/big");
    ASSERT_TRUE(big.isValid());
    ASSERT_EQ(model.rowCount(big), 1000);
    rig.setFaults({{"HeldCalls", QStringList{"AFCFileInfoOpen"}}});
    loaded.clear();
    model.refreshFolder("/big");
    ASSERT_TRUE(waitUntil([&] {
        QFile held(rig.device("held"));
        return held.open(QIODevice::ReadOnly) && held.readAll().trimmed() == "AFCFileInfoOpen";
    }, 20000));
    ASSERT_TRUE(QFile::remove(rig.media("Fernlow/big/f0000.txt")));
    model.removePath("/big/f0000.txt");
    EXPECT_EQ(model.rowCount(big), 999);
    rig.setFaults({});
    ASSERT_TRUE(waitForFolder(loaded, "/big"));
    EXPECT_EQ(model.rowCount(big), 999);
    EXPECT_FALSE(model.indexForPath("/big/f0000.txt").isValid());
    EXPECT_EQ(model.index(998, 0, big).data().toString(), "f0999.txt");
    for (int row = 0; row < model.rowCount(big); ++row)
        ASSERT_EQ(model.index(row, 0, big).data(DeviceFilesModel::KindRole).toInt(), FSNodeInfo::kKindFile) << row;
}
