#pragma once
// The PDF writer the messages export asks for: the printable table over the rows, on the
// paper chosen with Page Setup (shell/PageSetup.h).
// Installed at start-up. Any thread.

#include "interfaces/MessagePDFWriter.h"

class MessagesPDF final : public MessagePDFWriter
{
public:
    bool writePDF(const QList<std::shared_ptr<FRSMSInfo>> &rows, const QString &path, const QString &title,
                  const QString &footerLeft, QString *error) override;
};
