#include "device/AppController.h"
#include "device/FileAccessSupport.h"

FileAccess::OnItsConnection::OnItsConnection(AppController &controller) : mController(controller)
{
    // The lock's first taking does whatever a switch or an unplug put off (the closing of the
    // connections) before anything else: taken, the work is its connection's only if the
    // generation it was asked under is the current one still.
    controller.mLock.lock();
    mBegan = !askedOfAnother(controller);
    if (mBegan) {
        ++tOnItsConnection;
        ++tItemsUnderWay;
    }
}

FileAccess::OnItsConnection::~OnItsConnection()
{
    if (mBegan) {
        --tOnItsConnection;
        --tItemsUnderWay;
    }
    mController.mLock.unlock();
}
