// Exports of messages: the document of one of five formats (text, tab-delimited text, XML,
// PDF, CSV), attachments saved beside it, double-click opening, and the default folder.

#include "messages/SMSDataController.h"

#include "device/AppController.h"
#include "interfaces/FRWindowHub.h"
#include "interfaces/MediaPlayer.h"
#include "interfaces/MessagePDFWriter.h"
#include "interfaces/WindowInterface.h"
#include "messages/FRMMSInfo.h"
#include "messages/MessageExport.h"
#include "messages/MessageFileNames.h"
#include "platform/Paths.h"
#include "platform/QueuedCall.h"
#include "platform/Trash.h"
#include "shell/Defaults.h"
#include "shell/OwnTemporaries.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include "messages/MessageDragData.h"
#include <QMimeData>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("SMSDataController", text); }

std::atomic<MessagePDFWriter *> gPDFWriter{nullptr};

} // namespace

MessagePDFWriter *MessagePDFWriter::installed() { return gPDFWriter.load(); }
void MessagePDFWriter::install(MessagePDFWriter *writer) { gPDFWriter.store(writer); }

namespace MessageExport {

QString extension(int format)
{
    switch (format) {
    case XML: return QStringLiteral("xml");
    case PDF: return QStringLiteral("pdf");
    case CSV: return QStringLiteral("csv");
    default: return QStringLiteral("txt");
    }
}

QString saveName(int format, const QString &person)
{
    if (format < 0)
        format = int(preferenceInteger(QStringLiteral("SMS_EXPORT_FORMAT2")));
    // Text and tab-delimited text share their extension; the name keeps one from replacing
    // the other.
    const QString kind = format == Tabbed ? tr(" (Tab Delimited)") : QString();
    if (person.isEmpty())
        return tr("Messages") + kind + QLatin1Char('.') + extension(format);
    const QString name = person.size() > 149 ? MessageFileNames::firstCharacters(person, 150) : person;
    return MessageFileNames::safeFileName(tr("Messages with %1").arg(name) + kind + QLatin1Char('.') + extension(format));
}

int numberOfExportMessages(const QList<FRSMSInfoPtr> &rows, bool *hasMediaItems, bool *hasNonMediaItems,
                           bool *isSingleMediaFile)
{
    int media = 0, nonMedia = 0;
    for (const FRSMSInfoPtr &row : rows)
        ++(row->mediaType() != 0 ? media : nonMedia);
    if (hasMediaItems)
        *hasMediaItems = media > 0;
    if (hasNonMediaItems)
        *hasNonMediaItems = nonMedia > 0;
    if (isSingleMediaFile)
        *isSingleMediaFile = rows.size() == 1 && media == 1;
    if (rows.isEmpty())
        return 0;
    return nonMedia > 0 ? 1 : media;
}

QString defaultNameForExportMessages(const QList<FRSMSInfoPtr> &rows, int format, const QString &person)
{
    if (rows.size() == 1 && rows.first()->mediaType() != 0) {
        const QString own = static_cast<const FRMMSInfo *>(rows.first().get())->saveName();
        if (!own.isEmpty())
            return MessageFileNames::safeFileName(own);
    }
    return saveName(format, person);
}

QByteArray buildExportString(const QList<FRSMSInfoPtr> &rows, int format)
{
    QString text;
    switch (format) {
    case Text:
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (i > 0)
                text += QLatin1Char('\n');
            text += rows.at(i)->SMSDetails();
        }
        break;
    case Tabbed:
        for (const FRSMSInfoPtr &row : rows)
            text += row->SMSDetailsTabbed();
        break;
    case CSV:
        for (const FRSMSInfoPtr &row : rows)
            text += row->SMSDetailsCSV();
        break;
    case XML:
        text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SMSExport>\n");
        for (const FRSMSInfoPtr &row : rows)
            text += QStringLiteral("\t") + row->SMSDetailsXML() + QLatin1Char('\n');
        text += QStringLiteral("</SMSExport>\n");
        break;
    default: break;
    }
    // A NUL a phone kept in a message makes text readers take the file for binary data and
    // CSV readers refuse its row; XML leaves it out by its own rule.
    text.remove(QChar(0));
    return text.toUtf8();
}

QString exportFolder()
{
    const QString documents = Paths::documents();
    const QString folder = documents + QLatin1Char('/') + tr("Messages From iPhone");
    if (!QDir().mkpath(folder)) {
        VarnekLog("Couldn't create folder at %s", qUtf8Printable(folder));
        return {};
    }
    return folder;
}

bool putInPlace(const QString &path, const std::function<bool(const QString &temporary, QString *error)> &write,
                QString *error)
{
    const QFileInfo target(path);
    const QString temporary = target.absolutePath() + QStringLiteral("/.quillon-download-export-")
                              + QString::number(QRandomGenerator::global()->generate64(), 16);
    OwnTemporaries::Noted noted(temporary);
    QString why;
    if (!write(temporary, &why)) {
        QFile::remove(temporary);
        *error = why.isEmpty() ? tr("Could not write %1.").arg(target.fileName()) : why;
        return false;
    }
    // The old file goes only once its replacement is complete.
    if (QFileInfo::exists(path) || target.isSymLink()) {
        QString trashError;
        if (!Trash::moveToTrash(path, &trashError)) {
            QFile::remove(temporary);
            *error = tr("Could not move the existing %1 to the Trash: %2").arg(target.fileName(), trashError);
            return false;
        }
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        *error = tr("Could not write %1.").arg(target.fileName());
        return false;
    }
    return true;
}

bool isOpenable(const QString &path)
{
    static const QStringList kinds = {
        // documents of the export, pictures, audio, video, PDF and text
        "txt", "xml", "csv", "pdf", "jpg", "jpeg", "png", "gif", "heic", "heif", "tif", "tiff", "bmp", "webp",
        "m4a", "mp3", "aac", "wav", "caf", "amr", "opus", "mov", "mp4", "m4v", "3gp", "avi", "vcf"};
    return kinds.contains(QFileInfo(path).suffix().toLower());
}

} // namespace MessageExport

QStringList SMSDataController::exportMessages(const QList<FRSMSInfoPtr> &records, const QString &folder,
                                              const QString &fileName, bool includeMedia, int format,
                                              bool doubleClicked, QString *error, QString *play)
{
    QStringList produced;
    QStringList failures;
    QList<FRSMSInfoPtr> media;
    bool hasText = false;
    for (const FRSMSInfoPtr &record : records) {
        if (record->mediaType() != 0)
            media.append(record);
        else
            hasText = true;
    }
    // A document holds every record, an attachment as its file name, so a reader sees that a
    // photo or voice note was sent. Only XML makes one of attachments alone: otherwise a lone
    // picture stays a picture, whatever the format.
    const QList<FRSMSInfoPtr> documents = hasText || format == MessageExport::XML ? records : QList<FRSMSInfoPtr>();
    QString target = folder;
    if (doubleClicked && records.size() == 1 && records.first()->mediaType() == FRMMSInfo::Audio)
        target = getTempDir();
    if (target.isEmpty()) {
        if (error)
            *error = tr("There is no folder to export into.");
        return produced;
    }
    QDir().mkpath(target);
    // A voice note played by a double click goes without its document.
    const bool writesDocument = !documents.isEmpty() && !(doubleClicked && target != folder);
    if (writesDocument) {
        const QString name = MessageFileNames::safeFileName(
            fileName.isEmpty() ? MessageExport::saveName(format, mExportPerson) : fileName);
        QString path = QDir(target).filePath(name);
        if (fileName.isEmpty() && QFileInfo::exists(path))
            path = QDir(target).filePath(AppController::createUniqueNameForDownload(name, target));
        QString why;
        bool written = false;
        if (format == MessageExport::PDF) {
            MessagePDFWriter *writer = MessagePDFWriter::installed();
            QString title = tr("Messages");
            if (!mExportPerson.isEmpty())
                title = tr("Messages with ") + (!mExportNumber.isEmpty() && !mExportNumber.startsWith(QLatin1String("Facebook ID "))
                                                    ? QStringLiteral("%1 (%2)").arg(mExportPerson, mExportNumber)
                                                    : mExportPerson);
            const QString footer = mApp ? mApp->deviceNameForPrinting() : QString();
            if (mQueuedPDFs) {
                // Written later on a worker: the name is taken now, also from the PDFs queued
                // before it, which are not on disk yet.
                const auto taken = [&](const QString &candidate) {
                    return std::any_of(mQueuedPDFs->cbegin(), mQueuedPDFs->cend(),
                                       [&](const PDFJob &job) { return job.path == candidate; });
                };
                const QFileInfo chosen(path);
                for (int n = 1; fileName.isEmpty() && taken(path); ++n)
                    path = QDir(target).filePath(
                        AppController::createUniqueNameForDownload(
                            QStringLiteral("%1-%2.%3").arg(chosen.completeBaseName()).arg(n).arg(chosen.suffix()), target));
                mQueuedPDFs->append({records, path, title, footer});
                produced.append(path);
                why.clear();
            }
            written = !mQueuedPDFs && writer
                      && MessageExport::putInPlace(
                          path,
                          [&](const QString &temporary, QString *e) {
                              return writer->writePDF(records, temporary, title, footer, e);
                          },
                          &why);
            if (!writer && !mQueuedPDFs)
                why = tr("PDF documents cannot be written here.");
        } else {
            const QByteArray bytes = MessageExport::buildExportString(documents, format);
            written = MessageExport::putInPlace(
                path,
                [&](const QString &temporary, QString *) {
                    QFile file(temporary);
                    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size()
                           && file.flush() && file.error() == QFileDevice::NoError;
                },
                &why);
        }
        if (written)
            produced.append(path);
        else if (!why.isEmpty())
            failures.append(why);
    }
    // Attachments beside a document only when asked for (for a double click or a drag that is
    // "DRAG_SAVES_MEDIA"); without a document they are what the export is.
    if (!media.isEmpty() && (includeMedia || !writesDocument)) {
        for (const FRSMSInfoPtr &record : media) {
            const auto *part = static_cast<const FRMMSInfo *>(record.get());
            const QString saved = part->saveMediaToPath(target);
            if (saved.isEmpty()) {
                failures.append(tr("Could not save %1.").arg(part->saveName()));
                continue;
            }
            if (doubleClicked && target != folder && play)
                *play = saved;
            else
                produced.append(saved);
        }
    }
    if (error)
        *error = failures.join(QLatin1Char('\n'));
    return produced;
}

bool SMSDataController::shouldGrabThreads() const
{
    return preferenceBool(QStringLiteral("EXPORT_INDIVIDUAL_FILES")) && mSelectedRows.isEmpty()
           && mCurrentThreads.size() > 1;
}

int SMSDataController::numberOfExportMessages(bool *hasMediaItems, bool *hasNonMediaItems,
                                              bool *isSingleMediaFile) const
{
    return MessageExport::numberOfExportMessages(getSelectedItems(), hasMediaItems, hasNonMediaItems,
                                                 isSingleMediaFile);
}

QString SMSDataController::defaultExportName(int format) const
{
    return MessageExport::defaultNameForExportMessages(getSelectedItems(), format, mExportPerson);
}

QString SMSDataController::exportMessages(const QString &folder, const QString &fileName, bool includeMedia,
                                          int format)
{
    // The PDFs wait for thumbnails and take long to draw: they are written afterwards on a
    // worker, so the window goes on meanwhile.
    QList<PDFJob> pdfs;
    mQueuedPDFs = &pdfs;
    const QString error = exportMessagesNow(folder, fileName, includeMedia, format);
    mQueuedPDFs = nullptr;
    writePDFsOnThread(pdfs);
    return error;
}

QString SMSDataController::exportMessagesNow(const QString &folder, const QString &fileName, bool includeMedia,
                                             int format)
{
    QStringList failures;
    if (!fileName.isEmpty() || !shouldGrabThreads()) {
        QString error;
        exportMessages(getSelectedItems(), folder, fileName, includeMedia, format, false, &error);
        return error;
    }
    // One file per conversation, each named after it and holding all of it (the search
    // narrows the view, not what a conversation is).
    const QList<QVariantMap> threads = mCurrentThreads;
    for (const QVariantMap &thread : threads) {
        const QList<FRSMSInfoPtr> records = createSMSListing({thread}, false);
        if (records.isEmpty())
            continue;
        setExportConversation({thread});
        QString error;
        exportMessages(records, folder, QString(), includeMedia, format, false, &error);
        if (!error.isEmpty())
            failures.append(error);
    }
    setExportConversation(threads);
    return failures.join(QLatin1Char('\n'));
}

void SMSDataController::writePDFsOnThread(const QList<PDFJob> &jobs)
{
    if (jobs.isEmpty())
        return;
    const bool thumbs = std::any_of(jobs.cbegin(), jobs.cend(), [this](const PDFJob &job) { return hasThumbsInIt(job.records); });
    const QString writing = jobs.size() > 1 ? tr("Generating %1 PDFs...").arg(jobs.size()) : tr("Generating PDF...");
    clearCancel();
    if (mWindow)
        mWindow->initiateIndeterminateProgressAfterAFewSeconds(thumbs ? tr("Generating Image Thumbnails...") : writing);
    QPointer<SMSDataController> self(this);
    const auto work = [this, self, jobs, thumbs, writing](bool onWorker) {
        const auto waiting = [&] {
            return std::any_of(jobs.cbegin(), jobs.cend(), [this](const PDFJob &job) { return hasThumbsInIt(job.records); });
        };
        // Only a worker waits: on the main thread nothing could make the thumbnails or Skip.
        while (onWorker && thumbs && waiting() && !operationCancelled() && !mTerminating.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (thumbs) {
            // A Skip ended the wait only: the PDFs are still wanted. Cleared before the sheet
            // turns to the PDFs, so their Cancel is never cleared; without a wait there was no
            // Skip, and a Cancel pressed before this thread got going stands.
            clearCancel();
            QMetaObject::invokeMethod(
                this,
                QueuedCall([this, self, writing] {
                    if (self && mWindow)
                        mWindow->updateProgressAfterAFewSeconds(writing);
                }),
                Qt::QueuedConnection);
        }
        MessagePDFWriter *writer = MessagePDFWriter::installed();
        QStringList failures;
        for (const PDFJob &job : jobs) {
            if (operationCancelled() || mTerminating.load())
                break;
            QString why = tr("PDF documents cannot be written here.");
            const bool written = writer && MessageExport::putInPlace(
                                               job.path,
                                               [&](const QString &temporary, QString *e) {
                                                   return writer->writePDF(job.records, temporary, job.title,
                                                                           job.footer, e);
                                               },
                                               &why);
            if (!written)
                failures.append(why);
        }
        QMetaObject::invokeMethod(
            this,
            QueuedCall([this, self, failures] {
                if (!self)
                    return;
                if (mWindow)
                    mWindow->setThreadRunning(false);
                if (!failures.isEmpty() && mApp && mApp->window())
                    mApp->window()->showInformationPanel(tr("The messages could not be exported."),
                                                         failures.join(QLatin1Char('\n')));
            }),
            Qt::QueuedConnection);
    };
    try {
        startWorker([work] { work(true); });
    } catch (const std::system_error &) {
        // No thread: written here, the window waiting, rather than not at all.
        work(false);
    }
}

void SMSDataController::setExportConversation(const QList<QVariantMap> &threads)
{
    mExportPerson.clear();
    mExportNumber.clear();
    if (threads.size() == 1 && !isAllMode(threads.first().value(QStringLiteral("name")).toString())) {
        mExportPerson = threads.first().value(QStringLiteral("savename")).toString();
        mExportNumber = individualThreadNumber(threads.first());
    }
}

void SMSDataController::stopPlaying()
{
    if (mPlayer)
        mPlayer->close();
}

QStringList SMSDataController::doubleClickExport(QString *error)
{
    const QList<FRSMSInfoPtr> records = getSelectedItems();
    if (records.isEmpty())
        return {};
    setExportConversation(mCurrentThreads);
    const QString folder = MessageExport::exportFolder();
    QString play;
    const QStringList produced =
        exportMessages(records, folder, QString(), preferenceBool(QStringLiteral("DRAG_SAVES_MEDIA")),
                       int(preferenceInteger(QStringLiteral("SMS_EXPORT_FORMAT2"))), true, error, &play);
    QStringList open;
    if (!play.isEmpty()) {
        if (mPlayer) {
            stopPlaying();
            mPlayer->open(play, false);
        } else {
            open.append(play);
        }
    }
    if (produced.size() <= 20)
        for (const QString &path : produced)
            if (MessageExport::isOpenable(path))
                open.append(path);
    return open;
}

bool SMSDataController::tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows,
                                                                  QMimeData *pasteboard)
{
    const QList<FRSMSInfoPtr> shown = displayedRows();
    QList<FRSMSInfoPtr> records;
    if (view && view->objectName() == QLatin1String("threadList")) {
        // A conversation is all of it, not only what the search shows.
        records = createSMSListing(mCurrentThreads, false);
    } else {
        for (int row : rows)
            if (row >= 0 && row < shown.size())
                records.append(shown[row]);
    }
    if (records.isEmpty())
        return false;
    const MessageDragData drag(this, records);
    for (const QString &format : drag.formats())
        if (format != QLatin1String("text/uri-list"))
            pasteboard->setData(format, drag.data(format));
    return true;
}
