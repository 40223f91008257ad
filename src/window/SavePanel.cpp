#include "window/SavePanel.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace {

const char *const kRequiredSuffix = "requiredSuffix";

} // namespace

SavePanel::SavePanel(QWidget *parent) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
}

void SavePanel::setRequiredSuffix(const QString &suffix) { setProperty(kRequiredSuffix, suffix); }

QString SavePanel::requiredSuffix() const { return property(kRequiredSuffix).toString(); }

QString SavePanel::withRequiredSuffix(const QString &path, const QString &suffix)
{
    if (suffix.isEmpty() || QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
        return path;
    return path + QLatin1Char('.') + suffix;
}

void SavePanel::accept()
{
    const QString suffix = requiredSuffix();
    const QStringList chosen = selectedFiles();
    if (!suffix.isEmpty() && chosen.size() == 1 && !chosen.first().isEmpty() && !QFileInfo(chosen.first()).isDir()) {
        const QString named = withRequiredSuffix(chosen.first(), suffix);
        if (named != chosen.first()) {
            // The panel reads the name to check and write from its name field; selectFile()
            // leaves a field the person is typing in as it is.
            const QString shown = QFileInfo(named).absolutePath() == directory().absolutePath()
                                      ? QFileInfo(named).fileName()
                                      : named;
            if (auto *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                field->setText(shown);
            else
                selectFile(named);
        }
    }
    QFileDialog::accept();
}
