// The main window's Print and Save as PDF: whether the current mode has anything to print,
// the printable of its list, and the title and footer of the printout.

#include "FRWindow.h"

#include "FRTableView.h"
#include "device/AppController.h"
#include "interfaces/ListControllerInterface.h"
#include "media/PhotoSlotDecoder.h"
#include "media/iPhotoDataController.h"
#include "media/ui/PhotoImage.h"
#include "messages/SMSDataController.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "window/FRNoteViewPrintable.h"
#include "window/NoteLayoutProbe.h"
#include "platform/MainThread.h"
#include "window/FRTableViewPrintable.h"
#include "window/PrintRoad.h"

#include <QFile>
#include <QPointer>
#include <QFileInfo>

namespace {

// The table each printable mode prints; other modes print nothing.
QString printedTable(DeviceFilesWindow::Mode mode, const QString &modeName)
{
    using Mode = DeviceFilesWindow::Mode;
    switch (mode) {
    case Mode::Messages: return QStringLiteral("smsTable");
    case Mode::Calls: return QStringLiteral("callTable");
    case Mode::Notes: return QStringLiteral("noteList");
    case Mode::Contacts: return QStringLiteral("addressTable");
    case Mode::Photos: return QStringLiteral("photoTable");
    case Mode::Voicemail: return QStringLiteral("voicemailTable");
    case Mode::VoiceMemos: return QStringLiteral("recordingsTable");
    case Mode::Bookmarks: return QStringLiteral("bookmarkTable");
    case Mode::Music: return QStringLiteral("musicTable");
    case Mode::Files:
    case Mode::FileSharing:
    case Mode::Other: break;
    }
    (void)modeName;
    return {};
}

// The group-conversation marker before a conversation's name: U+1F465 and a space.
const QString kGroupMarker = QString::fromUtf8("\xF0\x9F\x91\xA5 ");

} // namespace

bool FRWindow::isPrintable() const
{
    if (!mDevice || !mDevice->deviceConnected() || isFileMode())
        return false;
    const QString name = printedTable(mWindowMode.load(), mCurrentMode);
    if (name.isEmpty())
        return false;
    const auto *table = findChild<QTableView *>(name);
    return table && table->model() && table->model()->rowCount() > 0;
}

std::unique_ptr<FRViewPrintable> FRWindow::viewToPrint() const
{
    const Mode mode = mWindowMode.load();
    if (mode == Mode::Notes) {
        if (!notesController)
            return nullptr;
        AppController *device = mDevice;
        // The attachments' stored data, read on the thread that draws the notes: from the
        // phone the printout was asked of, whichever is chosen while it is drawn.
        const QString phone = device ? device->connectedDeviceID() : QString();
        const QString tempFolder = DeviceTempFolder::path();
        auto fetch = [device, phone, tempFolder](const QString &name) -> QByteArray {
            if (!device || phone.isEmpty())
                return {};
            const QVariant piece = device->getPieceFile(QString(), name, phone, false, nullptr);
            if (piece.typeId() == QMetaType::QByteArray)
                return piece.toByteArray();
            const QString path = piece.toString();
            if (path.isEmpty())
                return {};
            QFile file(QFileInfo(path).isAbsolute() ? path : tempFolder + path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        std::unique_ptr<FRNoteViewPrintable> printable =
            FRNoteViewPrintable::printableView(notesController->objectsForPrinting(), fetch, tempFolder);
        // While a note's layout is measured the progress sheet offers Skip.
        QPointer<FRWindow> window(const_cast<FRWindow *>(this));
        if (printable)
            printable->setMeasuring([window](bool measuring) {
                MainThread::performOnMainThread([window, measuring] {
                    if (window)
                        window->updateProgressAfterAFewSeconds(
                            QLatin1String(measuring ? NoteLayoutProbe::kMeasuringHeadline : "Generating PDF..."));
                });
            });
        return printable;
    }
    const QString name = printedTable(mode, mCurrentMode);
    const auto *table = name.isEmpty() ? nullptr : findChild<FRTableView *>(name);
    if (!table)
        return nullptr;
    ListControllerInterface *source = table->dataSource() ? table->dataSource() : controllerForCurrentMode();
    std::unique_ptr<FRTableViewPrintable> printable =
        mode == Mode::Photos && source ? FRTableViewPrintable::printableView(table, source, photosWithPictures(source->objectsForPrinting()))
                                       : FRTableViewPrintable::printableView(table, source);
    if (printable && mode == Mode::Messages)
        printable->setNeverAlternatingBackground(true);
    return printable;
}

QList<QVariantMap> FRWindow::photosWithPictures(QList<QVariantMap> rows) const
{
    // The list's rows name their photos; the pictures are the thumbnails read so far, copied
    // for the thread that draws the pages.
    if (!mPhotoDataController)
        return rows;
    for (QVariantMap &row : rows) {
        const QVariant index = row.value(iPhotoDataController::kIndexKey);
        if (const PhotoPixels *pixels = index.isValid() ? mPhotoDataController->thumbnail(index.toInt()) : nullptr)
            row.insert(iPhotoDataController::kThumbColumn, PhotoImage::wrap(*pixels).copy());
    }
    return rows;
}

QString FRWindow::currentModeName() const
{
    for (const QVariant &group : generateSourceList()) {
        for (const QVariant &child : group.toMap().value(QStringLiteral("children")).toList()) {
            const QVariantMap row = child.toMap();
            if (row.value(QStringLiteral("mode")).toString() == mCurrentMode)
                return tr(qPrintable(row.value(QStringLiteral("name")).toString()));
        }
    }
    return mCurrentMode.isEmpty() ? QString() : mCurrentMode.left(1).toUpper() + mCurrentMode.mid(1).toLower();
}

QString FRWindow::printoutTitle() const
{
    if (isSMSMode() && mSmsDataController && mSmsDataController->individualThread()) {
        QString name = mSmsDataController->individualThreadName();
        if (name.startsWith(kGroupMarker))
            name.remove(0, kGroupMarker.size());
        return tr("Messages with ") + name;
    }
    return currentModeName();
}

void FRWindow::printAction()
{
    std::unique_ptr<FRViewPrintable> printable = viewToPrint();
    if (!printable)
        return;
    printable->setFooterLeft(mDevice ? mDevice->deviceNameForPrinting() : QString());
    if (isSMSMode())
        printable->setController(mSmsDataController);
    PrintRoad::printWithTitle(std::move(printable), printoutTitle(), {this, this});
}

void FRWindow::savePDFAction()
{
    std::unique_ptr<FRViewPrintable> printable = viewToPrint();
    if (!printable)
        return;
    printable->setFooterLeft(mDevice ? mDevice->deviceNameForPrinting() : QString());
    if (isSMSMode())
        printable->setController(mSmsDataController);
    PrintRoad::savePDFWithTitle(std::move(printable), printoutTitle(), {this, this});
}
