#pragma once
// The browsers a camera backend (SimCamera.cpp, RealCamera.cpp) has handed out. A browser is
// in the backend's table before it subscribes to device notices, since a notice may come
// before the subscription returns and finds its browser there; the caller's reference is the
// browser's address. Threads: any; `mutex` is the backend's lock that guards `browsers`.

#include <mobiledevice/Camera.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace mobiledevice {

// A new browser in `browsers`, subscribed by `subscribe(Browser &)` (an AMDError); a browser
// whose subscription failed leaves the table again.
template <typename Browser, typename Subscribe>
AMDError createCameraBrowser(std::mutex &mutex, std::vector<std::shared_ptr<Browser>> &browsers,
                             ICCameraCallback callback, void *context, ICBrowserRef *out,
                             Subscribe subscribe)
{
    if (!callback || !out)
        return kAMDInvalidArgumentError;
    auto browser = std::make_shared<Browser>();
    browser->callback = callback;
    browser->context = context;
    {
        std::lock_guard lock(mutex);
        browsers.push_back(browser);
    }
    const AMDError error = subscribe(*browser);
    if (error != kAMDSuccess) {
        std::lock_guard lock(mutex);
        std::erase(browsers, browser);
        return error;
    }
    *out = reinterpret_cast<ICBrowserRef>(browser.get());
    return kAMDSuccess;
}

// The browser of `ref`, taken out of `browsers`; null for one that is not there (any more).
template <typename Browser>
std::shared_ptr<Browser> takeCameraBrowser(std::mutex &mutex,
                                           std::vector<std::shared_ptr<Browser>> &browsers,
                                           ICBrowserRef ref)
{
    std::lock_guard lock(mutex);
    const auto it = std::find_if(browsers.begin(), browsers.end(),
                                 [ref](const std::shared_ptr<Browser> &browser) {
                                     return reinterpret_cast<ICBrowserRef>(browser.get()) == ref;
                                 });
    if (it == browsers.end())
        return nullptr;
    std::shared_ptr<Browser> browser = *it;
    browsers.erase(it);
    return browser;
}

} // namespace mobiledevice
