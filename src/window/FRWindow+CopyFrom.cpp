// "Copy From": what is selected in the current mode goes to this computer. Depending on the
// mode the window asks for a folder (the open panel) or a file name (the save panel), with
// an accessory of the message export format and the attachments box, and then hands the
// items to the export engine or writes the one file. Also the music folder of "Send To
// Music".

#include "FRWindow.h"

#include "device/AppController.h"
#include "interfaces/FileOpener.h"
#include "interfaces/ListControllerInterface.h"
#include "messages/MessageExport.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/SendToApplications.h"
#include "shell/VarnekLogger.h"
#include "window/SavePanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kTriggerDelayMs = 250;
constexpr int kMediaBoxTag = 703;

const struct {
    const char *title;
    int code;
} kSaveFormats[] = {{"PDF File", 3}, {"Text File", 0}, {"Tab Delimited File", 1}, {"CSV File", 4}, {"XML File", 2}};

} // namespace

QString FRWindow::extensionForFormat(int format)
{
    switch (format) {
    case 2:
        return QStringLiteral("xml");
    case 3:
        return QStringLiteral("pdf");
    case 4:
        return QStringLiteral("csv");
    default:
        return QStringLiteral("txt");
    }
}

void FRWindow::download()
{
    const Mode mode = mWindowMode.load();
    ListControllerInterface *list = controllerForCurrentMode();
    CopyFromRequest request;
    request.mode = mode;
    if (mDevice)
        request.asked = AskedFor::now(*mDevice);
    switch (mode) {
    case Mode::Calls:
    case Mode::Contacts:
        if (list)
            request.saveData = list->getExportData();
        request.savePanel = true;
        request.defaultName = list ? list->defaultExportName(0) : QString();
        if (request.defaultName.isEmpty())
            request.defaultName = mode == Mode::Calls ? QStringLiteral("Call History.txt") : tr("File");
        break;
    case Mode::Messages: {
        const int format = int(preferenceInteger(QStringLiteral("SMS_SAVE_FORMAT")));
        const bool legacy = preferenceBool(QStringLiteral("useLegacySMSView2"));
        bool media = false, nonMedia = false, single = false;
        int files = 0;
        request.perConversation = list && list->shouldGrabThreads();
        if (list && !legacy)
            files = list->numberOfExportMessages(&media, &nonMedia, &single);
        request.hasMedia = media;
        request.hasNonMedia = nonMedia || legacy;
        request.singleMediaFile = single;
        request.savePanel = !request.perConversation && (files == 1 || legacy);
        request.defaultName = list ? list->defaultExportName(format) : QString();
        if (request.defaultName.isEmpty())
            request.defaultName = tr("Messages") + QLatin1Char('.') + extensionForFormat(format);
        break;
    }
    case Mode::Notes:
        if (list) {
            request.items = list->selectedDownloadItems();
            request.hasMedia = list->numberOfNotesWithMediaItems() != 0;
        }
        break;
    case Mode::Files:
    case Mode::FileSharing:
        for (const QString &path : getSelectedElements())
            request.items << DownloadItem::path(path);
        break;
    default:
        if (list)
            request.items = list->selectedDownloadItems();
        break;
    }
    request.hasNonMedia = request.hasNonMedia || mode == Mode::Notes;
    beginCopyFromPanel(request);
}

QFileDialog *FRWindow::beginCopyFromPanel(const CopyFromRequest &request)
{
    SavePanel *save = request.savePanel ? new SavePanel(this) : nullptr;
    QFileDialog *panel = save ? save : new QFileDialog(this);
    panel->setObjectName(request.savePanel ? QStringLiteral("copyFromSavePanel") : QStringLiteral("copyFromOpenPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setLabelText(QFileDialog::Accept, tr("Save"));
    const bool messages = request.mode == Mode::Messages;
    if (messages) {
        // Where a double click puts its exports: the messages' own folder in the documents.
        const QString folder = MessageExport::exportFolder();
        if (!folder.isEmpty())
            panel->setDirectory(folder);
    }
    QWidget *accessory = nullptr;
    if (save) {
        panel->setWindowTitle(tr("Specify a name and location to save the file."));
        if ((request.mode == Mode::Notes && request.hasMedia) || (messages && !request.singleMediaFile))
            accessory = saveOptionsView(request.hasMedia);
        const QString name = request.defaultName;
        panel->selectFile(QFileInfo(name).completeBaseName());
        if (!(messages && !request.singleMediaFile))
            save->setRequiredSuffix(QFileInfo(name).suffix());
        panel->setProperty("defaultName", name);
    } else {
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly);
        panel->setWindowTitle(request.items.size() == 1 ? tr("Select a location to save the file.")
                                                         : tr("Select a location to save the files."));
        const bool legacy = preferenceBool(QStringLiteral("useLegacySMSView2"));
        if ((request.hasNonMedia && !legacy) || request.mode == Mode::Notes)
            accessory = saveOptionsView(request.hasMedia);
    }
    if (accessory) {
        accessory->setParent(panel);
        if (auto *grid = qobject_cast<QGridLayout *>(panel->layout()))
            grid->addWidget(accessory, grid->rowCount(), 0, 1, -1);
        // The popup's own signal (not a watch on the stored key) updates the required type.
        if (auto *format = accessory->findChild<QComboBox *>(QStringLiteral("saveFormat"))) {
            connect(format, &QComboBox::currentIndexChanged, panel, [this, panel, format] {
                UserDefaults::standard().setInteger(format->currentData().toInt(), QStringLiteral("SMS_SAVE_FORMAT"));
                updateSaveOptions(panel);
            });
        }
    }
    if (messages)
        updateSaveOptions(panel);
    connect(panel, &QDialog::finished, this, [this, panel, request](int result) {
        doSaveMultiPanelDidEnd(panel, result == QDialog::Accepted ? 1 : 0, request);
    });
    panel->open();
    validateCommands();
    return panel;
}

QWidget *FRWindow::saveOptionsView(bool withMedia)
{
    const bool notes = mWindowMode.load() == Mode::Notes;
    if (notes && !withMedia)
        return nullptr;
    auto *view = new QWidget;
    view->setObjectName(notes ? QStringLiteral("SaveOptionsViewForNotesWithMedia")
                              : withMedia ? QStringLiteral("SaveOptionsViewWithMedia")
                                          : QStringLiteral("SaveOptionsView"));
    auto *row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    if (notes) {
        auto *box = new QCheckBox(tr("Also Save Attached Media Files"), view);
        box->setObjectName(QStringLiteral("notesSaveMedia"));
        box->setChecked(preferenceBool(QStringLiteral("NOTES_SAVE_MEDIA_FILES")));
        connect(box, &QCheckBox::toggled, view,
                [](bool on) { UserDefaults::standard().setBool(on, QStringLiteral("NOTES_SAVE_MEDIA_FILES")); });
        row->addWidget(box);
        row->addStretch(1);
        return view;
    }
    row->addWidget(new QLabel(tr("Format:"), view));
    auto *format = new QComboBox(view);
    format->setObjectName(QStringLiteral("saveFormat"));
    for (const auto &f : kSaveFormats)
        format->addItem(tr(f.title), f.code);
    format->setCurrentIndex(std::max(0, format->findData(int(preferenceInteger(QStringLiteral("SMS_SAVE_FORMAT"))))));
    row->addWidget(format);
    if (withMedia) {
        auto *box = new QCheckBox(tr("Also Save Attached Media Files"), view);
        box->setObjectName(QStringLiteral("saveMedia%1").arg(kMediaBoxTag));
        box->setChecked(preferenceBool(QStringLiteral("SMS_SAVE_MEDIA_FILES")));
        connect(box, &QCheckBox::toggled, view,
                [](bool on) { UserDefaults::standard().setBool(on, QStringLiteral("SMS_SAVE_MEDIA_FILES")); });
        row->addWidget(box);
    }
    row->addStretch(1);
    return view;
}

void FRWindow::updateSaveOptions(QFileDialog *panel)
{
    const int format = int(preferenceInteger(QStringLiteral("SMS_SAVE_FORMAT")));
    const QString expected = extensionForFormat(format);
    QString name = smsController ? smsController->defaultExportName(format) : QString();
    if (name.isEmpty())
        name = tr("Messages") + QLatin1Char('.') + expected;
    const QString suffix = QFileInfo(name).suffix();
    if (panel->acceptMode() == QFileDialog::AcceptSave) {
        // A name the person left as offered follows the format (tab-delimited text has a
        // name of its own); one they typed stays.
        const QString offered = panel->property("defaultName").toString();
        const QStringList chosen = panel->selectedFiles();
        if (!chosen.isEmpty() && !offered.isEmpty()) {
            const QString typed = QFileInfo(chosen.first()).fileName();
            if (typed == offered || typed == QFileInfo(offered).completeBaseName())
                panel->selectFile(QFileInfo(name).completeBaseName());
        }
        if (auto *save = qobject_cast<SavePanel *>(panel))
            save->setRequiredSuffix(suffix);
        panel->setProperty("defaultName", name);
        panel->setNameFilter(QStringLiteral("*.%1").arg(suffix));
    }
    // A lone attachment keeps its own type: then there are no attachments to add.
    if (auto *box = panel->findChild<QCheckBox *>(QStringLiteral("saveMedia%1").arg(kMediaBoxTag)))
        box->setEnabled(suffix == expected);
}

void FRWindow::doSaveMultiPanelDidEnd(QFileDialog *panel, int code, const CopyFromRequest &request)
{
    validateCommands();
    if (code != 1 || panel->selectedFiles().isEmpty())
        return;
    QString chosen = panel->selectedFiles().first();
    QString folder = chosen;
    QString fileName;
    if (auto *save = qobject_cast<SavePanel *>(panel)) {
        // The panel has put the type on the name it asked about; the same rule again keeps
        // a name given by other means than its field.
        chosen = SavePanel::withRequiredSuffix(chosen, save->requiredSuffix());
        folder = QFileInfo(chosen).absolutePath();
        fileName = QFileInfo(chosen).fileName();
    }
    mCurrentDownloadDest = folder;
    mCurrentDownloadFiles = request.items;
    mCurrentSaveData = request.saveData;
    mCurrentMakeUnique = false;
    const Mode mode = request.mode;
    if (mode == Mode::Calls || mode == Mode::Messages || mode == Mode::Contacts) {
        QTimer::singleShot(kTriggerDelayMs, this, [this, fileName, mode] { triggerSaveFile(mode, fileName); });
        return;
    }
    mCurrentDownloadFromRoot = mode != Mode::Files && mode != Mode::FileSharing;
    mReplaceAll = false;
    const bool onThePhone = std::any_of(request.items.cbegin(), request.items.cend(),
                                        [](const DownloadItem &item) { return item.kind != DownloadItem::Kind::Record; });
    QTimer::singleShot(kTriggerDelayMs, this, [this, onThePhone, asked = request.asked] {
        // Items of the phone the panel was opened on are never read from another one, where
        // the same names are other files.
        if (onThePhone && !stillAskedOf(asked, "Copy From"))
            return;
        triggerDownloadFiles();
    });
}

void FRWindow::triggerSaveFile(Mode mode, const QString &fileName)
{
    if (mode == Mode::Messages) {
        if (!smsController)
            return;
        const QString error = smsController->exportMessages(mCurrentDownloadDest, fileName,
                                                            preferenceBool(QStringLiteral("SMS_SAVE_MEDIA_FILES")),
                                                            int(preferenceInteger(QStringLiteral("SMS_SAVE_FORMAT"))));
        if (!error.isEmpty())
            showInformationPanel(tr("The messages could not be exported."), error);
        return;
    }
    if (AppController::saveDataFile(mCurrentSaveData, fileName, mCurrentDownloadDest, false).isEmpty())
        reportError(tr("Unable to Save"),
                    tr("Quillon could not write \"%1\" in \"%2\".").arg(fileName, mCurrentDownloadDest), 0);
}

void FRWindow::triggerDownloadFiles()
{
    if (mCurrentDownloadFiles.isEmpty())
        return;
    if (!mDownloadEngine) {
        VarnekLog("FRWindow: no export engine for %lld items", qlonglong(mCurrentDownloadFiles.size()));
        return;
    }
    // The engine names the files, shows its progress and reports its own errors.
    downloadFiles(mCurrentDownloadFiles, mCurrentDownloadDest, mCurrentMakeUnique, mCurrentDownloadFromRoot);
}

QString FRWindow::musicExportDir() const
{
    const QString word = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    const QString folder = Paths::music() + QStringLiteral("/From ") + word;
    QFileInfo info(folder);
    if (!info.isDir()) {
        if (info.exists() || info.isSymLink() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            VarnekLog("Couldn't create music folder at %s", qUtf8Printable(folder));
            return {};
        }
    }
    return folder;
}

void FRWindow::iTunes()
{
    const QList<DownloadItem> items =
        itunesController ? itunesController->selectedDownloadItems() : QList<DownloadItem>();
    if (items.isEmpty())
        return;
    // A player that copies added files into its own library gets them from the temporary
    // folder; players here play them where they lie, so they go to the music folder.
    const bool playerCopies = SendToApplications::checkiTunesSettings() == 1;
    const QString folder = playerCopies ? getTempDir() : musicExportDir();
    if (folder.isEmpty()) {
        // Without a destination nothing is copied: the user hears why instead.
        reportError(tr("Unable to Send To Music"),
                    tr("Quillon could not create the folder \"%1\" for the copied files.")
                        .arg(Paths::music() + QStringLiteral("/From ")
                             + (mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone"))),
                    0);
        return;
    }
    setSendToiTunes();
    downloadFiles(items, folder, true, true);
}

void FRWindow::iPhoto()
{
    const QList<DownloadItem> items =
        iphotoController ? iphotoController->selectedDownloadItems() : QList<DownloadItem>();
    if (items.isEmpty())
        return;
    setSendToiTunes();
    downloadFiles(items, getTempDir(), true, true);
}

void FRWindow::AddressBook()
{
    // The selected contacts' vCards as one file in the temporary folder, which the desktop's
    // contacts application gets by opening it.
    ListControllerInterface *list = addressController;
    if (!list || list->getSelectedItemsCount() == 0)
        return;
    const QVariant data = list->getExportData();
    const QString name = list->defaultExportName(0);
    if (!data.isValid() || name.isEmpty())
        return;
    const QStringList written = AppController::saveDataFile(data, name, getTempDir(), false);
    if (!written.isEmpty())
        FileOpener::opener()->openFile(QDir(getTempDir()).filePath(written.first()));
}
