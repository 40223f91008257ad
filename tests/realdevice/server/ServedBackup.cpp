// The test device server's backup services: the device link over the wire, with the current
// protocol (mobilebackup2) and the older one (mobilebackup), in front of the simulated
// device's own side of them (the library's device link in this process).
//
// The simulated device writes a backup into a folder of its own here; the server then does
// what a phone does over the device link: it asks the host which files its backup folder
// already holds (listings), makes the simulated device skip those, and uploads what the
// simulated device wrote, file by file as it goes, the manifests last. The backup protocol's
// own messages (Hello, Backup, Response, the older protocol's requests and streamed files) are
// relayed both ways unchanged. The BackupX wire faults make it misbehave on purpose.
//
// One thread serves one connection: it takes turns reading the host and pumping the
// simulated device's events, whose callbacks (below) run on it and write to the host.

#include "TestDeviceServer.h"

#include "Wire.h"

#include "DeviceRegistry.h"
#include "SimDevice.h"

#include <sqlite3.h>

#include <endian.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace testdevice {

namespace {

constexpr uint8_t kCodeSuccess = 0x00;
constexpr uint8_t kCodeFileData = 0x0c;
constexpr size_t kBlock = 64 * 1024;

plist_t arrayOf(std::initializer_list<plist_t> items)
{
    plist_t array = plist_new_array();
    for (plist_t item : items)
        plist_array_append_item(array, item);
    return array;
}

plist_t response(uint64_t code, const std::string &description)
{
    plist_t message = plist_new_dict();
    plist_dict_set_item(message, "MessageName", plist_new_string("Response"));
    plist_dict_set_item(message, "ErrorCode", plist_new_uint(code));
    if (!description.empty())
        plist_dict_set_item(message, "ErrorDescription", plist_new_string(description.c_str()));
    return message;
}

struct Relay
{
    Server *server = nullptr;
    int fd = -1;
    DLConnectionRef link = nullptr;
    bool older = false;
    AMDeviceRef device = nullptr;
    std::string udid;
    std::string target;
    bool restartWhenDone = false; // a restore asked the device to restart once the host has gone
    fs::path staging;
    std::set<std::string> placeholders; // files the host already holds (relative to the folder)
    std::set<std::string> uploaded;
    std::set<std::string> createdFolders; // the "xx" folders the host was asked to make
    bool backupRunning = false;
    bool closed = false;
    bool silent = false; // after a fault that leaves the stream broken: the device says nothing more
    std::string restoreFile; // the older protocol's restore: pieces gathered so far
    std::ofstream restoreOut;

    bool send(plist_t message)
    {
        const bool ok = !closed && writePlistMessage(fd, message);
        plist_free(message);
        if (!ok)
            closed = true;
        return ok;
    }

    void hangUp()
    {
        ::shutdown(fd, SHUT_RDWR);
        closed = true;
    }

    bool writeBe32(uint32_t value)
    {
        const uint32_t raw = htobe32(value);
        if (closed || !writeAll(fd, &raw, 4))
            closed = true;
        return !closed;
    }

    bool writeBytes(const void *data, size_t length)
    {
        if (closed || (length && !writeAll(fd, data, length)))
            closed = true;
        return !closed;
    }

    bool writeBlock(uint8_t code, const void *data, size_t length)
    {
        return writeBe32(uint32_t(length + 1)) && writeBytes(&code, 1) && writeBytes(data, length);
    }

    bool readBe32(uint32_t &value)
    {
        uint32_t raw = 0;
        if (closed || !readExact(fd, &raw, 4)) {
            closed = true;
            return false;
        }
        value = be32toh(raw);
        return true;
    }

    // One message from the host.
    plist_t receive()
    {
        plist_t message = nullptr;
        if (closed || !readPlistMessage(fd, &message)) {
            plist_free(message);
            closed = true;
            return nullptr;
        }
        return message;
    }

    // Reads the host's messages until its status response, which it returns (null when the
    // connection ended). Backup messages that come meanwhile go to the device.
    plist_t awaitStatus();
    void fromHost(plist_t message);
    void prepareBackup(plist_t request);
    // Reads the host's files after a download request; those named in `keep` are written
    // where it says, the rest read and dropped.
    bool receiveDownload(const std::map<std::string, fs::path> &keep);
    bool download(const std::vector<std::string> &names, const std::map<std::string, fs::path> &keep, double progress);
    plist_t restore(plist_t request);
    plist_t listing(const std::string &path);
    void upload(bool all, double progress);
    void misbehave(const WireFaults &faults);
    bool uploadFile(const std::string &deviceName, const std::string &hostName, const std::string &contents);

    // The simulated device's events.
    void fromDevice(plist_t message);
    void fileData(plist_t data, plist_t info);
    void progress(double value) { upload(false, value); }
};

thread_local Relay *tRelay = nullptr;

int onLost(DLConnectionRef, void *, void *, void *, void *)
{
    if (tRelay)
        tRelay->hangUp(); // the device vanished: so does its connection
    return 0;
}

int onMessage(DLConnectionRef, void *message, void *, void *, void *)
{
    if (tRelay)
        tRelay->fromDevice(static_cast<plist_t>(message));
    return 0;
}

int onFileData(DLConnectionRef, void *data, void *info, void *, void *)
{
    if (tRelay)
        tRelay->fileData(static_cast<plist_t>(data), static_cast<plist_t>(info));
    return 0;
}

int onProgressOrCancel(DLConnectionRef, void *value, void *, void *, void *)
{
    // The current protocol's progress; the older protocol's cancel query, answered "go on".
    if (tRelay && !tRelay->older && value)
        tRelay->progress(*static_cast<const double *>(value));
    return 0;
}

const DLCallbackTable &relayCallbacks()
{
    static const DLCallbackTable table = [] {
        DLCallbackTable t{};
        t.callbacks[5] = onLost;
        t.callbacks[6] = onMessage;
        t.callbacks[9] = onFileData;
        t.callbacks[10] = onProgressOrCancel;
        return t;
    }();
    return table;
}

std::string nameOf(plist_t array)
{
    if (!array || plist_get_node_type(array) != PLIST_ARRAY || plist_array_get_size(array) == 0)
        return {};
    plist_t first = plist_array_get_item(array, 0);
    if (plist_get_node_type(first) != PLIST_STRING)
        return {};
    char *text = nullptr;
    plist_get_string_val(first, &text);
    std::string name = text ? text : "";
    free(text);
    return name;
}

plist_t item(plist_t array, uint32_t index)
{
    return array && plist_get_node_type(array) == PLIST_ARRAY && plist_array_get_size(array) > index
               ? plist_array_get_item(array, index)
               : nullptr;
}

plist_t Relay::awaitStatus()
{
    while (!closed) {
        plist_t message = receive();
        if (!message)
            return nullptr;
        if (nameOf(message) == "DLMessageStatusResponse")
            return message;
        fromHost(message);
        plist_free(message);
    }
    return nullptr;
}

void Relay::fromHost(plist_t message)
{
    const std::string name = nameOf(message);
    plist_t body = item(message, 1);
    if (name == "DLMessageProcessMessage" && body && plist_get_node_type(body) == PLIST_DICT) {
        if (!older && stringItem(body, "MessageName") == "Restore") {
            // The simulated device knows no restore of this protocol: it is done here.
            if (plist_t answer = restore(body))
                send(arrayOf({plist_new_string("DLMessageProcessMessage"), answer}));
            return;
        }
        if (!older && stringItem(body, "MessageName") == "Backup")
            prepareBackup(body);
        if (!closed)
            DLProcessMessage(link, body, nullptr);
    } else if (name == "DLSendFile" && older) {
        // The restore's file, in pieces; the last one has DLFileStatusKey 2.
        plist_t data = item(message, 1);
        plist_t info = item(message, 2);
        if (!data || plist_get_node_type(data) != PLIST_DATA || !info)
            return;
        if (restoreFile.empty()) {
            restoreFile = (fs::temp_directory_path() / ("quillon-test-restore-" + std::to_string(::getpid()) + "-"
                                                          + std::to_string(reinterpret_cast<uintptr_t>(this))))
                              .string();
            restoreOut.open(restoreFile, std::ios::binary | std::ios::trunc);
        }
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(data, &length);
        restoreOut.write(bytes, std::streamsize(length));
        if (uintItem(info, "DLFileStatusKey") == 2) {
            restoreOut.close();
            DLSendFile(link, restoreFile.c_str(), info, nullptr);
            ::unlink(restoreFile.c_str());
            restoreFile.clear();
        }
    } else if (name == "DLMessageDisconnect") {
        closed = true;
    }
}

bool Relay::receiveDownload(const std::map<std::string, fs::path> &keep)
{
    std::vector<char> buffer(kBlock);
    for (;;) {
        uint32_t length = 0;
        if (!readBe32(length))
            return false;
        if (length == 0)
            return true;
        if (length > 4096 || !readExact(fd, buffer.data(), length))
            return false;
        // Only a file that was asked for is kept, at the place chosen for it.
        const auto wanted = keep.find(std::string(buffer.data(), length));
        std::ofstream out;
        if (wanted != keep.end()) {
            std::error_code ec;
            fs::create_directories(wanted->second.parent_path(), ec);
            out.open(wanted->second, std::ios::binary | std::ios::trunc);
        }
        for (;;) {
            uint8_t code = 0;
            if (!readBe32(length) || length == 0 || !readExact(fd, &code, 1))
                return false;
            for (uint64_t rest = length - 1; rest > 0;) {
                const size_t piece = size_t(std::min<uint64_t>(rest, buffer.size()));
                if (!readExact(fd, buffer.data(), piece))
                    return false;
                if (code == kCodeFileData && out.is_open())
                    out.write(buffer.data(), std::streamsize(piece));
                rest -= piece;
            }
            if (code != kCodeFileData)
                break;
        }
    }
}

bool Relay::download(const std::vector<std::string> &names, const std::map<std::string, fs::path> &keep, double progress)
{
    plist_t wanted = plist_new_array();
    for (const std::string &name : names)
        plist_array_append_item(wanted, plist_new_string(name.c_str()));
    send(arrayOf({plist_new_string("DLMessageDownloadFiles"), wanted, plist_new_dict(), plist_new_real(progress)}));
    if (!receiveDownload(keep)) {
        closed = true;
        return false;
    }
    plist_free(awaitStatus());
    return !closed;
}

namespace {

bool safeName(const std::string &name)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
        return false;
    for (const auto &part : fs::path(name))
        if (part == "." || part == "..")
            return false;
    return true;
}

struct ManifestRow
{
    std::string fileID, domain, relativePath;
    long long flags = 0;
};

std::vector<ManifestRow> manifestRows(const fs::path &database)
{
    std::vector<ManifestRow> rows;
    sqlite3 *db = nullptr;
    sqlite3_stmt *select = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT fileID, domain, relativePath, flags FROM Files", -1, &select, nullptr) == SQLITE_OK) {
        auto text = [select](int column) {
            const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(select, column));
            return std::string(value ? value : "");
        };
        while (sqlite3_step(select) == SQLITE_ROW)
            rows.push_back({text(0), text(1), text(2), sqlite3_column_int64(select, 3)});
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
}

} // namespace

// What a phone does for the current protocol's restore: it takes the manifest from the host's
// backup, then every file it names, and puts each back in its place on the device (the
// simulated device's personal/<domain>/<path>). An encrypted backup is refused: the test
// device keeps no keys to open it with.
plist_t Relay::restore(plist_t request)
{
    std::string source = stringItem(request, "SourceIdentifier");
    if (source.empty())
        source = stringItem(request, "TargetIdentifier");
    if (source.empty())
        source = udid;
    std::string pattern = (fs::temp_directory_path() / "quillon-test-restore-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return response(102, "No room for the restore");
    const fs::path work = pattern;
    struct Cleanup
    {
        fs::path path;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{work};
    if (!download({source + "/Manifest.plist", source + "/Manifest.db"},
                  {{source + "/Manifest.plist", work / "Manifest.plist"}, {source + "/Manifest.db", work / "Manifest.db"}}, 0))
        return nullptr;
    plist_t manifest = nullptr;
    {
        std::ifstream in(work / "Manifest.plist", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        plist_from_memory(bytes.data(), uint32_t(bytes.size()), &manifest);
    }
    plist_t encrypted = manifest ? plist_dict_get_item(manifest, "IsEncrypted") : nullptr;
    uint8_t isEncrypted = 0;
    if (encrypted && plist_get_node_type(encrypted) == PLIST_BOOLEAN)
        plist_get_bool_val(encrypted, &isEncrypted);
    plist_free(manifest);
    if (isEncrypted)
        return response(207, "The test device cannot restore an encrypted backup");
    const std::vector<ManifestRow> rows = manifestRows(work / "Manifest.db");
    if (rows.empty())
        return response(205, "The backup's manifest lists no files");
    std::vector<std::string> names;
    std::map<std::string, fs::path> keep;
    for (const ManifestRow &row : rows) {
        if (row.flags != 1 || row.fileID.size() < 2 || !safeName(row.fileID))
            continue;
        const std::string name = source + "/" + row.fileID.substr(0, 2) + "/" + row.fileID;
        names.push_back(name);
        keep[name] = work / "files" / row.fileID;
    }
    if (!download(names, keep, 50))
        return nullptr;
    mobiledevice::SimDevice *sim = mobiledevice::DeviceRegistry::instance().find(device);
    if (!sim)
        return nullptr;
    const fs::path personal = fs::path(sim->folder()) / "personal";
    for (const ManifestRow &row : rows) {
        // A row naming a place outside the device, or a file the host did not send, is passed over.
        if (!safeName(row.domain) || !safeName(row.relativePath) || !safeName(row.fileID))
            continue;
        const fs::path place = personal / row.domain / row.relativePath;
        std::error_code ec, missing;
        if (row.flags == 2) {
            fs::create_directories(place, ec);
        } else if (row.flags == 1 && fs::is_regular_file(work / "files" / row.fileID, missing)) {
            fs::create_directories(place.parent_path(), ec);
            fs::copy_file(work / "files" / row.fileID, place, fs::copy_options::overwrite_existing, ec);
        }
        if (ec)
            return response(102, "Could not restore " + row.domain + "/" + row.relativePath);
    }
    // A phone restarts after a restore unless the host says not to.
    plist_t options = plist_dict_get_item(request, "Options");
    plist_t reboot = options && plist_get_node_type(options) == PLIST_DICT ? plist_dict_get_item(options, "RestoreShouldReboot") : nullptr;
    uint8_t shouldReboot = 1;
    if (reboot && plist_get_node_type(reboot) == PLIST_BOOLEAN)
        plist_get_bool_val(reboot, &shouldReboot);
    restartWhenDone = shouldReboot != 0;
    return response(0, {});
}

plist_t Relay::listing(const std::string &path)
{
    if (!send(arrayOf({plist_new_string("DLContentsOfDirectory"), plist_new_string(path.c_str())})))
        return nullptr;
    plist_t status = awaitStatus();
    plist_t entries = item(status, 3);
    plist_t copy = entries && plist_get_node_type(entries) == PLIST_DICT ? plist_copy(entries) : nullptr;
    plist_free(status);
    return copy;
}

void Relay::prepareBackup(plist_t request)
{
    target = stringItem(request, "TargetIdentifier");
    if (target.empty())
        target = udid;
    // A second backup on the same connection starts afresh: the first one's folder is no
    // longer served.
    if (!staging.empty()) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        staging.clear();
    }
    // Under the rig's TMPDIR, so that the rig's own folder takes along what a killed server
    // could not remove.
    std::string pattern = (fs::temp_directory_path() / "quillon-test-backup-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        hangUp();
        return;
    }
    staging = pattern;
    // As a phone begins: the folder, then what the host kept of the last backup.
    send(arrayOf({plist_new_string("DLMessageCreateDirectory"), plist_new_string(target.c_str())}));
    plist_free(awaitStatus());
    if (!download({target + "/Status.plist"}, {}, 0))
        return;
    // The files the host holds already: the simulated device skips a file whose place is taken.
    plist_t top = listing(target);
    plist_dict_iter iter = nullptr;
    if (top)
        plist_dict_new_iter(top, &iter);
    for (;;) {
        char *name = nullptr;
        plist_t entry = nullptr;
        if (!top)
            break;
        plist_dict_next_item(top, iter, &name, &entry);
        if (!name)
            break;
        const std::string folder = name;
        free(name);
        if (folder.size() != 2 || stringItem(entry, "DLFileType") != "DLFileTypeDirectory")
            continue;
        plist_t files = listing(target + "/" + folder);
        plist_dict_iter fileIter = nullptr;
        if (files)
            plist_dict_new_iter(files, &fileIter);
        for (;;) {
            char *file = nullptr;
            plist_t fileEntry = nullptr;
            if (!files)
                break;
            plist_dict_next_item(files, fileIter, &file, &fileEntry);
            if (!file)
                break;
            const std::string relative = folder + "/" + file;
            free(file);
            if (stringItem(fileEntry, "DLFileType") != "DLFileTypeRegular" || relative.find("..") != std::string::npos)
                continue;
            std::error_code ec;
            fs::create_directories(staging / folder, ec);
            std::ofstream(staging / relative);
            placeholders.insert(relative);
        }
        free(fileIter);
        plist_free(files);
    }
    free(iter);
    plist_free(top);
    DLSetRootDirectory(link, staging.c_str());
    backupRunning = true;
}

bool Relay::uploadFile(const std::string &deviceName, const std::string &hostName, const std::string &contents)
{
    return writeBe32(uint32_t(deviceName.size())) && writeBytes(deviceName.data(), deviceName.size())
           && writeBe32(uint32_t(hostName.size())) && writeBytes(hostName.data(), hostName.size())
           && (contents.empty() || writeBlock(kCodeFileData, contents.data(), contents.size()))
           && writeBlock(kCodeSuccess, nullptr, 0);
}

void Relay::misbehave(const WireFaults &faults)
{
    if (faults.backupWrongTypes) {
        // Neither is answered by a host that refuses them... but a folder request always is.
        send(arrayOf({plist_new_string("DLMessageProcessMessage"), plist_new_string("no dictionary")}));
        send(arrayOf({plist_new_string("DLMessageCreateDirectory"), plist_new_uint(42)}));
        plist_free(awaitStatus());
        send(arrayOf({plist_new_string("DLMessageRemoveItems"), plist_new_dict(), plist_new_dict(), plist_new_string("x")}));
        plist_free(awaitStatus());
        send(arrayOf({plist_new_string("DLMessageMoveItems"), plist_new_array()}));
        plist_free(awaitStatus());
    }
    if (faults.backupEscapePaths) {
        send(arrayOf({plist_new_string("DLMessageUploadFiles"), plist_new_dict(), plist_new_real(1), plist_new_uint(0)}));
        for (const std::string &name : {std::string("../escaped-up"), target + "/../escaped-sibling",
                                        std::string("/tmp/quillon-test-escaped-absolute"),
                                        target + "/ab/../../escaped-dots", std::string("another-device/escaped-other"),
                                        target + std::string("/nul\0byte", 9)})
            uploadFile("escape", name, "escaped");
        writeBe32(0);
        plist_free(awaitStatus());
        // Nor may the device remove or move the host's folder, or reach out of it.
        send(arrayOf({plist_new_string("DLMessageRemoveItems"),
                      arrayOf({plist_new_string(target.c_str()), plist_new_string("../")}), plist_new_dict(),
                      plist_new_real(1)}));
        plist_free(awaitStatus());
        plist_t moves = plist_new_dict();
        plist_dict_set_item(moves, (target + "/Status.plist").c_str(), plist_new_string("../escaped-moved"));
        send(arrayOf({plist_new_string("DLMessageMoveItems"), moves, plist_new_dict(), plist_new_real(1)}));
        plist_free(awaitStatus());
    }
}

void Relay::upload(bool all, double progress)
{
    if (closed || silent || !backupRunning)
        return;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        // The backup writer renames and removes its work files while this walks: a file that
        // vanished in between is skipped, never thrown about on the relay's thread.
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        const std::string relative = fs::relative(it->path(), staging, entryError).string();
        if (entryError)
            continue;
        const std::string name = it->path().filename().string();
        const bool inFolder = relative.size() > 3 && relative[2] == '/';
        if (placeholders.count(relative) || uploaded.count(relative) || (!all && !inFolder)
            || name.ends_with(".sending") || name.ends_with(".plain"))
            continue;
        files.push_back(relative);
    }
    if (files.empty())
        return;
    std::sort(files.begin(), files.end());
    const WireFaults faults = server->wireFaults();
    if (uploaded.empty())
        misbehave(faults);
    if (closed)
        return;
    // A phone asks the host for each folder before it sends files into it.
    uint64_t totalBytes = 0;
    for (const std::string &relative : files) {
        std::error_code sizeError;
        const uint64_t size = fs::file_size(staging / relative, sizeError);
        totalBytes += sizeError ? 0 : size;
        const size_t slash = relative.find('/');
        if (slash == std::string::npos || !createdFolders.insert(relative.substr(0, slash)).second)
            continue;
        send(arrayOf({plist_new_string("DLMessageCreateDirectory"),
                      plist_new_string((target + "/" + relative.substr(0, slash)).c_str()), plist_new_dict(),
                      plist_new_real(progress)}));
        plist_free(awaitStatus());
        if (closed)
            return;
    }
    // As a phone sends it: the overall progress, then the size of what follows.
    send(arrayOf({plist_new_string("DLMessageUploadFiles"), plist_new_dict(), plist_new_real(progress),
                  plist_new_uint(totalBytes)}));
    if (faults.backupHugeName) {
        writeBe32(0xfffffff0u);
        silent = true;
        return;
    }
    for (const std::string &relative : files) {
        std::ifstream in(staging / relative, std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string hostName = target + "/" + relative;
        if (faults.backupVanishMidFile || faults.backupHugeBlock) {
            const std::string deviceName = "Device/" + relative;
            writeBe32(uint32_t(deviceName.size()));
            writeBytes(deviceName.data(), deviceName.size());
            writeBe32(uint32_t(hostName.size()));
            writeBytes(hostName.data(), hostName.size());
            const uint8_t code = kCodeFileData;
            writeBe32(faults.backupHugeBlock ? 0x80000000u : uint32_t(contents.size() + 1));
            writeBytes(&code, 1);
            writeBytes(contents.data(), contents.size() / 2);
            hangUp();
            return;
        }
        bool ok = writeBe32(uint32_t(relative.size() + 7)) && writeBytes(("Device/" + relative).data(), relative.size() + 7)
                  && writeBe32(uint32_t(hostName.size())) && writeBytes(hostName.data(), hostName.size());
        for (size_t offset = 0; ok && offset < contents.size(); offset += kBlock)
            ok = writeBlock(kCodeFileData, contents.data() + offset, std::min(kBlock, contents.size() - offset));
        ok = ok && writeBlock(kCodeSuccess, nullptr, 0);
        if (!ok)
            return;
        uploaded.insert(relative);
    }
    writeBe32(0);
    plist_free(awaitStatus());
}

void Relay::fromDevice(plist_t message)
{
    if (silent)
        return;
    if (!older && backupRunning && stringItem(message, "MessageName") == "Response") {
        if (uintItem(message, "ErrorCode") == 0)
            upload(true, 100);
        backupRunning = false;
    }
    send(arrayOf({plist_new_string("DLMessageProcessMessage"), plist_copy(message)}));
}

void Relay::fileData(plist_t data, plist_t info)
{
    // The older protocol's stream, as the device sends it: the data, then what it is.
    if (data)
        send(arrayOf({plist_new_string("DLSendFile"), plist_copy(data), plist_copy(info)}));
    else
        send(arrayOf({plist_new_string("DLSendFile"), plist_copy(info)}));
}

} // namespace

AMDError Server::startBackupService(AMDeviceRef device, PendingService &service)
{
    DLConnectionRef link = nullptr;
    if (DLCreateDeviceLinkConnectionForComputer(&relayCallbacks(), nullptr, &link) != kAMDSuccess)
        return kAMDUndefinedError;
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "DLInfoServiceNameKey", plist_new_string(service.name.c_str()));
    plist_dict_set_item(info, "DLInfoMobileDeviceRefKey", plist_new_uint(reinterpret_cast<uintptr_t>(device)));
    const AMDError error = DLConnect(link, info, nullptr);
    plist_free(info);
    if (error != kAMDSuccess) {
        DLDeleteDeviceLinkConnection(link);
        return error;
    }
    service.link = link;
    service.olderBackup = service.name == "com.apple.mobilebackup";
    return kAMDSuccess;
}

void Server::serveBackup(int fd, AMDeviceRef device, const PendingService &service)
{
    Relay relay;
    relay.server = this;
    relay.fd = fd;
    relay.link = service.link;
    relay.older = service.olderBackup;
    relay.device = device;
    char *udid = AMDeviceCopyDeviceIdentifier(device);
    relay.udid = udid ? udid : "";
    free(udid);
    tRelay = &relay;

    // The device link's version exchange, the device speaking first.
    relay.send(arrayOf({plist_new_string("DLMessageVersionExchange"), plist_new_uint(relay.older ? 100 : 300),
                        plist_new_uint(0)}));
    plist_t answer = relay.receive();
    const bool agreed = answer && nameOf(answer) == "DLMessageVersionExchange"
                        && plist_get_node_type(item(answer, 1)) == PLIST_STRING;
    plist_free(answer);
    if (agreed)
        relay.send(arrayOf({plist_new_string("DLMessageDeviceReady")}));

    while (agreed && !relay.closed) {
        AMDError waited = kAMDSuccess;
        while (!relay.closed && (waited = DLWaitForMessage(relay.link, 0, nullptr)) == kAMDSuccess) {
        }
        if (relay.closed || waited == kAMDNotConnectedError)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        plist_t message = relay.receive();
        if (!message)
            break;
        relay.fromHost(message);
        plist_free(message);
    }
    tRelay = nullptr;
    DLDisconnect(relay.link, "Goodbye");
    DLDeleteDeviceLinkConnection(relay.link);
    if (!relay.staging.empty()) {
        std::error_code ec;
        fs::remove_all(relay.staging, ec);
    }
    if (!relay.restoreFile.empty())
        ::unlink(relay.restoreFile.c_str());
    if (relay.restartWhenDone)
        if (mobiledevice::SimDevice *sim = mobiledevice::DeviceRegistry::instance().find(device))
            mobiledevice::DeviceRegistry::instance().restart(sim, sim->restartSeconds());
}

} // namespace testdevice
