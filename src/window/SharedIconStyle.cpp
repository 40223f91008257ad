#include "SharedIconStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

#include <functional>
#include <memory>

namespace {

// An icon whose images are read when it is first drawn or measured, not when a widget takes
// it: the window's toolbars and search fields are built before the first paint, hidden, and
// the first image read of the process loads every image-format plugin.
class DeferredIconEngine : public QIconEngine
{
public:
    struct Source
    {
        std::function<QIcon()> make;
        QIcon made;
        bool isMade = false;

        const QIcon &icon()
        {
            if (!isMade) {
                made = make();
                make = nullptr;
                isMade = true;
            }
            return made;
        }
    };

    explicit DeferredIconEngine(std::shared_ptr<Source> source) : mSource(std::move(source)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        mSource->icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return mSource->icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return mSource->icon().pixmap(size / scale, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return mSource->icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return mSource->icon().availableSizes(mode, state);
    }
    QString iconName() override { return mSource->icon().name(); }
    bool isNull() override { return mSource->icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine *clone() const override { return new DeferredIconEngine(mSource); }

private:
    std::shared_ptr<Source> mSource;
};

} // namespace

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
        auto source = std::make_shared<DeferredIconEngine::Source>();
        source->make = [base = QPointer<QStyle>(baseStyle()), standardIcon, direction] {
            QStyleOption option;
            option.direction = direction;
            return base ? base->standardIcon(standardIcon, &option, nullptr) : QIcon();
        };
        found = mIcons.insert(key, QIcon(new DeferredIconEngine(std::move(source))));
    }
    return *found;
}

void SharedIconStyle::polish(QApplication *application)
{
    // A new theme or palette may bring other icons.
    mIcons.clear();
    QProxyStyle::polish(application);
}
