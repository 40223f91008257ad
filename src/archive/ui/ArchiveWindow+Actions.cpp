// The archive window's actions: delete with undo (archives), save, print and PDF, copy and
// search.

#include "archive/ui/ArchiveWindow.h"

#include "archive/ui/ArchiveListRole.h"
#include "device/AppController.h"
#include "interfaces/ListControllerInterface.h"
#include "messages/SMSDataController.h"
#include "shell/VarnekLogger.h"
#include "window/FRTableView.h"
#include "window/FRTableViewPrintable.h"
#include "window/PrintRoad.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>

using namespace ArchiveWindowLogic;

namespace {

// One delete of archive items. It is pushed only after the delete committed, so its first
// redo (which QUndoStack runs on push) does nothing. Later undos and redos are written on the
// archive edit worker (a merge may hold the archive for minutes); the list follows once the
// archive took them. One that failed leaves the archive as it was, which no command on the
// stack matches any more: the stack is emptied and the user told.
class DeleteArchiveItemsCommand : public QUndoCommand
{
public:
    DeleteArchiveItemsCommand(ArchiveWindow *window, AppController *app, const QString &device,
                              ArchiveListRole::Items items, bool forReal)
        : mWindow(window), mApp(app), mDevice(device), mItems(std::move(items)), mForReal(forReal)
    {
        setText(mItems.size() == 1 ? QObject::tr("Delete Archive Item") : QObject::tr("Delete Archive Items"));
    }

    void undo() override
    {
        const auto kind = mWindow->kind();
        apply([app = mApp, kind, device = mDevice, items = mItems] {
            return items.messages.isEmpty() ? ArchiveItemDeletion::restoreCalls(*app, kind, device, items.calls)
                                            : ArchiveItemDeletion::restoreMessages(*app, device, items.messages);
        }, [](ArchiveListRole &role, const ArchiveListRole::Items &items) { role.putBackInList(items); });
    }

    void redo() override
    {
        if (mFirst) {
            mFirst = false;
            return;
        }
        const auto kind = mWindow->kind();
        apply([app = mApp, kind, device = mDevice, rowids = mItems.rowids(), forReal = mForReal] {
            return ArchiveItemDeletion::deleteItems(*app, kind, device, rowids, forReal);
        }, [](ArchiveListRole &role, const ArchiveListRole::Items &items) { role.removeFromList(items); });
    }

private:
    template <typename Write, typename Show>
    void apply(Write write, Show show)
    {
        auto outcome = std::make_shared<ArchiveItemDeletion::Outcome>();
        ArchiveWindow *window = mWindow;
        mApp->editArchive(
            [write, outcome] {
                *outcome = write();
                return outcome->committed;
            },
            window, [window, outcome, show, items = mItems](bool committed) {
                if (!committed) {
                    window->undoStack()->clear();
                    window->deleteFailedOnMain(outcome->failedStep);
                    return;
                }
                if (window->role())
                    show(*window->role(), items);
            });
    }

    ArchiveWindow *mWindow;
    AppController *mApp;
    QString mDevice;
    ArchiveListRole::Items mItems;
    bool mForReal;
    bool mFirst = true;
};

} // namespace

QList<int> ArchiveListRole::Items::rowids() const
{
    QList<int> ids;
    for (const FRSMSInfoPtr &message : messages)
        ids << message->itemId();
    for (const FRCallInfoPtr &call : calls)
        ids << call->itemId();
    return ids;
}

QString ArchiveListRole::copyText() const
{
    QStringList lines;
    const Items items = selectedItems();
    for (const FRSMSInfoPtr &message : items.messages)
        lines << message->SMSRawText();
    for (const FRCallInfoPtr &call : items.calls)
        lines << call->CallNumber();
    return lines.join(QLatin1Char('\n'));
}

// --- Delete ---------------------------------------------------------------------------------------

void ArchiveWindow::trash(Qt::KeyboardModifiers modifiers)
{
    if (mIsBackup || !mRole || !validateSelector(QStringLiteral("trash:")))
        return;
    const bool forReal = modifiers & Qt::ShiftModifier;
    const ArchiveListRole::Items items = mRole->selectedItems();
    if (items.isEmpty())
        return;
    if (mKind == Kind::Voicemail && mRole->controller())
        mRole->controller()->stopPlaying();
    const DeleteQuestion question = deleteQuestion(mKind, items.size(), mRole->deleteWillAffectOthers());
    if (question == DeleteQuestion::None) {
        deleteItems(forReal);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning,
                                question == DeleteQuestion::MultiPart ? tr("Delete multi-part text message?")
                                                                      : tr("Delete messages?"),
                                question == DeleteQuestion::MultiPart
                                    ? tr("One or more additional parts of a selected multi-part message will also be "
                                         "deleted. Proceed?")
                                    : tr("Are you sure that you want to delete %1 messages from Quillon's archive?")
                                          .arg(items.size()),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *remove = box->addButton(tr("Delete"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(remove);
    connect(box, &QMessageBox::finished, this, [this, box, remove, forReal] {
        if (box->clickedButton() == remove)
            deleteItems(forReal);
    });
    box->open();
}

bool ArchiveWindow::deleteItems(bool forReal)
{
    const QString device = selectedArchive();
    if (!mApp || !mRole || device.isEmpty())
        return false;
    const ArchiveListRole::Items items = mRole->selectedItems();
    if (items.isEmpty())
        return false;
    // Written on the archive edit worker: a merge may hold the archive for minutes.
    auto outcome = std::make_shared<ArchiveItemDeletion::Outcome>();
    mApp->editArchive(
        [app = mApp, kind = mKind, device, items, forReal, outcome] {
            if (!items.messages.isEmpty())
                ArchiveItemDeletion::loadPiecesForUndo(*app, device, items.messages);
            *outcome = ArchiveItemDeletion::deleteItems(*app, kind, device, items.rowids(), forReal);
            return outcome->committed;
        },
        this, [this, device, items, forReal, outcome](bool committed) {
            if (!committed) {
                tellDeleteFailed(outcome->failedStep);
                return;
            }
            if (mRole)
                mRole->removeFromList(items);
            mUndo->push(new DeleteArchiveItemsCommand(this, mApp, device, items, forReal));
            validateToolbar();
        });
    return true;
}

void ArchiveWindow::deleteFailedOnMain(const QString &step)
{
    tellDeleteFailed(step);
}

void ArchiveWindow::tellDeleteFailed(const QString &step)
{
    emit deleteFailed(step);
    auto *box = new QMessageBox(QMessageBox::Warning, tr("The archive could not be changed"),
                                tr("Nothing was deleted or restored: the archive is busy or could not be written. "
                                   "Try again in a moment."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("deleteFailedSheet"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// --- Save, print, PDF -----------------------------------------------------------------------------

void ArchiveWindow::download()
{
    if (!mRole || !validateSelector(QStringLiteral("download:")))
        return;
    auto *dialog = new QFileDialog(this);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setLabelText(QFileDialog::Accept, tr("Save"));
    if (mKind != Kind::Calls) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setWindowTitle(mKind == Kind::Voicemail && mRole->listSelected() == 1
                                   ? tr("Select a location to save the file.")
                                   : tr("Select a location to save the files."));
    } else {
        dialog->setWindowTitle(tr("Specify a name and location to save the file."));
        dialog->selectFile(QStringLiteral("Call History.txt"));
    }
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QTimer::singleShot(250, this, [this, path] {
            QString error;
            triggerSaveFile(path, &error);
            if (!error.isEmpty())
                QMessageBox::warning(this, tr("The items could not be saved."), error);
        });
    });
    dialog->open();
}

QStringList ArchiveWindow::triggerSaveFile(const QString &path, QString *error)
{
    if (!mRole)
        return {};
    const QFileInfo info(path);
    if (mKind == Kind::Voicemail) {
        const QList<DownloadItem> items = mRole->downloadItems();
        if (items.isEmpty())
            return {};
        if (!mFolderSave) {
            if (error)
                *error = tr("Voicemail is saved by the main window, which is not open.");
            return {};
        }
        return mFolderSave(items, info.isDir() ? path : info.absolutePath());
    }
    if (info.isDir())
        return mRole->save(path, QString(), error);
    return mRole->save(info.absolutePath(), info.fileName(), error);
}

std::unique_ptr<FRTableViewPrintable> ArchiveWindow::printableOfList() const
{
    ListControllerInterface *controller = mRole->controller();
    const FRTableView *list = nullptr;
    for (const FRTableView *table : findChildren<FRTableView *>())
        if (table->dataSource() == controller)
            list = table;
    std::unique_ptr<FRTableViewPrintable> printable = FRTableViewPrintable::printableView(list, controller);
    if (!printable)
        return nullptr;
    printable->setFooterLeft(selectedDeviceName());
    if (mKind == Kind::Messages) {
        printable->setNeverAlternatingBackground(true);
        printable->setController(dynamic_cast<SMSDataController *>(controller));
    }
    return printable;
}

void ArchiveWindow::printAction()
{
    if (!mRole || !validateSelector(QStringLiteral("printAction:")))
        return;
    std::unique_ptr<FRTableViewPrintable> printable = printableOfList();
    if (!printable)
        return;
    const QString title = printTitle(mKind, ArchiveWindowLogic::windowTitle(mKind, mIsBackup), mRole->singleThreadName());
    PrintRoad::printWithTitle(std::move(printable), title, {this, this});
}

void ArchiveWindow::savePDFAction()
{
    if (!mRole || !validateSelector(QStringLiteral("savePDFAction:")))
        return;
    std::unique_ptr<FRTableViewPrintable> printable = printableOfList();
    if (!printable)
        return;
    const QString title = printTitle(mKind, ArchiveWindowLogic::windowTitle(mKind, mIsBackup), mRole->singleThreadName());
    PrintRoad::savePDFWithTitle(std::move(printable), title, {this, this});
}

// --- Copy and search --------------------------------------------------------------------------------

void ArchiveWindow::copy()
{
    if (!mRole || !validateSelector(QStringLiteral("copy:")))
        return;
    QApplication::clipboard()->setText(mRole->copyText());
}

void ArchiveWindow::doSearch()
{
    ListControllerInterface *controller = dataController();
    if (!controller)
        return;
    controller->cancelFindString();
    controller->beginSearch(mSearchField->text());
}

void ArchiveWindow::clearFindString()
{
    if (ListControllerInterface *controller = dataController()) {
        controller->cancelFindString();
        controller->beginSearch(QString());
    }
    QSignalBlocker block(mSearchField);
    mSearchField->clear();
}

void ArchiveWindow::find()
{
    mSearchField->setFocus();
    mSearchField->selectAll();
}
