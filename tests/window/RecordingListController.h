#pragma once
// A stand-in list controller for window tests: answers the list-controller interface as a
// test sets it (its kind, whether it has data, whether a search runs, which files it takes)
// and records every call, in order, with its argument. Main thread only, like the window.

#include "interfaces/ListControllerInterface.h"

#include <QObject>
#include <QStringList>

class RecordingListController : public ListControllerInterface
{
public:
    explicit RecordingListController(Kind kind)
        : mKind(kind)
    {
    }

    Kind kind() const override { return mKind; }
    bool hasData() const override { return data; }
    void refreshSMS(bool yes) override { record("refreshSMS", yes ? "YES" : "NO"); }
    void refreshCalls(bool yes) override { record("refreshCalls", yes ? "YES" : "NO"); }
    void refreshNotes() override { record("refreshNotes"); }
    void refreshAddresses() override { record("refreshAddresses"); }
    void refreshBookmarks() override { record("refreshBookmarks"); }
    void refreshTracks(const QString &mode, bool changeMode) override
    {
        record("refreshTracks", mode + (changeMode ? " YES" : " NO"));
    }
    void flush() override { record("flush"); }
    void flushTracks() override { record("flushTracks"); }
    void flushPhotos() override { record("flushPhotos"); }
    void stopPlaying() override { record("stopPlaying"); }
    void terminate() override { record("terminate"); }
    int getSelectedItemsCount() const override { return selectedCount; }
    QList<DownloadItem> selectedDownloadItems() const override { return exportItems; }
    QVariant getExportData() const override { return exportData; }
    QString defaultExportName(int format) const override
    {
        return exportName.isEmpty() || !exportName.endsWith(QLatin1Char('.')) ? exportName
                                                                                : exportName + formatSuffix(format);
    }
    int numberOfNotesWithMediaItems() const override { return notesWithMedia; }
    bool shouldGrabThreads() const override { return grabThreads; }
    int numberOfExportMessages(bool *hasMedia, bool *hasNonMedia, bool *single) const override
    {
        *hasMedia = exportHasMedia;
        *hasNonMedia = exportHasNonMedia;
        *single = exportSingleMedia;
        return exportFiles;
    }
    QString exportMessages(const QString &folder, const QString &fileName, bool includeMedia, int format) override
    {
        record("exportMessages", QStringLiteral("%1 %2 %3 %4").arg(folder, fileName).arg(includeMedia).arg(format));
        return {};
    }
    void beginSearch(const QString &text) override
    {
        record("beginSearch", text);
        finding = !text.isEmpty() && keepsFinding;
    }
    bool isFinding() const override { return finding; }
    void cancelFindString() override
    {
        record("cancelFindString");
        finding = false;
    }
    int numDragging() const override { return int(dragged.size()); }
    QList<QVariantMap> dragItems() const override { return dragged; }
    bool acceptFiles(const QStringList &paths) const override
    {
        for (const QString &path : paths) {
            if (!acceptedSuffixes.contains(path.section(QLatin1Char('.'), -1)))
                return false;
        }
        return !paths.isEmpty();
    }

    void tableBecameKey(QObject *view) override { record("tableBecameKey", view ? view->objectName() : QString()); }

    QStringList names() const
    {
        QStringList found;
        for (const auto &call : calls)
            found << call.first;
        return found;
    }
    QStringList argumentsOf(const QString &name) const
    {
        QStringList found;
        for (const auto &call : calls)
            if (call.first == name)
                found << call.second;
        return found;
    }
    void clear() { calls.clear(); }

    bool data = false;
    // Copy From: what the selection is and holds. An export name ending in "." gets the
    // format's extension.
    int selectedCount = 0;
    QList<DownloadItem> exportItems;
    QVariant exportData;
    QString exportName;
    int notesWithMedia = 0;
    bool grabThreads = false;
    int exportFiles = 0;
    bool exportHasMedia = false, exportHasNonMedia = true, exportSingleMedia = false;
    static QString formatSuffix(int format)
    {
        return format == 2 ? "xml" : format == 3 ? "pdf" : format == 4 ? "csv" : "txt";
    }
    bool finding = false;
    bool keepsFinding = false; // a search stays running once begun
    QStringList acceptedSuffixes{"txt", "html"};
    QList<QVariantMap> dragged;
    QList<std::pair<QString, QString>> calls;

private:
    void record(const char *name, const QString &argument = {}) { calls.append({QString::fromLatin1(name), argument}); }

    Kind mKind;
};

// The seven controllers of a window, set on it.
struct RecordingControllers
{
    using Kind = ListControllerInterface::Kind;
    RecordingListController itunes{Kind::Media}, iphoto{Kind::Photos}, notes{Kind::Notes}, sms{Kind::Messages},
        calls{Kind::Calls}, address{Kind::Contacts}, bookmarks{Kind::Bookmarks};

    template <typename Window>
    void setOn(Window &window)
    {
        window.setItunesController(&itunes);
        window.setIphotoController(&iphoto);
        window.setNotesController(&notes);
        window.setSmsController(&sms);
        window.setCallController(&calls);
        window.setAddressController(&address);
        window.setBookmarkController(&bookmarks);
    }
    QList<RecordingListController *> all()
    {
        return {&itunes, &iphoto, &notes, &sms, &calls, &address, &bookmarks};
    }
    void clear()
    {
        for (RecordingListController *c : all())
            c->clear();
    }
};
