#include "FRWindow.h"
#include "device/DownloadEngine.h"

#include "ErrorSheet.h"
#include "FirstPaint.h"
#include "GuiProviders.h"
#include "LNSSourceListView.h"
#include "PaintingThreads.h"
#include "QNSecurityWindow.h"
#include "OnScreen.h"
#include "SourceListModel.h"
#include "archive/ArchiveFolder.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "device/AppController.h"
#include "device/DeviceRequests.h"
#include "platform/Paths.h"
#include "platform/QueuedCall.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/Defaults.h"
#include "shell/SystemFlags.h"
#include "shell/VarnekLogger.h"

#include <QTimer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QGuiApplication>
#include <QPixmap>
#include <QThread>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>


namespace {
const char kVersion[] = "2.14.1";
const int kInitialWidth = 620; // the strip's width before the user sets one
const QString kDefaultArchiveLocation = QStringLiteral("~/Library/Application Support/Quillon");
// Where the expanded window stood (x, y, width) and whether it was maximised, kept across runs
// beside its height ("OPENEDHEIGHT7").
const QString kOpenedPlaceKey = QStringLiteral("OPENEDPLACE");
const QString kOpenedMaximizedKey = QStringLiteral("OPENEDMAXIMIZED");

QColor colourOf(const QString &name)
{
    if (name == QLatin1String("green"))
        return QColor(0x2e, 0xa0, 0x43);
    if (name == QLatin1String("orange"))
        return QColor(0xf0, 0x8c, 0x00);
    return QColor(0xd0, 0x2b, 0x2b);
}
} // namespace

QString FRWindow::version()
{
    return QLatin1String(kVersion);
}

void FRWindow::load()
{
    VarnekLogger::createDefaultLoggerToFile(UserDefaults::standard().boolForKey(QStringLiteral("DEBUG_LOG")), false);
    setSystemFlags();
    // Before the first paint, while the system still grants threads.
    PaintingThreads::keepPaintingThreads();
}

FRWindow::FRWindow(AppController *device, AppDelegate *delegate, QWidget *parent)
    : QMainWindow(parent)
    , mDevice(device)
    , mDelegate(delegate)
{
    setWindowTitle(QStringLiteral("Quillon"));
    mErrorSheet = new ErrorSheet(this);
    if (mDevice) {
        mDownloadEngine = new DownloadEngine(*mDevice, *this, this);
        mDeviceRequests = std::make_shared<DeviceRequests>(*mDevice);
    }
    registerCommandHandlers();
    buildStrip();
}

void FRWindow::buildStrip()
{
    // The strip keeps its height; the expanded window's extra height goes to the area below,
    // where the device's content is shown.
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *strip = new QWidget(content);
    strip->setFixedHeight(kCollapsedHeight);
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);
    mStatusIcon = new QLabel(strip);
    mStatusIcon->setFixedSize(12, 12);
    mStatusText = new QLabel(strip);
    mStatusText->setObjectName(QStringLiteral("status"));
    // The device popup (when more than one device is attached) and the Connect button (when
    // devices are attached but none is chosen) share the status line's place.
    mDevicePopup = new QToolButton(strip);
    mDevicePopup->setObjectName(QStringLiteral("devicePopup"));
    mDevicePopup->setPopupMode(QToolButton::InstantPopup);
    mDevicePopup->setToolButtonStyle(Qt::ToolButtonTextOnly);
    mDevicePopup->setMenu(new QMenu(mDevicePopup));
    mDevicePopup->hide();
    mConnectButton = new QPushButton(tr("Connect"), strip);
    mConnectButton->setObjectName(QStringLiteral("connectButton"));
    mConnectButton->hide();
    connect(mConnectButton, &QPushButton::pressed, this, [this] { showDevicePopup(); });
    // While no device is attached the strip says how to attach one; the line takes only the
    // room the strip has left, so it never widens the window.
    mConnectHint = new QLabel(tr("Attach an iPhone, iPad or iPod touch by USB, unlock it and tap \"Trust\"."),
                              strip);
    mConnectHint->setObjectName(QStringLiteral("connectHint"));
    mConnectHint->setToolTip(mConnectHint->text());
    mConnectHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    mConnectHint->setForegroundRole(QPalette::PlaceholderText);
    // Two small lines fit the strip where one would be cut at its narrowest.
    mConnectHint->setWordWrap(true);
    QFont small = mConnectHint->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    mConnectHint->setFont(small);
    mConnectHint->hide();
    layout->addWidget(mStatusIcon);
    layout->addWidget(mDevicePopup);
    layout->addWidget(mStatusText);
    layout->addWidget(mConnectHint, 1);
    layout->addWidget(mConnectButton);
    // Shown while edits wait to be applied to the device (FRWindow+Sync.cpp).
    mApplyButton = new QPushButton(tr("Apply Changes"), strip);
    mApplyButton->setObjectName(QStringLiteral("applyButton"));
    mApplyButton->hide();
    connect(mApplyButton, &QPushButton::clicked, this, [this] { apply(); });
    layout->addWidget(mApplyButton);
    layout->addStretch(0);
    mUndoStack = new QUndoStack(this);
    connect(mUndoStack, &QUndoStack::indexChanged, this, [this] { validateCommands(); });
    mStrip = strip;
    mDeviceArea = new QWidget(content);
    mDeviceArea->setObjectName(QStringLiteral("deviceArea"));
    buildDeviceArea(mDeviceArea);
    mDeviceArea->hide(); // the window starts as the strip
    column->addWidget(strip);
    column->addWidget(mDeviceArea, 1);
    setCentralWidget(content);
}

void FRWindow::awakeFromNib()
{
    VarnekLog("Quillon %s started on Linux %s", kVersion, qUtf8Printable(systemVersionString()));

    writeStartupDefaults();
    // Made now so a folder that cannot be created shows in the log from the first line on.
    VarnekLog("Temporary folder: %s", qUtf8Printable(getTempDir()));
    // Decrypted device data lies there: never in a backup of this computer.
    if (AppController *controller = gSharedAppController.load(); controller && !getTempDir().isEmpty())
        controller->excludeFromBackupOnThread(getTempDir(), true);
    GuiProviders::install();
    setupMenus();
    // Installs the launch-on-attach helper while the setting is on. Removing one that an
    // earlier setting left walks every process, so it waits for the first paint (and is
    // skipped should the setting be turned on by then).
    if (preferenceBool(QStringLiteral("AUTOLAUNCH")))
        setupHelperApp();
    else
        runAfterFirstPaint(this, [this] {
            if (!preferenceBool(QStringLiteral("AUTOLAUNCH")))
                unsetupHelperApp();
        });

    // The window starts collapsed to the strip, where the expanded window last stood.
    resize(kInitialWidth, kCollapsedHeight);
    const QVariantList place = UserDefaults::standard().objectForKey(kOpenedPlaceKey).toList();
    if (place.size() == 3) {
        const int width = int(std::clamp<qint64>(variantIntegerValue(place.at(2)), kMinimumWidth, kMaximumExtent));
        setGeometry(onScreen(QRect(int(variantIntegerValue(place.at(0))), int(variantIntegerValue(place.at(1))), width,
                                   kCollapsedHeight)));
    }
    setMinimumSize(kMinimumWidth, kCollapsedHeight);
    setMaximumSize(kMaximumExtent, kCollapsedHeight);
    mOpened = height() > kCollapsedHeight;
    if (!mOpened)
        initOpenHeight();
    setWindowSize(false, false);

    mFirstTime = true;
    mSecondTime = false;
    // The mode exists before the device layer starts: its threads and callbacks read it.
    mCurrentMode = QStringLiteral("SMS");
    mWindowMode.store(Mode::Messages);
    if (wantsStoragePrompt())
        askAboutStuff(); // start-up goes on once the user has chosen
    else
        continueLaunching();

    changeModes();
    validateCommands();
    setStatusMessage(QCoreApplication::translate("FRWindow", "Starting up..."), QStringLiteral("orange"), {});
}

void FRWindow::finishLaunching()
{
    const QString stored = folderPreference(QStringLiteral("ARCHIVE_LOCATION"));
    QString location = kDefaultArchiveLocation;
    if (!stored.isEmpty()) {
        location = stored;
        const QString resolved = Paths::resolveUserPath(location);
        if (!QFileInfo::exists(resolved))
            QDir().mkpath(resolved);
        if (!QFileInfo::exists(resolved))
            location = kDefaultArchiveLocation;
    }
    setArchiveLocation(location);
    if (mDevice) {
        mDevice->setWindow(this);
        // The sheet that asks for a locked device's backup password; the window owns it.
        auto *sheet = new BackupPasswordSheet(this, mDevice);
        mDevice->setBackupPasswordPrompt(sheet);
        QObject::connect(sheet, &QObject::destroyed, [device = mDevice] {
            if (gSharedAppController.load() == device)
                device->setBackupPasswordPrompt(nullptr);
        });
        mDevice->setupiPhone();
    }
}

void FRWindow::initOpenHeight()
{
    const QVariant stored = UserDefaults::standard().objectForKey(QStringLiteral("OPENEDHEIGHT7"));
    // A hand-edited height may be any number: keep it to what the open window allows.
    const int height = stored.isValid() ? int(std::clamp<qint64>(variantIntegerValue(stored), kDefaultOpenedHeight,
                                                                 kMaximumExtent))
                                        : kDefaultOpenedHeight;
    mOpenedRect = QRect(geometry().topLeft(), QSize(width(), height));
}

void FRWindow::setWindowSize(bool opened, bool animate)
{
    Q_UNUSED(animate); // Qt resizes at once; the window manager animates if it wants to.
    VarnekLog("FRWindow: setWindowSize: opened %d antics: %d (mOpened: %d)", opened, animate, mOpened);
    if (mOpened == opened)
        return;
    if (!opened && mOpened) {
        // A maximised window is stored as what it returns to, with the flag to maximise it
        // again next time.
        const bool maximized = isMaximized();
        if (maximized)
            showNormal();
        const QRect content = maximized && normalGeometry().isValid() ? normalGeometry() : geometry();
        mOpenedRect = content;
        // Stored as it stands, the first time too: the first height is the one that shows
        // the whole source list, which the next run opens at again.
        UserDefaults &d = UserDefaults::standard();
        d.setObject(double(content.height()), QStringLiteral("OPENEDHEIGHT7"));
        d.setObject(QVariantList{content.x(), content.y(), content.width()}, kOpenedPlaceKey);
        d.setBool(maximized, kOpenedMaximizedKey);
    }
    const QRect content = geometry();
    mOpened = opened;
    if (opened) {
        setMinimumSize(kMinimumWidth, kDefaultOpenedHeight);
        setMaximumSize(kMaximumExtent, kMaximumExtent);
        initOpenHeight();
        mDeviceArea->show();
        // The top edge stays where it was, unless the taller window would then reach below
        // the screen.
        setGeometry(onScreen(QRect(content.x(), content.y(), content.width(), mOpenedRect.height())));
        fitFirstOpenedWindow();
        if (preferenceBool(kOpenedMaximizedKey))
            showMaximized();
        // The window manager may apply the new size later: the dividers are placed again once
        // it has (resizeEvent), so a divider is never clamped to the strip's size.
        mPlaceDividersOnResize = true;
        setupSplitViews();
    } else {
        mPlaceDividersOnResize = false;
        // The strip shows the status line alone, not the device's views squeezed into it.
        mDeviceArea->hide();
        setMinimumSize(kMinimumWidth, kCollapsedHeight);
        setMaximumSize(kMaximumExtent, kCollapsedHeight);
        setGeometry(onScreen(QRect(content.x(), content.y(), content.width(), kCollapsedHeight)));
    }
}

void FRWindow::fitFirstOpenedWindow()
{
    const UserDefaults &d = UserDefaults::standard();
    const bool widthStored = d.contains(kOpenedPlaceKey);
    const bool heightStored = d.contains(QStringLiteral("OPENEDHEIGHT7"));
    if (widthStored && heightStored)
        return;
    QRect wanted = geometry();
    if (!widthStored)
        wanted.setWidth(std::max(wanted.width(), kFirstOpenedWidth));
    if (!heightStored && mSourceList && layout()) {
        // The rows that do not fit now are the height to add.
        setGeometry(onScreen(wanted));
        layout()->activate();
        const int missing = mSourceList->contentHeight() - mSourceList->height();
        if (missing > 0)
            wanted.setHeight(height() + missing);
    }
    setGeometry(onScreen(wanted));
}

QRect FRWindow::onScreen(const QRect &content) const
{
    return ::onScreen(*this, content);
}

void FRWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Placed before the window had a frame: the frame may reach past the screen's edge.
    if (!isMaximized() && !isFullScreen())
        setGeometry(onScreen(geometry()));
}

void FRWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (mOpened && mPlaceDividersOnResize && height() > kCollapsedHeight)
        setupSplitViews();
    // The toolbar has its new width once the layout ran.
    QTimer::singleShot(0, this, [this] { fitToolbarLabels(); });
}

void FRWindow::setStatusMessage(const QString &text, const QString &status, const QString &deviceName)
{
    if (QThread::currentThread() != thread()) {
        // Widgets belong to the main thread; the line is drawn there instead.
        VarnekLog("Not main");
        QMetaObject::invokeMethod(
            this, QueuedCall([this, text, status, deviceName] { setStatusMessage(text, status, deviceName); }),
            Qt::QueuedConnection);
        return;
    }
    mStatusColour = status;
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    {
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(colourOf(status));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(1, 1, 10, 10);
    }
    mStatusIcon->setPixmap(dot);
    mStatusText->setText(text);
    mConnectHint->setVisible(text == tr("No Device Connected"));
    setWindowTitle(deviceName.isEmpty() ? QStringLiteral("Quillon") : QStringLiteral("Quillon - %1").arg(deviceName));
}

QString FRWindow::statusText() const
{
    return mStatusText->text();
}

void FRWindow::closeEvent(QCloseEvent *event)
{
    // Closing the main window quits: there is no dock from which to bring it back.
    if (mDelegate && mDelegate->applicationShouldTerminate() == AppDelegate::TerminateReply::TerminateLater) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}


void FRWindow::showBackupsAccessHelp()
{
    if (!mSecWindow)
        mSecWindow = new QNSecurityWindow(this);
    mSecWindow->show();
    mSecWindow->raise();
    mSecWindow->activateWindow();
}
