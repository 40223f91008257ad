#pragma once
// A voicemail as the export engine writes it: its audio saved as MPEG-4 audio under the
// name the engine chose. Threads: as DownloadRecord says.

#include "device/DownloadItem.h"
#include "personal/FRCallInfo.h"

class VoicemailDownload : public DownloadRecord
{
public:
    explicit VoicemailDownload(FRCallInfoPtr call) : mCall(std::move(call)) {}

    QString keyString() const override { return mCall->keyString(); }
    QString uniqueFileName() const override { return mCall->uniqueFileName(); }
    uint64_t downloadSize() const override { return mCall->dataSize(); }
    void setFinalFileName(const QString &name) override { mCall->setFinalFileName(name); }
    QString finalFileName() const override { return mCall->finalFileName(); }
    int writeDownload(const QString &path) override { return mCall->saveMovie(path) ? 0 : kLocalWrite; }

private:
    FRCallInfoPtr mCall;
};
