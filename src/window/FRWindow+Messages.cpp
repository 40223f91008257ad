// The messages list in the main window: the controller's models in the conversation
// outline and the bubble table, selections handed to the controller (conversations as the
// tree's own nodes), double clicks that export and open, and the conversation view.

#include "window/FRWindow.h"

#include "messages/FRMMSInfo.h"
#include "messages/MessageFonts.h"
#include "messages/SMSDataController.h"
#include "messages/ui/BubbleRowHeights.h"
#include "messages/ui/ConversationSelection.h"
#include "messages/ui/FRSMSCell.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"
#include "interfaces/FileOpener.h"
#include "window/DisplayFiles.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"
#include "window/FRWebView.h"
#include "window/NoteViewerLayout.h"
#include "window/FirstPaint.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHeaderView>
#include <QLayout>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

void addSortPicker(FRWindow *window, SMSDataController *controller, QWidget *threads)
{
    // Above the conversations: the order they are listed in, kept in the preference of the
    // list's source ("messageSort" for the phone).
    auto *box = threads->parentWidget()
                    ? qobject_cast<QBoxLayout *>(threads->parentWidget()->layout())
                    : nullptr;
    if (!box || window->findChild<QComboBox *>(QStringLiteral("sortPicker")))
        return;
    auto *picker = new QComboBox(threads->parentWidget());
    picker->setObjectName(QStringLiteral("sortPicker"));
    picker->addItems({FRWindow::tr("Date"), FRWindow::tr("Name"), FRWindow::tr("Size")});
    picker->setCurrentIndex(
        int(std::clamp<qint64>(preferenceInteger(controller->sortPreferenceKey()), 0, 2)));
    box->insertWidget(box->indexOf(threads), picker);
    // The list shown when the popup is used: the window outlives every list it is given.
    window->setCommandHandler(QStringLiteral("pickSortPicker:"), [picker, window] {
        SMSDataController *shown = window->smsDataController();
        if (!shown)
            return;
        UserDefaults::standard().setInteger(picker->currentIndex(), shown->sortPreferenceKey());
        shown->sortAndAddAll();
    });
    QObject::connect(picker, &QComboBox::activated, window,
                     [window] { window->performCommand(QStringLiteral("pickSortPicker:")); });
}

} // namespace

void FRWindow::setSmsDataController(SMSDataController *controller)
{
    mSmsDataController = controller;
    smsController = controller;
    auto *threads = findChild<FROutlineView *>(QStringLiteral("threadList"));
    auto *table = findChild<FRTableView *>(QStringLiteral("smsTable"));
    if (!threads || !table)
        return;
    // The views let go of the list before it goes: a view that still names it as its source
    // would ask a deleted list at its next paint, drag or command check.
    threads->setDataSource(controller);
    table->setDataSource(controller);
    // The bubbles' heights are measured on a thread from the list's records, which read their
    // list: that thread ends before the list it measured for can go (at quit, the lists end
    // before the window and its table).
    if (auto *heights = table->findChild<BubbleRowHeights *>())
        heights->letGoOfRows();
    if (!controller)
        return;
    controller->setWindow(this);
    threads->setModel(controller->threadModel());
    threads->setHeaderHidden(true);
    threads->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setModel(controller->tableModel());
    table->setItemDelegate(new FRSMSCell(table));
    // The bubbles' pieces are drawn once, through Qt's fills that hand their spans to its
    // thread pool and wait for them: at the first paint of a conversation that was while a
    // phone's first load kept the cores busy, the window held for as long as the pool's
    // threads waited for a core. Drawn while the freshly started window has nothing to do.
    runAfterFirstPaint(this, [] { FRSMSCell::loadAssetts(); });
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setShowGrid(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    fixTableHeader(table);

    addSortPicker(this, controller, threads);

    // Every hook below is the list's own (connected in its name, or a member of it): once the
    // list goes, no view, timer or command reaches it.
    connect(threads->selectionModel(), &QItemSelectionModel::selectionChanged, controller,
            [this, controller, threads] {
                // In the sidebar's order, not the order of the clicks: one file per conversation is
                // written in that order, so equal names number the same way every time.
                QModelIndexList indexes = threads->selectionModel()->selectedRows();
                const auto place = [](QModelIndex index) {
                    QList<int> rows;
                    for (; index.isValid(); index = index.parent())
                        rows.prepend(index.row());
                    return rows;
                };
                std::sort(indexes.begin(), indexes.end(),
                          [&](const QModelIndex &a, const QModelIndex &b) {
                              return place(a) < place(b);
                          });
                QList<QVariantMap> selected;
                for (const QModelIndex &index : indexes)
                    selected.append(controller->threadModel()->values(index));
                controller->setCurrentThreads(selected);
                controller->setExportConversation(selected);
                // A conversation chosen stands for its messages: Copy From and Print follow.
                validateCommands();
            });
    if (preferenceBool(QStringLiteral("useLegacySMSView2")) && table->parentWidget() &&
        table->parentWidget()->layout()) {
        // Device data decides the HTML: only the attachments written for it are loaded.
        mConversationView = new FRWebView(table->parentWidget());
        mConversationView->setObjectName(QStringLiteral("conversationView"));
        table->parentWidget()->layout()->addWidget(mConversationView);
    }
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, controller,
            [this, controller, table] {
                QList<FRSMSInfoPtr> rows;
                for (const QModelIndex &index : table->selectionModel()->selectedRows())
                    rows.append(index.data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>());
                controller->setSelectedRows(rows);
                controller->stopPlaying();
                validateCommands();
                if (!mConversationView)
                    return;
                if (rows.size() == 1 && rows.first() && !rows.first()->SMSFullHTML().isEmpty())
                    setSMSText(rows.first()->SMSFullHTML(), true, rows.first().get());
                else if (rows.size() == 1 && rows.first())
                    setSMSText(rows.first()->SMSFullText(), false, nullptr);
                else
                    setSMSText(QString(), false, nullptr);
            });
    // While thumbnails are made, their bubbles' spinners turn.
    auto *spinning = new QTimer(controller);
    spinning->setInterval(100);
    connect(spinning, &QTimer::timeout, controller, [controller, table, spinning] {
        table->viewport()->update();
        if (controller->thumbsAreDone())
            spinning->stop();
    });
    // The table's own: a list given later sizes the same table's rows.
    auto *heights = table->findChild<BubbleRowHeights *>();
    if (!heights)
        heights = new BubbleRowHeights(table);
    controller->onRowsChanged = [this, table, controller, spinning, heights] {
        // The rows shown are what the commands act on when no row is chosen: a list that came
        // (another phone's, a conversation's) turns them on or off at once.
        validateCommands();
        heights->refill();
        table->viewport()->update();
        if (!controller->thumbsAreDone())
            spinning->start();
    };
    controller->onThreadsChanged = [threads, controller] {
        chooseConversationsAgain(threads, controller);
    };
    // "Use Larger Text For Messages Mode": every cached font, header height and measured
    // size is dropped, and the bubbles are measured and drawn again at the new size.
    setCommandHandler(QStringLiteral("resetFontAttributes"), [table, heights] {
        MessageFonts::resetFontAttributes();
        heights->refill();
        table->viewport()->update();
    });
    controller->onThumbnail = [table, heights] {
        heights->refill();
        table->viewport()->update();
    };
    connect(table, &QAbstractItemView::doubleClicked, controller, [this, controller] {
        QString error;
        const QStringList open = controller->doubleClickExport(&error);
        if (!error.isEmpty())
            showInformationPanel(tr("The messages could not be exported."), error);
        if (!open.isEmpty())
            FileOpener::opener()->previewFiles(open);
    });
}

void FRWindow::showUndeletableMessagesAgain()
{
    // No later Apply could delete them either: hiding them would tell the person the device
    // no longer has messages it still has.
    QList<FRSMSInfoPtr> messages;
    for (const SyncEntry &entry : mSyncList.entries())
        if (entry.kind == SyncEntry::Kind::SMSToDelete && entry.message)
            messages.append(entry.message);
    for (const FRSMSInfoPtr &message : std::as_const(messages)) {
        if (mSmsDataController)
            mSmsDataController->addBackItem(message);
        mSyncList.unqueueMessageDeletion(*message);
    }
    if (mSmsDataController && !messages.isEmpty())
        mSmsDataController->processThumbQueueOnThread();
    updateApplyButton();
}

void FRWindow::setSMSText(const QString &html, bool isHTML, const FRSMSInfo *smsid)
{
    // The one-row-per-message view shows a whole message here: its attachments are written
    // into the temporary folder under their own (last-component) names, so the HTML finds
    // them relative to that folder.
    if (!mConversationView)
        return;
    const QString folder = getTempDir();
    SMSDataController *list = smsid ? smsid->dataController() : nullptr;
    if (!isHTML || !smsid || folder.isEmpty()) {
        NoteViewerLayout::clear(*mConversationView);
        mConversationView->setPlainText(html);
        return;
    }
    // Its pictures sized and decoded on workers at the size they are drawn at, as a note's: a
    // camera's photo decoded whole held the window half a second at each showing.
    const auto showPage = [view = QPointer<FRWebView>(mConversationView), folder, html] {
        if (view)
            NoteViewerLayout::show(*view, html, folder, NoteViewerLayout::Use::Message);
    };
    if (!list) {
        showPage(); // a message of no list has nothing written out for it
        return;
    }
    auto *self = const_cast<FRSMSInfo *>(smsid);
    const FRSMSInfoPtr message = FRSMSInfo::infoWithInfo(self->info(), list);
    message->setIsiTunes(smsid->iTunesString());
    message->setIsBackup(smsid->isBackup());
    message->setKeyBag(smsid->keybag(), smsid->keysNClasses());
    // The attachments come out of the phone's cache, its archive or its backup (decrypted)
    // on a worker: a run may be writing the archive, and a video takes a while to decrypt.
    // The message's words show meanwhile; the page once its pictures are in place.
    NoteViewerLayout::clear(*mConversationView);
    mConversationView->setPlainText(smsid->SMSFullText());
    list->writeOutChosenMessage(
        [parts = FRMMSInfo::objectsFromSMSInfo(message), folder] {
            for (const FRMMSInfoPtr &part : parts) {
                if (part->mediaType() == FRMMSInfo::Text)
                    continue;
                const QByteArray bytes = part->mediaBytes();
                if (!bytes.isEmpty())
                    DisplayFiles::writeAttachment(folder, part->contents().section(QLatin1Char('/'), -1), bytes);
            }
        },
        showPage);
}
