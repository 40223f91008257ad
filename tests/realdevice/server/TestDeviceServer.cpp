// The test device server: usbmuxd's socket protocol and lockdown.

#include "TestDeviceServer.h"

#include "Wire.h"

#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace testdevice {

namespace {

constexpr uint16_t kLockdownPort = 62078;
constexpr const char *kHostId = "5A6B7C8D-QUILLON-TEST-HOST";
constexpr const char *kSystemBUID = "QUILLON-TEST-SYSTEM-BUID";

Server *gServer = nullptr;

void onNotification(const AMDeviceNotificationCallbackInfo *info, void *)
{
    if (info->message == kAMDeviceAttached)
        gServer->deviceAttached(info->device);
    else if (info->message == kAMDeviceDetached)
        gServer->deviceDetached(info->device);
}

// The lockdown error name for a simulated device's answer.
const char *lockdownError(AMDError error)
{
    switch (uint32_t(error)) {
    case 0xe8000025: return "InvalidHostID";
    case 0xe800001a: return "PasswordProtected";
    case 0xe8000096: return "PasswordProtected";
    case 0xe8000095: return "UserDeniedPairing";
    case 0xe8000022: return "InvalidService";
    case 0xe800003b: return "SessionInactive";
    case 0xe8000013: return "HostSoftwareTooOld";
    default: return "UnknownError";
    }
}

std::string makePublicKeyPem()
{
    std::string pem;
    EVP_PKEY *key = EVP_RSA_gen(2048);
    BIO *bio = BIO_new(BIO_s_mem());
    // A device gives its key as a PKCS#1 "RSA PUBLIC KEY".
    OSSL_ENCODER_CTX *encoder = key ? OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr) : nullptr;
    const bool encoded = encoder && bio && OSSL_ENCODER_to_bio(encoder, bio);
    OSSL_ENCODER_CTX_free(encoder);
    if (encoded) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, size_t(size));
    }
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

plist_t reply(const std::string &request)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Request", plist_new_string(request.c_str()));
    return dict;
}

plist_t errorReply(const std::string &request, const char *error)
{
    plist_t dict = reply(request);
    plist_dict_set_item(dict, "Error", plist_new_string(error));
    return dict;
}

// A phone's whole set of values always names what it is: the tools copy these into a backup's
// Info.plist without looking (Debian's idevicebackup2 aborts on a libplist assertion when one
// is missing). A description that leaves one out still answers it in the whole set, with a
// stand-in; asked for one by one, the server answers what the description gives, so the
// program reads a description through both backends alike.
void addValuesEveryPhoneSends(plist_t values)
{
    if (!values || plist_get_node_type(values) != PLIST_DICT)
        return;
    const std::pair<const char *, const char *> standIns[] = {
        {"DeviceName", "Test Phone"}, {"DeviceClass", "iPhone"},    {"ProductType", "iPhone10,1"},
        {"ProductVersion", "15.0"},   {"BuildVersion", "19A346"},   {"SerialNumber", "TESTSERIAL01"},
    };
    for (const auto &[key, value] : standIns)
        if (!plist_dict_get_item(values, key))
            plist_dict_set_item(values, key, plist_new_string(value));
}

plist_t fileData(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &node);
    return node;
}

// The serial a phone gives on USB, which usbmuxd passes on as it is: a current phone's
// identifier ("00008020-001A2B3C4D5E6F70") without its dash. libusbmuxd puts the dash back
// into every 24-character serial, so any other identifier goes out as it is.
std::string usbSerial(const std::string &udid)
{
    if (udid.size() == 25 && udid[8] == '-')
        return udid.substr(0, 8) + udid.substr(9);
    return udid;
}

} // namespace

Server::Server(std::string devicesRoot)
    : mRoot(std::move(devicesRoot))
    , mPublicKeyPem(makePublicKeyPem())
{
}

WireFaults Server::wireFaults() const
{
    WireFaults faults;
    plist_t dict = fileData(mRoot + "/.wire.plist");
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
        plist_free(dict);
        return faults;
    }
    auto flag = [dict](const char *key) {
        plist_t node = plist_dict_get_item(dict, key);
        uint8_t value = 0;
        if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
            plist_get_bool_val(node, &value);
        return value != 0;
    };
    faults.afcGarbage = flag("AFCGarbage");
    faults.lockdownGarbage = flag("LockdownGarbage");
    faults.stallLockdown = flag("StallLockdown");
    faults.stallFiles = flag("StallFiles");
    faults.stallMidRead = flag("StallMidRead");
    faults.afcBadStatus = uintItem(dict, "AFCBadStatus", 0);
    faults.wrongTypes = flag("WrongTypes");
    faults.backupHugeName = flag("BackupHugeName");
    faults.backupHugeBlock = flag("BackupHugeBlock");
    faults.backupVanishMidFile = flag("BackupVanishMidFile");
    faults.backupEscapePaths = flag("BackupEscapePaths");
    faults.backupWrongTypes = flag("BackupWrongTypes");
    faults.dropAfterReadBytes = int64_t(uintItem(dict, "DropAfterReadBytes", uint64_t(-1)));
    faults.lockdownIdleMs = int64_t(uintItem(dict, "LockdownIdleMilliseconds", uint64_t(faults.lockdownIdleMs)));
    if (plist_t names = plist_dict_get_item(dict, "LockdownHangUpAfter"); names && plist_get_node_type(names) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(names); ++i) {
            plist_t node = plist_array_get_item(names, i);
            char *name = nullptr;
            if (plist_get_node_type(node) == PLIST_STRING)
                plist_get_string_val(node, &name);
            if (name && *name)
                faults.lockdownHangUpAfter.emplace_back(name);
            free(name);
        }
    }
    if (plist_t names = plist_dict_get_item(dict, "ExtraListingNames"); names && plist_get_node_type(names) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(names); ++i) {
            plist_t item = plist_array_get_item(names, i);
            if (plist_get_node_type(item) != PLIST_DATA)
                continue;
            char *bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(item, &bytes, &length);
            faults.extraListingNames.emplace_back(bytes, size_t(length));
            free(bytes);
        }
    }
    plist_free(dict);
    return faults;
}

void Server::noteEvent(const std::string &line)
{
    std::lock_guard lock(mEventsMutex);
    std::ofstream out(mRoot + "/.wire-events", std::ios::app);
    out << line << '\n';
}

bool Server::awaitLockdownRequest(int fd, std::chrono::steady_clock::time_point quietSince)
{
    using namespace std::chrono;
    for (;;) {
        const int64_t limit = wireFaults().lockdownIdleMs;
        const int64_t quiet = duration_cast<milliseconds>(steady_clock::now() - quietSince).count();
        if (quiet >= limit)
            return false;
        // In slices, so that a limit shortened meanwhile applies to this wait too.
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<int64_t>(limit - quiet, 100)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            // A request that comes after the limit finds the connection closed, however late
            // this thread saw the limit pass.
            return duration_cast<milliseconds>(steady_clock::now() - quietSince).count() < wireFaults().lockdownIdleMs;
        }
    }
}

plist_t Server::deviceProperties(uint32_t id, const Device &device) const
{
    plist_t properties = plist_new_dict();
    plist_dict_set_item(properties, "ConnectionType", plist_new_string(device.wifi ? "Network" : "USB"));
    if (device.wifi) {
        // A BSD sockaddr_in, as usbmuxd gives it: length, family, port, address.
        uint8_t address[16] = {16, 2};
        const uint32_t raw = htonl(device.address);
        std::memcpy(address + 4, &raw, 4);
        plist_dict_set_item(properties, "NetworkAddress", plist_new_data(reinterpret_cast<const char *>(address), sizeof address));
    }
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(id));
    plist_dict_set_item(properties, "LocationID", plist_new_uint(id));
    plist_dict_set_item(properties, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(usbSerial(device.udid).c_str()));
    plist_t attached = plist_new_dict();
    plist_dict_set_item(attached, "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(attached, "DeviceID", plist_new_uint(id));
    plist_dict_set_item(attached, "Properties", properties);
    return attached;
}

void Server::broadcast(plist_t message)
{
    for (int fd : mListeners)
        writeMuxMessage(fd, 0, message);
}

void Server::deviceAttached(AMDeviceRef ref)
{
    Device device;
    device.ref = ref;
    char *udid = AMDeviceCopyDeviceIdentifier(ref);
    device.udid = udid ? udid : "";
    free(udid);
    device.wifi = AMDeviceGetInterfaceType(ref) == kAMDInterfaceWiFi;
    std::lock_guard lock(mMutex);
    const uint32_t id = mNextId++;
    if (device.wifi) {
        // 127.<this server>.<device>: servers of parallel tests never share an address.
        device.address = (127u << 24) | ((uint32_t(::getpid()) & 0xffff) << 8) | (id & 0xff);
        device.lockdownListener = listenAt(device.address, kLockdownPort, 0, [this, id, ref](int fd) {
            serveConnection(id, fd, [&] { serveLockdown(fd, id, ref); });
            close(fd);
        });
    }
    mAttached[id] = device;
    plist_t message = deviceProperties(id, device);
    broadcast(message);
    plist_free(message);
}

void Server::deviceDetached(AMDeviceRef ref)
{
    std::lock_guard lock(mMutex);
    for (auto it = mAttached.begin(); it != mAttached.end(); ++it) {
        if (it->second.ref != ref)
            continue;
        if (it->second.lockdownListener >= 0)
            ::shutdown(it->second.lockdownListener, SHUT_RDWR);
        // Each connection's thread takes its descriptor out of the table before it closes it,
        // so every one shut down here is still that connection's.
        if (auto open = mConnections.find(it->first); open != mConnections.end())
            for (int fd : open->second)
                ::shutdown(fd, SHUT_RDWR);
        plist_t message = plist_new_dict();
        plist_dict_set_item(message, "MessageType", plist_new_string("Detached"));
        plist_dict_set_item(message, "DeviceID", plist_new_uint(it->first));
        broadcast(message);
        plist_free(message);
        mAttached.erase(it);
        return;
    }
}

plist_t Server::pairRecord(const std::string &udid)
{
    {
        std::lock_guard lock(mMutex);
        auto saved = mSavedRecords.find(udid);
        if (saved != mSavedRecords.end())
            return plist_new_data(saved->second.data(), saved->second.size());
    }
    AMDeviceRef ref = nullptr;
    {
        std::lock_guard lock(mMutex);
        for (const auto &[id, device] : mAttached)
            if (device.udid == udid)
                ref = device.ref;
    }
    if (!ref || !AMDeviceIsPaired(ref))
        return nullptr;
    // A device paired before this server started: a record as usbmuxd would keep it.
    plist_t record = plist_new_dict();
    plist_dict_set_item(record, "HostID", plist_new_string(kHostId));
    plist_dict_set_item(record, "SystemBUID", plist_new_string(kSystemBUID));
    for (const char *key : {"DeviceCertificate", "HostCertificate", "HostPrivateKey", "RootCertificate", "RootPrivateKey"})
        plist_dict_set_item(record, key, plist_new_data("test", 4));
    plist_dict_set_item(record, "WiFiMACAddress", plist_new_string("00:00:00:00:00:00"));
    plist_dict_set_item(record, "EscrowBag", plist_new_data("escrow", 6));
    char *xml = nullptr;
    uint32_t size = 0;
    plist_to_xml(record, &xml, &size);
    plist_free(record);
    plist_t data = plist_new_data(xml, size);
    free(xml);
    return data;
}

void Server::serveClient(int fd)
{
    for (;;) {
        MuxMessage message;
        if (!readMuxMessage(fd, message)) {
            plist_free(message.body);
            break;
        }
        const std::string type = stringItem(message.body, "MessageType");
        if (type == "Listen") {
            {
                std::lock_guard lock(mMutex);
                writeMuxResult(fd, message.tag, 0);
                for (const auto &[id, device] : mAttached) {
                    plist_t attached = deviceProperties(id, device);
                    writeMuxMessage(fd, 0, attached);
                    plist_free(attached);
                }
                mListeners.insert(fd);
            }
            plist_free(message.body);
            // A listener only hears from now on; wait for it to hang up.
            char byte;
            while (recv(fd, &byte, 1, 0) > 0) {
            }
            std::lock_guard again(mMutex);
            mListeners.erase(fd);
            break;
        }
        if (type == "ListDevices") {
            plist_t list = plist_new_array();
            {
                std::lock_guard lock(mMutex);
                for (const auto &[id, device] : mAttached)
                    plist_array_append_item(list, deviceProperties(id, device));
            }
            plist_t body = plist_new_dict();
            plist_dict_set_item(body, "DeviceList", list);
            writeMuxMessage(fd, message.tag, body);
            plist_free(body);
        } else if (type == "Connect") {
            const uint32_t id = uint32_t(uintItem(message.body, "DeviceID"));
            const uint16_t port = ntohs(uint16_t(uintItem(message.body, "PortNumber")));
            AMDeviceRef ref = nullptr;
            PendingService service;
            bool known = false;
            {
                std::lock_guard lock(mMutex);
                auto device = mAttached.find(id);
                if (device != mAttached.end())
                    ref = device->second.ref;
                auto pending = mPending.find({id, port});
                if (pending != mPending.end()) {
                    service = pending->second;
                    mPending.erase(pending);
                    known = true;
                }
            }
            plist_free(message.body);
            if (!ref) {
                writeMuxResult(fd, message.tag, 2);
                continue;
            }
            if (port != kLockdownPort && !known) {
                writeMuxResult(fd, message.tag, 3);
                continue;
            }
            // A started service holds the device, and the session its starter opened, from
            // the moment its client hears it is connected: the client may let its lockdown
            // client go at once (the app installer does), and that one's goodbye must not end
            // the session before the service's own thread has counted itself.
            const bool heldForService = port != kLockdownPort;
            if (heldForService)
                holdDevice(ref);
            writeMuxResult(fd, message.tag, 0);
            serveConnection(id, fd, [&] {
                if (port == kLockdownPort)
                    serveLockdown(fd, id, ref);
                else
                    serveService(fd, ref, service);
            });
            if (heldForService)
                releaseDevice(ref);
            break; // the socket belonged to the device connection
        } else if (type == "ReadPairRecord") {
            plist_t data = pairRecord(stringItem(message.body, "PairRecordID"));
            if (!data) {
                writeMuxResult(fd, message.tag, 2);
            } else {
                plist_t body = plist_new_dict();
                plist_dict_set_item(body, "PairRecordData", data);
                writeMuxMessage(fd, message.tag, body);
                plist_free(body);
            }
        } else if (type == "SavePairRecord") {
            plist_t data = plist_dict_get_item(message.body, "PairRecordData");
            if (data && plist_get_node_type(data) == PLIST_DATA) {
                char *bytes = nullptr;
                uint64_t length = 0;
                plist_get_data_val(data, &bytes, &length);
                std::lock_guard lock(mMutex);
                mSavedRecords[stringItem(message.body, "PairRecordID")] = std::vector<char>(bytes, bytes + length);
                free(bytes);
            }
            writeMuxResult(fd, message.tag, 0);
        } else if (type == "DeletePairRecord") {
            std::lock_guard lock(mMutex);
            mSavedRecords.erase(stringItem(message.body, "PairRecordID"));
            writeMuxResult(fd, message.tag, 0);
        } else if (type == "ReadBUID") {
            plist_t body = plist_new_dict();
            plist_dict_set_item(body, "BUID", plist_new_string(kSystemBUID));
            writeMuxMessage(fd, message.tag, body);
            plist_free(body);
        } else {
            writeMuxResult(fd, message.tag, 1);
        }
        plist_free(message.body);
    }
    close(fd);
}

bool Server::serveConnection(uint32_t id, int fd, const std::function<void()> &serve)
{
    {
        std::lock_guard lock(mMutex);
        if (!mAttached.count(id))
            return false;
        mConnections[id].insert(fd);
    }
    serve();
    std::lock_guard lock(mMutex);
    auto open = mConnections.find(id);
    if (open != mConnections.end()) {
        open->second.erase(fd);
        if (open->second.empty())
            mConnections.erase(open);
    }
    return true;
}

void Server::holdDevice(AMDeviceRef ref)
{
    std::lock_guard lock(mClientsMutex);
    ++mClients[ref];
    AMDeviceConnect(ref);
}

void Server::releaseDevice(AMDeviceRef ref)
{
    std::lock_guard lock(mClientsMutex);
    auto clients = mClients.find(ref);
    if (clients == mClients.end() || --clients->second > 0)
        return;
    mClients.erase(clients);
    AMDeviceDisconnect(ref);
}

void Server::stopSessionOfOnlyClient(AMDeviceRef ref)
{
    std::lock_guard lock(mClientsMutex);
    auto clients = mClients.find(ref);
    if (clients != mClients.end() && clients->second == 1)
        AMDeviceStopSession(ref);
}

void Server::serveLockdown(int fd, uint32_t deviceId, AMDeviceRef ref)
{
    holdDevice(ref);
    {
        std::lock_guard lock(mMutex);
        ++mOpenLockdowns[deviceId];
    }
    auto quietSince = std::chrono::steady_clock::now();
    std::string hungUp;
    for (;;) {
        if (!awaitLockdownRequest(fd, quietSince)) {
            hungUp = "idle";
            break;
        }
        plist_t request = nullptr;
        if (!readPlistMessage(fd, &request))
            break;
        const WireFaults faults = wireFaults();
        if (faults.stallLockdown) {
            plist_free(request);
            continue;
        }
        if (faults.lockdownGarbage) {
            plist_free(request);
            const char junk[] = "\x7f\xff\xff\xf0not a property list";
            writeAll(fd, junk, sizeof junk - 1);
            break; // and hangs up, as a confused device would
        }
        const std::string name = stringItem(request, "Request");
        plist_t answer = nullptr;
        if (name == "QueryType") {
            answer = reply(name);
            plist_dict_set_item(answer, "Type", plist_new_string("com.apple.mobile.lockdown"));
        } else if (name == "GetValue") {
            const std::string domain = stringItem(request, "Domain");
            const std::string key = stringItem(request, "Key");
            plist_t value = nullptr;
            if (domain.empty() && key == "DevicePublicKey")
                value = plist_new_data(mPublicKeyPem.data(), mPublicKeyPem.size());
            else
                value = AMDeviceCopyValue(ref, domain.empty() ? nullptr : domain.c_str(), key.empty() ? nullptr : key.c_str());
            if (domain.empty() && key.empty())
                addValuesEveryPhoneSends(value);
            if (value && faults.wrongTypes) {
                plist_free(value);
                value = plist_new_array();
            }
            if (value) {
                answer = reply(name);
                if (!key.empty())
                    plist_dict_set_item(answer, "Key", plist_new_string(key.c_str()));
                plist_dict_set_item(answer, "Value", value);
            } else {
                answer = errorReply(name, "MissingValue");
            }
        } else if (name == "Pair") {
            const AMDError error = AMDevicePair(ref);
            answer = error ? errorReply(name, lockdownError(error)) : reply(name);
        } else if (name == "ValidatePair") {
            answer = AMDeviceIsPaired(ref) ? reply(name) : errorReply(name, "InvalidHostID");
        } else if (name == "StartSession") {
            const AMDError error = AMDeviceStartSession(ref);
            if (error) {
                answer = errorReply(name, lockdownError(error));
            } else {
                answer = reply(name);
                plist_dict_set_item(answer, "SessionID", plist_new_string("QUILLON-TEST-SESSION"));
                plist_dict_set_item(answer, "EnableSessionSSL", plist_new_bool(0));
            }
        } else if (name == "StopSession") {
            stopSessionOfOnlyClient(ref);
            answer = reply(name);
        } else if (name == "StartService") {
            const std::string service = stringItem(request, "Service");
            PendingService pending;
            pending.name = service;
            AMDError error = kAMDSuccess;
            if (service == "com.apple.mobile.notification_proxy" || service == "com.apple.mobile.diagnostics_relay") {
                // Served here, for every device.
            } else if (service == "com.apple.mobile.house_arrest" || service == "com.apple.mobile.installation_proxy") {
                // Served here; ask the device for its media area once to learn whether it is locked.
                AMDServiceConnectionRef probe = nullptr;
                error = AMDeviceStartService(ref, kAMDFileService, &probe);
                if (probe)
                    AMDServiceConnectionInvalidate(probe);
                if (error != kAMDDeviceLockedError && error != kAMDSessionInactiveError && error != kAMDNotConnectedError)
                    error = kAMDSuccess;
            } else if (service == "com.apple.mobilebackup2" || service == "com.apple.mobilebackup") {
                error = startBackupService(ref, pending);
            } else {
                error = AMDeviceStartService(ref, service.c_str(), &pending.sim);
            }
            if (error == kAMDNotConnectedError) {
                plist_free(request);
                break;
            }
            if (error) {
                answer = errorReply(name, lockdownError(error));
            } else {
                uint16_t port;
                uint32_t wifiAddress = 0;
                {
                    std::lock_guard lock(mMutex);
                    port = mNextPort++;
                    if (mNextPort == 0)
                        mNextPort = 49152;
                    mPending[{deviceId, port}] = pending;
                    if (auto device = mAttached.find(deviceId); device != mAttached.end() && device->second.wifi)
                        wifiAddress = device->second.address;
                }
                if (wifiAddress) {
                    // A network client connects to the service's port at the device's address.
                    listenAt(wifiAddress, port, 1, [this, deviceId, port, ref](int fd) {
                        PendingService service;
                        {
                            std::lock_guard lock(mMutex);
                            auto found = mPending.find({deviceId, port});
                            if (found == mPending.end()) {
                                close(fd);
                                return;
                            }
                            service = found->second;
                            mPending.erase(found);
                        }
                        serveService(fd, ref, service);
                    });
                }
                answer = reply(name);
                plist_dict_set_item(answer, "Service", plist_new_string(service.c_str()));
                plist_dict_set_item(answer, "Port", plist_new_uint(port));
                plist_dict_set_item(answer, "EnableServiceSSL", plist_new_bool(0));
            }
        } else if (name == "Goodbye") {
            answer = reply(name);
            writePlistMessage(fd, answer);
            plist_free(answer);
            plist_free(request);
            break;
        } else {
            answer = errorReply(name, "UnknownRequest");
        }
        const std::string detail = name == "GetValue" ? stringItem(request, "Domain") : stringItem(request, "Service");
        plist_free(request);
        const bool sent = writePlistMessage(fd, answer);
        plist_free(answer);
        if (!sent)
            break;
        quietSince = std::chrono::steady_clock::now();
        const auto &after = faults.lockdownHangUpAfter;
        if (std::find(after.begin(), after.end(), name) != after.end()
            || (!detail.empty() && std::find(after.begin(), after.end(), name + " " + detail) != after.end())) {
            hungUp = "after " + (detail.empty() ? name : name + " " + detail);
            break;
        }
    }
    int stillOpen = 0;
    {
        std::lock_guard lock(mMutex);
        stillOpen = --mOpenLockdowns[deviceId];
        if (stillOpen == 0)
            mOpenLockdowns.erase(deviceId);
    }
    if (!hungUp.empty()) {
        char *udid = AMDeviceCopyDeviceIdentifier(ref);
        noteEvent("lockdown of " + std::string(udid ? udid : "") + " hung up " + hungUp + "; " + std::to_string(stillOpen)
                  + " still open");
        free(udid);
    }
    releaseDevice(ref);
}

int Server::listenAt(uint32_t address, uint16_t port, int count, std::function<void(int)> serve)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(address);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(listener, 16) != 0) {
        std::perror("listen on a device address");
        if (listener >= 0)
            close(listener);
        return -1;
    }
    std::thread([listener, count, serve = std::move(serve)] {
        // A service's port waits a while for its one client; the lockdown port until the device goes.
        for (int served = 0; count == 0 || served < count; ++served) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, count == 0 ? -1 : kWaitMs) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                break;
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                break;
            std::thread(serve, client).detach();
        }
        close(listener);
    }).detach();
    return listener;
}

int Server::run(const std::string &socketPath)
{
    gServer = this;
    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "socket path too long\n");
        return 2;
    }
    std::strcpy(address.sun_path, socketPath.c_str());
    unlink(socketPath.c_str());
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listenFd, 64) != 0) {
        std::perror("bind");
        return 2;
    }
    AMDeviceNotificationRef subscription = nullptr;
    AMDeviceNotificationSubscribe(onNotification, 0, 0, nullptr, &subscription);
    std::fprintf(stdout, "listening\n");
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {AMDRunLoopSourceGetDescriptor(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN)
            AMDRunLoopSourcePerform();
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                std::thread([this, client] { serveClient(client); }).detach();
        }
    }
}

} // namespace testdevice

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--socket") != 0 || !std::getenv("QUILLON_SIM_DEVICES")) {
        std::fprintf(stderr, "usage: QUILLON_SIM_DEVICES=<folder> %s --socket <path>\n", argv[0]);
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM); // a test program that dies takes its server along
    testdevice::Server server(std::getenv("QUILLON_SIM_DEVICES"));
    return server.run(argv[1] == nullptr ? "" : argv[2]);
}
