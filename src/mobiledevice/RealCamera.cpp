// The camera entry points for real devices, over libgphoto2. A phone offers its photos as a
// camera (PTP) on the same USB connection; that camera is found by its USB serial number,
// which is the phone's "UniqueDeviceID" (sysfs gives the serial of libgphoto2's
// "usb:BUS,DEVICE" port). QUILLON_CAMERA_STANDINS names a folder instead: the camera of the
// device with identifier U is then libgphoto2's folder-backed camera ("Directory Browse") of
// "<folder>/U", which stands in for a phone where no USB camera is at hand (tests).
//
// Work that reaches a device never runs on the caller's thread: a browser's finder thread
// looks for a device's camera and its name when the device comes; an open camera's session
// thread opens it, reads the catalogue and looks at it again every kScanMs, announcing what
// came and went, and closes it when the session ends. Only a deletion (asked from the
// program's delete thread) talks to the camera itself. Notices go through the run-loop source
// like device notices. The one wait for these threads is a browser's release, bounded by
// kReleaseWaitMs: the program releases its browser before it ends, and a process that ends
// under a thread inside libgphoto2 (which loads and unloads its drivers as it goes) can
// crash on the way out.
//
// Locks: gMutex guards the tables. A camera's `io` guards its libgphoto2 handle and is held
// while the camera works; its `mutex` guards its state and catalogue, held only briefly, so
// the program's thread never waits for a camera at work. `io` before `mutex`; gMutex is never
// taken while either is held.

#include "Backend.h"
#include "CallbackQueue.h"
#include "CameraBackends.h"
#include "CameraBrowsers.h"
#include "JoinedThreads.h"
#include "RealDevices.h"
#include "platform/PlistString.h"

#include <gphoto2/gphoto2.h>
#include <libimobiledevice/lockdown.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace mobiledevice::realcamera {

namespace {

// A look reopens the camera and reads its whole catalogue: a few seconds apart.
constexpr int kScanMs = 3000;
// How long a browser's release waits for its finder and session threads: a phone that stops
// answering holds them past this, and the release goes on without them. Loading libgphoto2's
// drivers (a finder's first step) takes seconds instead of a fraction of one in sanitizer
// builds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kReleaseWaitMs = 60000;
#else
constexpr int kReleaseWaitMs = 5000;
#endif
constexpr int kMaxDepth = 16;
constexpr size_t kMaxFiles = 1'000'000;

struct Browser;

struct Camera {
    std::string udid;
    std::string name;
    std::string model; // libgphoto2's camera model
    std::string port;  // libgphoto2's port path
    std::weak_ptr<Browser> browser;

    std::mutex io;
    ::Camera *gp = nullptr;       // io
    GPContext *context = nullptr; // io

    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;       // mutex
    bool gone = false;       // mutex
    bool catalogued = false; // mutex: the first full look is done
    bool canDelete = false;  // mutex
    // mutex: the catalogue, item path -> (camera folder, file name), in catalogue order.
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> files;
    uint64_t generation = 0; // mutex: the session that is current; an older one only ends
    int sessions = 0;        // mutex: session threads not yet ended
    JoinedThreads sessionThreads;
};

struct Browser {
    ICCameraCallback callback = nullptr;
    void *context = nullptr;
    std::atomic<bool> active{true};
    AMDeviceNotificationRef subscription = nullptr;
    int finders = 0; // gMutex: finder threads not yet ended
    JoinedThreads finderThreads;
};

// Never destroyed: finder and session threads may still run when the process ends.
std::mutex &gMutex = *new std::mutex;
std::vector<std::shared_ptr<Browser>> &gBrowsers =
    *new std::vector<std::shared_ptr<Browser>>; // gMutex
std::vector<std::shared_ptr<Camera>> &gCameras =
    *new std::vector<std::shared_ptr<Camera>>; // gMutex: the cameras of live browsers' devices
std::condition_variable &gFinderEnded = *new std::condition_variable; // with gMutex

std::shared_ptr<Camera> findCamera(ICCameraRef ref)
{
    std::lock_guard lock(gMutex);
    for (const auto &camera : gCameras)
        if (reinterpret_cast<ICCameraRef>(camera.get()) == ref)
            return camera;
    return nullptr;
}

void post(const std::shared_ptr<Camera> &camera, uint32_t kind, const std::string &item = {})
{
    std::shared_ptr<Browser> browser = camera->browser.lock();
    if (!browser)
        return;
    CallbackQueue::instance().post([browser, camera, kind, item] {
        if (!browser->active.load())
            return;
        ICCameraNotice notice{};
        notice.kind = kind;
        notice.camera = reinterpret_cast<ICCameraRef>(camera.get());
        notice.item = item.c_str();
        browser->callback(&notice, reinterpret_cast<ICBrowserRef>(browser.get()), browser->context);
    });
}

std::string readLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The first USB device for which `matches(folder)` holds, as its sysfs folder; empty if none.
template <typename Matches>
std::string usbDeviceWhere(Matches matches)
{
    DIR *dir = ::opendir("/sys/bus/usb/devices");
    if (!dir)
        return {};
    std::string found;
    while (dirent *entry = ::readdir(dir)) {
        const std::string base = std::string("/sys/bus/usb/devices/") + entry->d_name;
        if (entry->d_name[0] != '.' && matches(base)) {
            found = base;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The serial number of the USB device behind a libgphoto2 port "usb:BUS,DEVICE".
std::string usbSerialOfPort(const std::string &port)
{
    unsigned bus = 0, device = 0;
    if (std::sscanf(port.c_str(), "usb:%u,%u", &bus, &device) != 2)
        return {};
    const std::string base = usbDeviceWhere([&](const std::string &folder) {
        return std::atoi(readLine(folder + "/busnum").c_str()) == int(bus) &&
               std::atoi(readLine(folder + "/devnum").c_str()) == int(device);
    });
    return base.empty() ? std::string() : readLine(base + "/serial");
}

// The camera of the device `udid`: its model and port, or false when it has none.
bool findCameraPort(const std::string &udid, std::string &model, std::string &port)
{
    if (const char *standins = std::getenv("QUILLON_CAMERA_STANDINS"); standins && *standins) {
        struct stat st {};
        const std::string folder = std::string(standins) + "/" + udid;
        if (udid.find('/') != std::string::npos || udid == ".." ||
            ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        model = "Directory Browse";
        port = "disk:" + folder;
        return true;
    }
    // Asking libgphoto2 loads every one of its drivers, which takes a loaded machine seconds
    // and holds a quit that comes meanwhile: a device that is not on this machine's USB (a
    // phone over the network) is not looked for there.
    if (usbDeviceWhere([&](const std::string &folder) {
            return serialNamesDevice(readLine(folder + "/serial"), udid);
        }).empty())
        return false;
    GPContext *context = gp_context_new();
    CameraList *list = nullptr;
    bool found = false;
    if (gp_list_new(&list) == GP_OK && gp_camera_autodetect(list, context) >= GP_OK) {
        for (int i = 0; i < gp_list_count(list) && !found; ++i) {
            const char *name = nullptr;
            const char *value = nullptr;
            gp_list_get_name(list, i, &name);
            gp_list_get_value(list, i, &value);
            if (name && value && serialNamesDevice(usbSerialOfPort(value), udid)) {
                model = name;
                port = value;
                found = true;
            }
        }
    }
    gp_list_free(list);
    gp_context_unref(context);
    return found;
}

// The device's name, through a lockdown client of our own (the program's connection to the
// device is left alone).
std::string deviceName(const std::string &udid)
{
    idevice_t device = nullptr;
    std::string name;
    if (idevice_new_with_options(&device, udid.c_str(),
                                 idevice_options(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK)) !=
        IDEVICE_E_SUCCESS)
        return name;
    lockdownd_client_t client = nullptr;
    if (lockdownd_client_new(device, &client, "Quillon") == LOCKDOWN_E_SUCCESS) {
        char *text = nullptr;
        if (lockdownd_get_device_name(client, &text) == LOCKDOWN_E_SUCCESS && text)
            name = text;
        std::free(text);
        lockdownd_client_free(client);
    }
    idevice_free(device);
    return name;
}

// Opens libgphoto2's camera unless it is open (`io` held).
bool openLocked(Camera &camera)
{
    if (camera.gp)
        return true;
    camera.context = gp_context_new();
    CameraAbilitiesList *abilities = nullptr;
    GPPortInfoList *ports = nullptr;
    bool ok = gp_camera_new(&camera.gp) == GP_OK && gp_abilities_list_new(&abilities) == GP_OK &&
              gp_abilities_list_load(abilities, camera.context) >= GP_OK &&
              gp_port_info_list_new(&ports) == GP_OK && gp_port_info_list_load(ports) >= GP_OK;
    const int model = ok ? gp_abilities_list_lookup_model(abilities, camera.model.c_str()) : -1;
    const int port = ok ? gp_port_info_list_lookup_path(ports, camera.port.c_str()) : -1;
    CameraAbilities ability{};
    GPPortInfo info = nullptr;
    ok = ok && model >= 0 && port >= 0 &&
         gp_abilities_list_get_abilities(abilities, model, &ability) == GP_OK &&
         gp_port_info_list_get_info(ports, port, &info) == GP_OK &&
         gp_camera_set_abilities(camera.gp, ability) == GP_OK &&
         gp_camera_set_port_info(camera.gp, info) == GP_OK &&
         gp_camera_init(camera.gp, camera.context) == GP_OK;
    if (ok) {
        std::lock_guard lock(camera.mutex);
        camera.canDelete = (ability.file_operations & GP_FILE_OPERATION_DELETE) != 0;
    }
    gp_abilities_list_free(abilities);
    gp_port_info_list_free(ports);
    if (!ok && camera.gp) {
        gp_camera_unref(camera.gp);
        camera.gp = nullptr;
    }
    return ok;
}

void closeLocked(Camera &camera)
{
    if (camera.gp) {
        gp_camera_exit(camera.gp, camera.context);
        gp_camera_unref(camera.gp);
        camera.gp = nullptr;
    }
    if (camera.context) {
        gp_context_unref(camera.context);
        camera.context = nullptr;
    }
}

// Every file below `folder`, depth first in the camera's order; false when the camera failed.
bool listFolder(Camera &camera, const std::string &folder, int depth,
                std::vector<std::pair<std::string, std::pair<std::string, std::string>>> &out)
{
    if (depth > kMaxDepth || out.size() >= kMaxFiles)
        return true;
    CameraList *list = nullptr;
    if (gp_list_new(&list) != GP_OK)
        return false;
    bool ok = gp_camera_folder_list_files(camera.gp, folder.c_str(), list, camera.context) >= GP_OK;
    for (int i = 0; ok && i < gp_list_count(list) && out.size() < kMaxFiles; ++i) {
        const char *name = nullptr;
        gp_list_get_name(list, i, &name);
        if (!name || std::strchr(name, '/'))
            continue;
        const std::string path = (folder == "/" ? std::string() : folder) + "/" + name;
        const std::string item = itemPathOf(path);
        if (!item.empty())
            out.push_back({item, {folder, name}});
    }
    std::vector<std::string> folders;
    gp_list_reset(list);
    ok = ok &&
         gp_camera_folder_list_folders(camera.gp, folder.c_str(), list, camera.context) >= GP_OK;
    for (int i = 0; ok && i < gp_list_count(list); ++i) {
        const char *name = nullptr;
        gp_list_get_name(list, i, &name);
        if (name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
            std::strcmp(name, "..") != 0)
            folders.push_back((folder == "/" ? std::string() : folder) + "/" + name);
    }
    gp_list_free(list);
    for (const std::string &sub : folders)
        ok = ok && listFolder(camera, sub, depth + 1, out);
    return ok;
}

// Looks at the catalogue (`io` held) and announces what came and went since the last look;
// the first look makes the camera ready. False when the camera did not answer.
bool lookAgainLocked(const std::shared_ptr<Camera> &camera)
{
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> now;
    // libgphoto2 keeps a camera's listings until the camera is closed: it is closed between
    // looks (and opened again by the next call) so that each look sees the camera as it is.
    if (camera->gp) {
        std::lock_guard lock(camera->mutex);
        if (camera->catalogued)
            gp_camera_exit(camera->gp, camera->context);
    }
    if (!openLocked(*camera) || !listFolder(*camera, "/", 0, now))
        return false; // the last catalogue stands
    std::lock_guard lock(camera->mutex);
    if (camera->catalogued) {
        std::set<std::string> before, after;
        for (const auto &file : camera->files)
            before.insert(file.first);
        for (const auto &file : now)
            after.insert(file.first);
        for (const std::string &item : before)
            if (!after.count(item))
                post(camera, kICCameraItemRemoved, item);
        for (const auto &file : now)
            if (!before.count(file.first))
                post(camera, kICCameraItemAdded, file.first);
    }
    camera->files = std::move(now);
    if (!camera->catalogued) {
        camera->catalogued = true;
        post(camera, kICCameraReady);
    }
    return true;
}

// One session of the camera, on a thread of its own that nobody waits for: a phone that
// stops answering holds this thread, never the program's. A session closed and opened again
// meanwhile leaves the camera to the newer one.
void runSession(std::shared_ptr<Camera> camera, uint64_t generation)
{
    pthread_setname_np(pthread_self(), "camera session");
    struct Ended {
        Camera &camera;
        ~Ended()
        {
            {
                std::lock_guard lock(camera.mutex);
                --camera.sessions;
            }
            camera.wake.notify_all();
        }
    } ended{*camera};
    auto current = [&] {
        return camera->open && !camera->gone && camera->generation == generation;
    };
    for (;;) {
        {
            std::unique_lock lock(camera->mutex);
            if (!current())
                break;
        }
        bool answered = false;
        {
            std::lock_guard io(camera->io);
            answered = lookAgainLocked(camera);
        }
        std::unique_lock lock(camera->mutex);
        if (!answered && !camera->catalogued)
            break; // never ready: the program does not delete through it
        camera->wake.wait_for(lock, std::chrono::milliseconds(kScanMs), [&] { return !current(); });
    }
    std::lock_guard io(camera->io);
    std::lock_guard lock(camera->mutex);
    if (camera->generation != generation && camera->open)
        return;
    closeLocked(*camera);
    camera->catalogued = false;
    camera->files.clear();
}

void stopSession(const std::shared_ptr<Camera> &camera, bool gone)
{
    {
        std::lock_guard lock(camera->mutex);
        camera->open = false;
        camera->gone = camera->gone || gone;
    }
    camera->wake.notify_all();
}

// Runs on a finder thread when a device comes: announces its camera when it has one.
void findFor(std::shared_ptr<Browser> browser, std::string udid)
{
    pthread_setname_np(pthread_self(), "camera finder");
    struct Ended {
        Browser &browser;
        ~Ended()
        {
            {
                std::lock_guard lock(gMutex);
                --browser.finders;
            }
            gFinderEnded.notify_all();
        }
    } ended{*browser};
    auto camera = std::make_shared<Camera>();
    camera->udid = udid;
    if (!findCameraPort(udid, camera->model, camera->port))
        return;
    camera->name = deviceName(udid);
    camera->browser = browser;
    {
        // A device that left while its camera was looked for has none.
        std::lock_guard lock(gMutex);
        if (!real::RealRegistry::instance().findAttached(udid))
            return;
        gCameras.push_back(camera);
    }
    post(camera, kICCameraAdded);
}

void deviceNotice(const AMDeviceNotificationCallbackInfo *info, void *context)
{
    auto *raw = static_cast<Browser *>(context);
    if (!info || !raw->active.load())
        return;
    char *id = real::AMDeviceCopyDeviceIdentifier(info->device);
    const std::string udid = id ? id : "";
    std::free(id);
    if (udid.empty())
        return;
    std::shared_ptr<Browser> browser;
    // The browser's release runs on another thread than this notice. Found, counted and
    // started under one hold of gMutex: either the release has taken the browser out and no
    // finder starts, or the release waits for this finder and finds it among those to join.
    // Counted apart from its start, a finder could begin after the release had waited and
    // joined, and run on unjoined past the program's end.
    {
        std::lock_guard lock(gMutex);
        for (const auto &candidate : gBrowsers)
            if (candidate.get() == raw)
                browser = candidate;
        if (!browser)
            return;
        if (info->message == kAMDeviceAttached) {
            ++browser->finders;
            try {
                browser->finderThreads.start([browser, udid] { findFor(browser, udid); });
            } catch (const std::system_error &) {
                --browser->finders;
                gFinderEnded.notify_all();
                real::logLine("camera: no thread to look for the camera of %s; it has none",
                              udid.c_str());
            }
            return;
        }
    }
    if (info->message != kAMDeviceDetached)
        return;
    std::vector<std::shared_ptr<Camera>> leaving;
    {
        std::lock_guard lock(gMutex);
        for (const auto &camera : gCameras)
            if (camera->udid == udid && camera->browser.lock() == browser)
                leaving.push_back(camera);
    }
    for (const auto &camera : leaving) {
        stopSession(camera, true);
        post(camera, kICCameraRemoved);
    }
    // Its handle is unknown from now on; the notice just queued holds the camera itself.
    std::lock_guard lock(gMutex);
    std::erase_if(gCameras, [&](const auto &camera) {
        return camera->udid == udid && camera->browser.lock() == browser;
    });
}

} // namespace

bool serialNamesDevice(const std::string &usbSerial, const std::string &uniqueDeviceID)
{
    auto plain = [](const std::string &text) {
        std::string out;
        for (const char c : text)
            if (c != '-')
                out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        return out;
    };
    return !usbSerial.empty() && plain(usbSerial) == plain(uniqueDeviceID);
}

std::string itemPathOf(const std::string &cameraPath)
{
    const size_t at = cameraPath.find("/DCIM/");
    if (at == std::string::npos)
        return {};
    std::string item = cameraPath.substr(at + 6);
    if (item.empty() || item.find("/../") != std::string::npos || item.rfind("../", 0) == 0)
        return {};
    return item;
}

AMDError ICBrowserCreate(ICCameraCallback callback, void *context, ICBrowserRef *out)
{
    return createCameraBrowser(gMutex, gBrowsers, callback, context, out, [](Browser &browser) {
        return real::AMDeviceNotificationSubscribe(deviceNotice, 0, 0, &browser, &browser.subscription);
    });
}

void ICBrowserRelease(ICBrowserRef ref)
{
    const std::shared_ptr<Browser> browser = takeCameraBrowser(gMutex, gBrowsers, ref);
    if (!browser)
        return;
    browser->active.store(false);
    if (browser->subscription)
        real::AMDeviceNotificationUnsubscribe(browser->subscription);
    // Queued notices and finder threads hold the browser themselves; its cameras' sessions end.
    std::vector<std::shared_ptr<Camera>> cameras;
    {
        std::lock_guard lock(gMutex);
        for (const auto &camera : gCameras)
            if (camera->browser.lock() == browser)
                cameras.push_back(camera);
    }
    for (const auto &camera : cameras)
        stopSession(camera, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReleaseWaitMs);
    bool ended = true;
    for (const auto &camera : cameras) {
        std::unique_lock lock(camera->mutex);
        ended = camera->wake.wait_until(lock, deadline, [&] { return camera->sessions == 0; }) && ended;
    }
    {
        std::unique_lock lock(gMutex);
        ended = gFinderEnded.wait_until(lock, deadline, [&] { return browser->finders == 0; }) && ended;
        std::erase_if(gCameras, [&](const auto &camera) { return camera->browser.lock() == browser; });
    }
    if (!ended) {
        real::logLine("camera: a camera thread still runs %d ms after its browser's release; left to end",
                      kReleaseWaitMs);
        browser->finderThreads.letGo();
        for (const auto &camera : cameras)
            camera->sessionThreads.letGo();
        return;
    }
    // Their work is over: what is left of each is its last few instructions.
    browser->finderThreads.joinAll();
    for (const auto &camera : cameras)
        camera->sessionThreads.joinAll();
}

char *ICCameraCopyName(ICCameraRef ref)
{
    const auto camera = findCamera(ref);
    return camera ? ::strdup(camera->name.c_str()) : nullptr;
}

uint32_t ICCameraGetType(ICCameraRef ref)
{
    return findCamera(ref) ? uint32_t(kICDeviceTypeCamera | kICDeviceLocationLocal) : 0;
}

AMDError ICCameraOpenSession(ICCameraRef ref)
{
    const auto camera = findCamera(ref);
    if (!camera)
        return kAMDInvalidArgumentError;
    std::lock_guard lock(camera->mutex);
    if (camera->gone)
        return kAMDNotConnectedError;
    if (camera->open)
        return kAMDSuccess;
    camera->open = true;
    ++camera->sessions;
    try {
        camera->sessionThreads.start([camera, generation = ++camera->generation] { runSession(camera, generation); });
    } catch (const std::system_error &) {
        --camera->sessions;
        camera->open = false;
        real::logLine("camera: no thread for the camera of %s; it stays closed",
                      camera->udid.c_str());
        return kAMDUndefinedError;
    }
    return kAMDSuccess;
}

AMDError ICCameraCloseSession(ICCameraRef ref)
{
    const auto camera = findCamera(ref);
    if (!camera)
        return kAMDInvalidArgumentError;
    stopSession(camera, false);
    return kAMDSuccess;
}

int ICCameraGetCatalogPercent(ICCameraRef ref)
{
    const auto camera = findCamera(ref);
    if (!camera)
        return 0;
    std::lock_guard lock(camera->mutex);
    return camera->catalogued ? 100 : 0;
}

plist_t ICCameraCopyCapabilities(ICCameraRef ref)
{
    plist_t array = plist_new_array();
    const auto camera = findCamera(ref);
    if (!camera)
        return array;
    std::lock_guard lock(camera->mutex);
    if (camera->canDelete)
        plist_array_append_item(array, plist_new_string("ICCameraDeviceCanDeleteOneFile"));
    return array;
}

plist_t ICCameraCopyMediaFiles(ICCameraRef ref)
{
    plist_t array = plist_new_array();
    const auto camera = findCamera(ref);
    if (!camera)
        return array;
    std::lock_guard lock(camera->mutex);
    if (!camera->open)
        return array;
    for (const auto &[item, place] : camera->files) {
        plist_t entry = plist_new_dict();
        plist_t folders = plist_new_array();
        size_t start = 0;
        for (size_t slash; (slash = item.find('/', start)) != std::string::npos; start = slash + 1)
            plist_array_append_item(folders,
                                    plist_new_string(item.substr(start, slash - start).c_str()));
        plist_dict_set_item(entry, "Name", plist_new_string(place.second.c_str()));
        plist_dict_set_item(entry, "Folders", folders);
        plist_array_append_item(array, entry);
    }
    return array;
}

AMDError ICCameraDeleteFiles(ICCameraRef ref, plist_t paths)
{
    const auto camera = findCamera(ref);
    if (!camera || !paths || plist_get_node_type(paths) != PLIST_ARRAY)
        return kAMDInvalidArgumentError;
    std::lock_guard io(camera->io);
    {
        std::lock_guard lock(camera->mutex);
        if (camera->gone)
            return kAMDNotConnectedError;
        if (!camera->open || !camera->gp || !camera->catalogued)
            return kAMDSessionInactiveError;
    }
    for (uint32_t i = 0; i < plist_array_get_size(paths); ++i) {
        const std::string item = plistStringValue(plist_array_get_item(paths, i));
        // Only a file of the catalogue is deleted: a name the camera never listed is passed over.
        std::pair<std::string, std::string> place;
        {
            std::lock_guard lock(camera->mutex);
            auto file = std::find_if(camera->files.begin(), camera->files.end(),
                                     [&](const auto &entry) { return entry.first == item; });
            if (file == camera->files.end())
                continue;
            place = file->second;
        }
        if (gp_camera_file_delete(camera->gp, place.first.c_str(), place.second.c_str(),
                                  camera->context) < GP_OK)
            continue;
        std::lock_guard lock(camera->mutex);
        std::erase_if(camera->files, [&](const auto &entry) { return entry.first == item; });
        post(camera, kICCameraItemRemoved, item);
    }
    return kAMDSuccess;
}

} // namespace mobiledevice::realcamera
