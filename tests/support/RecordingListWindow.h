#pragma once
// A WindowInterface for core tests of the list controllers: records every call by name (with
// its argument), answers the mode tests for the mode a test sets, and hands downloadFiles to
// a real export engine when a test gives one (waiting for it, as a drop does). Main thread.

#include "device/DownloadEngine.h"
#include "interfaces/WindowInterface.h"

#include <QStringList>

class RecordingListWindow : public WindowInterface
{
public:
    QString mode; // "LOG", "CONTACTS", "WEB", ...
    DownloadEngine *engine = nullptr;
    QStringList calls;

    int count(const QString &name) const
    {
        int n = 0;
        for (const QString &call : calls)
            if (call == name || call.startsWith(name + QLatin1Char(' ')))
                ++n;
        return n;
    }

    void updateStatus() override { calls << QStringLiteral("updateStatus"); }
    void updateToolbar() override { calls << QStringLiteral("updateToolbar"); }
    void displayDownloadError(int code) override { calls << QStringLiteral("displayDownloadError %1").arg(code); }
    void doSMSSpinner(bool on) override { spinner(QStringLiteral("SMS"), on); }
    void doCallSpinner(bool on) override { spinner(QStringLiteral("Call"), on); }
    void doNotesSpinner(bool on) override { spinner(QStringLiteral("Notes"), on); }
    void doAddressSpinner(bool on) override { spinner(QStringLiteral("Address"), on); }
    void doBookmarkSpinner(bool on) override { spinner(QStringLiteral("Bookmark"), on); }
    void doVoicemailSpinner(bool on) override { spinner(QStringLiteral("Voicemail"), on); }
    void updateSMSArchive() override { calls << QStringLiteral("updateSMSArchive"); }
    void updateCallArchive() override { calls << QStringLiteral("updateCallArchive"); }
    void updateVoicemailArchive() override { calls << QStringLiteral("updateVoicemailArchive"); }
    void setSMSText(const QString &, bool, const FRSMSInfo *) override { calls << QStringLiteral("setSMSText"); }
    void setNoteText(const FRNoteInfo *) override { calls << QStringLiteral("setNoteText"); }
    void updatePlaybackUI() override {}
    bool isSMSMode() const override { return mode == QLatin1String("SMS"); }
    bool isCallMode() const override { return mode == QLatin1String("LOG"); }
    bool isNotesMode() const override { return mode == QLatin1String("NOTES"); }
    bool isAddressMode() const override { return mode == QLatin1String("CONTACTS"); }
    bool isBookmarkMode() const override { return mode == QLatin1String("WEB"); }
    bool isPhotoMode() const override { return mode == QLatin1String("PHOTOS"); }
    bool isVoicemailMode() const override { return mode == QLatin1String("VOICEMAIL"); }
    bool isMusicMode() const override { return false; }
    bool isPlayableMusicMode() const override { return false; }
    bool isWatchableMode() const override { return false; }
    void setRevealDownload() override { calls << QStringLiteral("setRevealDownload"); }
    void setSendToPreview() override { calls << QStringLiteral("setSendToPreview"); }
    void setSendToEditor() override { calls << QStringLiteral("setSendToEditor"); }
    void setThreadRunning(bool) override {}
    void initiateIndeterminateProgressAfterAFewSeconds(const QString &) override {}
    QStringList downloadFiles(const QList<DownloadItem> &items, const QString &path, bool, bool atRoot) override
    {
        calls << QStringLiteral("downloadFiles %1").arg(items.size());
        if (!engine)
            return {};
        QStringList names;
        for (const QString &written : engine->downloadAndWait(items, path, atRoot))
            names << written.section(QLatin1Char('/'), -1);
        return names;
    }
    ListControllerInterface *dataController() const override { return nullptr; }
    void setLoading(bool loading) override { calls << QStringLiteral("setLoading %1").arg(loading ? 1 : 0); }

private:
    void spinner(const QString &kind, bool on) { calls << QStringLiteral("do%1Spinner %2").arg(kind).arg(on ? 1 : 0); }
};
