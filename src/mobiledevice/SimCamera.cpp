// The camera entry points (IC…): every simulated device shows the "DCIM" folder of its media
// area as a local camera. A browser is a device subscription of its own, so cameras come and
// go with their devices and every notice runs where device notices run (the run-loop
// source). An open camera's folder is looked at every kScanMs by a thread of the camera, and
// files that appear or leave are announced; files the camera deletes itself are announced
// at once. The real devices' cameras are RealCamera.cpp's.
//
// Settings (device.plist "Camera", all optional): "Name" (the device's "DeviceName"), "Type"
// (0x101), "CatalogPercent" (100), "CanDeleteOneFile" (true). A passcode-locked device lists
// no files. Faults: "FailCalls" entries for "ICCameraDeleteFiles" make a deletion fail before
// anything is deleted, so no notice confirms it.

#include "Backend.h"
#include "CallbackQueue.h"
#include "CameraBackends.h"
#include "CameraBrowsers.h"
#include "DeviceRegistry.h"
#include "SimDevice.h"
#include "platform/PlistString.h"

#include <mobiledevice/Camera.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mobiledevice {

namespace {

constexpr int kScanMs = 250;
constexpr int kMaxDepth = 16;

struct Browser
{
    ICCameraCallback callback = nullptr;
    void *context = nullptr;
    std::atomic<bool> active{true};
    AMDeviceNotificationRef subscription = nullptr;
    std::mutex mutex;
    std::set<SimDevice *> announced; // mutex
};

struct Camera
{
    SimDevice *device = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;                 // mutex
    std::set<std::string> known;       // mutex: item paths last announced
    std::thread scanner;               // joined when the session closes (closeSession)
};

// Never destroyed: a device notice may still be queued when the process ends.
std::mutex &gMutex = *new std::mutex;
std::vector<std::shared_ptr<Browser>> &gBrowsers = *new std::vector<std::shared_ptr<Browser>>; // gMutex
std::map<SimDevice *, std::unique_ptr<Camera>> &gCameras = *new std::map<SimDevice *, std::unique_ptr<Camera>>; // gMutex

Camera *cameraFor(SimDevice *device)
{
    std::lock_guard lock(gMutex);
    auto &slot = gCameras[device];
    if (!slot) {
        slot = std::make_unique<Camera>();
        slot->device = device;
    }
    return slot.get();
}

Camera *findCamera(ICCameraRef ref)
{
    auto *candidate = reinterpret_cast<Camera *>(ref);
    std::lock_guard lock(gMutex);
    for (const auto &[device, camera] : gCameras) {
        if (camera.get() == candidate)
            return candidate;
    }
    return nullptr;
}

ICCameraRef refOf(Camera *camera)
{
    return reinterpret_cast<ICCameraRef>(camera);
}

plist_t cameraSettings(SimDevice *device)
{
    SharedPlist root = device->settings();
    // Borrowed from a value that the device keeps while its file is unchanged; copied so it
    // outlives a change.
    plist_t dict = plistDict(root.get(), "Camera");
    return dict ? plist_copy(dict) : nullptr;
}

std::string cameraName(SimDevice *device)
{
    plist_t settings = cameraSettings(device);
    std::string name = plistString(settings, "Name");
    if (settings)
        plist_free(settings);
    if (!name.empty())
        return name;
    plist_t value = device->copyValue(nullptr, "DeviceName");
    name = plistStringValue(value);
    if (value)
        plist_free(value);
    return name;
}

long long cameraSetting(SimDevice *device, const char *key, long long fallback)
{
    plist_t settings = cameraSettings(device);
    long long value = fallback;
    if (settings) {
        plist_t node = plist_dict_get_item(settings, key);
        if (node && plist_get_node_type(node) == PLIST_BOOLEAN) {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            value = flag;
        } else {
            value = plistInteger(settings, key, fallback);
        }
        plist_free(settings);
    }
    return value;
}

std::string topFolder(SimDevice *device)
{
    return device->path("media") + "/DCIM";
}

// Every regular file below the top folder, as sorted item paths. Links are not followed, so
// nothing outside the folder is ever listed.
void listFiles(const std::string &folder, const std::string &prefix, int depth, std::vector<std::string> &out)
{
    if (depth > kMaxDepth)
        return;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            listFiles(path, prefix + name + "/", depth + 1, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(prefix + name);
    }
}

std::vector<std::string> mediaFiles(SimDevice *device)
{
    std::vector<std::string> files;
    if (device->gone() || device->passcodeLocked())
        return files;
    listFiles(topFolder(device), {}, 0, files);
    return files;
}

void postToBrowsers(uint32_t kind, Camera *camera, const std::string &item)
{
    std::vector<std::shared_ptr<Browser>> browsers;
    {
        std::lock_guard lock(gMutex);
        browsers = gBrowsers;
    }
    for (const auto &browser : browsers) {
        CallbackQueue::instance().post([browser, kind, camera, item] {
            if (!browser->active.load())
                return;
            ICCameraNotice notice{};
            notice.kind = kind;
            notice.camera = refOf(camera);
            notice.item = item.c_str();
            browser->callback(&notice, reinterpret_cast<ICBrowserRef>(browser.get()), browser->context);
        });
    }
}

// Announces what appeared or left since the last look (the camera's mutex held).
void announceChangesLocked(Camera *camera)
{
    const std::vector<std::string> files = mediaFiles(camera->device);
    const std::set<std::string> now(files.begin(), files.end());
    for (const std::string &item : camera->known) {
        if (!now.count(item))
            postToBrowsers(kICCameraItemRemoved, camera, item);
    }
    for (const std::string &item : files) {
        if (!camera->known.count(item))
            postToBrowsers(kICCameraItemAdded, camera, item);
    }
    camera->known = now;
}

void scan(Camera *camera)
{
    std::unique_lock lock(camera->mutex);
    while (camera->open && !camera->device->gone()) {
        camera->changed.wait_for(lock, std::chrono::milliseconds(kScanMs));
        if (!camera->open)
            break;
        announceChangesLocked(camera);
    }
}

// Ends the camera's session and waits for its scanner. Every road that ends a session comes
// here: the caller's close, the device leaving, the process ending; a scanner is never left
// running unjoined.
void closeSession(Camera *camera)
{
    std::thread scanner;
    {
        std::lock_guard lock(camera->mutex);
        camera->open = false;
        scanner = std::move(camera->scanner);
    }
    camera->changed.notify_all();
    if (scanner.joinable() && scanner.get_id() != std::this_thread::get_id())
        scanner.join();
    else if (scanner.joinable())
        scanner.detach();
}

void closeEverySession()
{
    std::vector<Camera *> cameras;
    {
        std::lock_guard lock(gMutex);
        for (auto &[device, camera] : gCameras)
            cameras.push_back(camera.get());
    }
    for (Camera *camera : cameras)
        closeSession(camera);
}

// The device subscription of a browser: cameras follow their devices.
void deviceNotice(const AMDeviceNotificationCallbackInfo *info, void *context)
{
    auto *browser = static_cast<Browser *>(context);
    if (!browser->active.load() || !info)
        return;
    SimDevice *device = DeviceRegistry::instance().find(info->device);
    if (!device)
        return;
    Camera *camera = cameraFor(device);
    ICCameraNotice notice{};
    notice.camera = refOf(camera);
    if (info->message == kAMDeviceAttached) {
        notice.kind = kICCameraAdded;
        {
            std::lock_guard lock(browser->mutex);
            browser->announced.insert(device);
            // Devices attached but not yet announced to this browser come in this batch.
            notice.moreComing = DeviceRegistry::instance().attachedCount() > browser->announced.size();
        }
    } else {
        notice.kind = kICCameraRemoved;
        closeSession(camera);
        std::lock_guard lock(browser->mutex);
        browser->announced.erase(device);
    }
    browser->callback(&notice, reinterpret_cast<ICBrowserRef>(browser), browser->context);
}

bool isSafeItem(const std::string &item)
{
    if (item.empty() || item.front() == '/' || item.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= item.size()) {
        const size_t end = item.find('/', start);
        const std::string part = item.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

} // namespace

} // namespace mobiledevice

using namespace mobiledevice;

AMDError simcamera::ICBrowserCreate(ICCameraCallback callback, void *context, ICBrowserRef *out)
{
    return createCameraBrowser(gMutex, gBrowsers, callback, context, out, [](Browser &browser) {
        return simulatedBackendChosen()
                   ? DeviceRegistry::instance().subscribe(deviceNotice, &browser, &browser.subscription)
                   : kAMDSuccess;
    });
}

void simcamera::ICBrowserRelease(ICBrowserRef ref)
{
    const std::shared_ptr<Browser> browser = takeCameraBrowser(gMutex, gBrowsers, ref);
    if (!browser)
        return;
    browser->active.store(false);
    if (browser->subscription)
        DeviceRegistry::instance().unsubscribe(browser->subscription);
    // A device notice already queued holds the raw pointer: the object stays, inactive.
    static std::mutex &keptMutex = *new std::mutex;
    static std::vector<std::shared_ptr<Browser>> &kept = *new std::vector<std::shared_ptr<Browser>>;
    std::lock_guard lock(keptMutex);
    kept.push_back(browser);
}

char *simcamera::ICCameraCopyName(ICCameraRef ref)
{
    Camera *camera = findCamera(ref);
    return camera ? ::strdup(cameraName(camera->device).c_str()) : nullptr;
}

uint32_t simcamera::ICCameraGetType(ICCameraRef ref)
{
    Camera *camera = findCamera(ref);
    if (!camera)
        return 0;
    return uint32_t(cameraSetting(camera->device, "Type", kICDeviceTypeCamera | kICDeviceLocationLocal));
}

AMDError simcamera::ICCameraOpenSession(ICCameraRef ref)
{
    Camera *camera = findCamera(ref);
    if (!camera)
        return kAMDInvalidArgumentError;
    if (camera->device->gone())
        return kAMDNotConnectedError;
    if (auto error = camera->device->fault("ICCameraOpenSession"))
        return *error;
    std::thread previous;
    {
        std::lock_guard lock(camera->mutex);
        if (camera->open)
            return kAMDSuccess;
        camera->open = true;
        const std::vector<std::string> files = mediaFiles(camera->device);
        camera->known = std::set<std::string>(files.begin(), files.end());
        previous = std::move(camera->scanner);
    }
    if (previous.joinable())
        previous.join();
    // A session still open when the process ends is closed before the statics go.
    static const bool closedAtExit = (std::atexit(closeEverySession), true);
    (void)closedAtExit;
    {
        std::lock_guard lock(camera->mutex);
        camera->scanner = std::thread(scan, camera);
    }
    postToBrowsers(kICCameraReady, camera, {});
    return kAMDSuccess;
}

AMDError simcamera::ICCameraCloseSession(ICCameraRef ref)
{
    Camera *camera = findCamera(ref);
    if (!camera)
        return kAMDInvalidArgumentError;
    closeSession(camera);
    return kAMDSuccess;
}

int simcamera::ICCameraGetCatalogPercent(ICCameraRef ref)
{
    Camera *camera = findCamera(ref);
    if (!camera)
        return 0;
    return int(std::clamp<long long>(cameraSetting(camera->device, "CatalogPercent", 100), 0, 100));
}

plist_t simcamera::ICCameraCopyCapabilities(ICCameraRef ref)
{
    plist_t array = plist_new_array();
    Camera *camera = findCamera(ref);
    if (camera && cameraSetting(camera->device, "CanDeleteOneFile", 1) != 0)
        plist_array_append_item(array, plist_new_string("ICCameraDeviceCanDeleteOneFile"));
    return array;
}

plist_t simcamera::ICCameraCopyMediaFiles(ICCameraRef ref)
{
    plist_t array = plist_new_array();
    Camera *camera = findCamera(ref);
    if (!camera)
        return array;
    {
        std::lock_guard lock(camera->mutex);
        if (!camera->open)
            return array;
    }
    for (const std::string &item : mediaFiles(camera->device)) {
        plist_t entry = plist_new_dict();
        plist_t folders = plist_new_array();
        size_t start = 0;
        size_t slash;
        while ((slash = item.find('/', start)) != std::string::npos) {
            plist_array_append_item(folders, plist_new_string(item.substr(start, slash - start).c_str()));
            start = slash + 1;
        }
        plist_dict_set_item(entry, "Name", plist_new_string(item.substr(start).c_str()));
        plist_dict_set_item(entry, "Folders", folders);
        plist_array_append_item(array, entry);
    }
    return array;
}

AMDError simcamera::ICCameraDeleteFiles(ICCameraRef ref, plist_t paths)
{
    Camera *camera = findCamera(ref);
    if (!camera || !paths || plist_get_node_type(paths) != PLIST_ARRAY)
        return kAMDInvalidArgumentError;
    if (camera->device->gone())
        return kAMDNotConnectedError;
    if (auto error = camera->device->fault("ICCameraDeleteFiles"))
        return *error;
    std::lock_guard lock(camera->mutex);
    if (!camera->open)
        return kAMDSessionInactiveError;
    const uint32_t count = plist_array_get_size(paths);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t node = plist_array_get_item(paths, i);
        if (!node || plist_get_node_type(node) != PLIST_STRING)
            continue;
        const std::string item = plistStringValue(node);
        if (!isSafeItem(item))
            continue;
        const std::string path = topFolder(camera->device) + "/" + item;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlink(path.c_str()) == 0) {
            camera->known.erase(item);
            postToBrowsers(kICCameraItemRemoved, camera, item);
        }
    }
    return kAMDSuccess;
}
