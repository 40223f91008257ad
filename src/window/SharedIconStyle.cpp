#include "SharedIconStyle.h"

#include "DeferredIcon.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

void SharedIconStyle::install()
{
    QStyle *base = QStyleFactory::create(QApplication::style()->name());
    if (!base)
        return;
    QApplication::setStyle(new SharedIconStyle(base));
}

SharedIconStyle::SharedIconStyle(QStyle *base) : QProxyStyle(base) {}

QIcon SharedIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                    const QWidget *widget) const
{
    const bool rightToLeft = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    const QString key = QStringLiteral("%1/%2/%3").arg(int(standardIcon)).arg(rightToLeft ? 1 : 0).arg(QIcon::themeName());
    auto found = mIcons.constFind(key);
    if (found == mIcons.constEnd()) {
        // The option and widget are not kept: only the direction counts, and it is in the key.
        // A widget may keep the icon longer than the style lives.
        const Qt::LayoutDirection direction = rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
        found = mIcons.insert(key, deferredIcon([base = QPointer<QStyle>(baseStyle()), standardIcon, direction] {
            QStyleOption option;
            option.direction = direction;
            return base ? base->standardIcon(standardIcon, &option, nullptr) : QIcon();
        }));
    }
    return *found;
}

void SharedIconStyle::polish(QApplication *application)
{
    // A new theme or palette may bring other icons.
    mIcons.clear();
    QProxyStyle::polish(application);
}
