// The file browser's inspector: the icon (dragged out or double-clicked like the item's row)
// and the description (name, kind, size, dates) of the one selected device item. Nothing
// here asks the device or takes its lock: the kind is the listing's (the model's row), the
// size and dates are read on the size worker; they arrive with "UpdateStatusTextWithSize"
// and are shown only while the item they were read for is still the one selected.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/DeviceFilesModel.h"
#include "device/FolderSizer.h"
#include "device/FSNodeInfo.h"
#include "shell/VarnekLogger.h"
#include "window/ICDragDropBrowser.h"
#include "window/ICDragSourceImageView.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

QWidget *FRWindow::setupInspector(QWidget *parent)
{
    auto *inspector = new QWidget(parent);
    inspector->setObjectName(QStringLiteral("inspectorView"));
    auto *layout = new QVBoxLayout(inspector);
    nodeIconWell = new ICDragSourceImageView(this, inspector);
    nodeIconWell->setFixedSize(128, 128);
    nodeIconWell->setAlignment(Qt::AlignCenter);
    nodeInspector = new QLabel(inspector);
    nodeInspector->setObjectName(QStringLiteral("nodeInspector"));
    nodeInspector->setTextFormat(Qt::RichText);
    nodeInspector->setWordWrap(true);
    nodeInspector->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    nodeInspector->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(nodeIconWell, 0, Qt::AlignHCenter);
    layout->addWidget(nodeInspector, 1);
    // As wide as its text wants up to 220 points; a narrow window gives the columns room first.
    inspector->setMinimumWidth(150);
    inspector->setMaximumWidth(220);
    layout->setContentsMargins(4, 6, 4, 6);
    return inspector;
}

void FRWindow::setStatusWithSize(const QString &size)
{
    const QModelIndexList selected = selectedBrowserIndexes();
    const QString path = selected.size() == 1 ? selected.first().data(DeviceFilesModel::PathRole).toString() : QString();
    QString text;
    QIcon icon;
    QString shownPath;
    if (mDevice && path.startsWith(QLatin1Char('/'))) {
        shownPath = path;
        // The dates come with the size, from the worker; until then the item shows none.
        const FolderSizer::Dates dates = size.isNull() ? FolderSizer::Dates() : FolderSizer::lastDates();
        const bool datesTold = dates.path == path;
        const FSNodeInfo node = FSNodeInfo::told(*mDevice, path, selected.first().data(DeviceFilesModel::KindRole).toInt(),
                                                 datesTold ? dates.created : QString(), datesTold ? dates.modified : QString());
        text = attributedInspectorStringForFSNode(node, size);
        icon = QIcon::fromTheme(node.iconName(), QIcon::fromTheme(QStringLiteral("text-x-generic")));
        // A desktop without an icon theme still shows what kind of item it is.
        if (icon.isNull())
            icon = style()->standardIcon(node.isDirectory() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    if (nodeIconWell)
        nodeIconWell->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(128, 128));
    if (auto *well = qobject_cast<ICDragSourceImageView *>(nodeIconWell))
        well->setPath(shownPath);
    if (nodeInspector)
        nodeInspector->setText(text);
    updateStatus();
}

void FRWindow::updateStatusTextWithSize(const QString &path, const QString &size)
{
    VarnekLog("updateStatusTextWithSize: %s", qUtf8Printable(path));
    const QStringList selected = getSelectedElements();
    if (selected.size() == 1 && selected.first() == path)
        setStatusWithSize(size);
}

QString FRWindow::fsPathToColumn(int column) const
{
    if (column <= 0 || !fsBrowser || !mFilesModel)
        return QStringLiteral("/");
    // The column's folder is the selected item of the column before it.
    QModelIndex index = fsBrowser->currentIndex();
    QStringList chain;
    for (; index.isValid(); index = index.parent())
        chain.prepend(mFilesModel->pathForIndex(index));
    return column - 1 < chain.size() ? chain.at(column - 1) : QStringLiteral("/");
}

QString FRWindow::attributedInspectorStringForFSNode(const FSNodeInfo &node, const QString &size)
{
    const QString shownSize = size.isNull() ? node.sizeString() : size;
    // Names and kinds come from the device: shown as text, never as markup.
    auto line = [](const QString &label, const QString &value) {
        return QStringLiteral("<b>%1</b>%2<br>").arg(label.toHtmlEscaped(), value.toHtmlEscaped());
    };
    QString text = line(tr("Name: "), node.displayName()) + line(tr("Type: "), node.fsType())
        + line(tr("Size: "), shownSize);
    const QString created = node.createDateString();
    if (!created.isEmpty())
        text += line(tr("Created: "), created);
    const QString modified = node.modDateString();
    if (!modified.isEmpty())
        text += line(tr("Modified: "), modified);
    return text;
}
