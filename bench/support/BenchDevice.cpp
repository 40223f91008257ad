#include "BenchDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace BenchDevice {

std::filesystem::path scratchFolder(const char *name)
{
    const char *base = std::getenv("QUILLON_BENCH_DIR");
    const std::filesystem::path root = std::filesystem::path(base ? base : QUILLON_BINARY_DIR) / name;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return root;
}

namespace {

void writeSettings(const std::filesystem::path &staging)
{
    FILE *settings = std::fopen((staging / "device.plist").c_str(), "w");
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>TotalBytes</key><integer>100000000000</integer>"
               "<key>Values</key><dict><key>DeviceName</key><string>Bench</string></dict>"
               "</dict></plist>\n", settings);
    std::fclose(settings);
}

} // namespace

std::filesystem::path layOutListingPhone(const std::filesystem::path &root, const std::vector<int> &counts)
{
    const auto staging = root / ".staging" / "phone";
    std::filesystem::create_directories(staging / "media" / "Fernlow");
    writeSettings(staging);
    for (int count : counts) {
        const auto folder = staging / "media" / "Fernlow" / ("list-" + std::to_string(count));
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
            FILE *file = std::fopen((folder / name).c_str(), "wb");
            std::fputs("x", file);
            std::fclose(file);
        }
    }
    std::filesystem::rename(staging, root / "phone");
    setenv("QUILLON_SIM_DEVICES", root.c_str(), 1);
    return root / "phone" / "media";
}

bool listWithLs(const std::filesystem::path &folder)
{
    const std::string command = "ls -l '" + folder.string() + "' > /dev/null";
    return std::system(command.c_str()) == 0;
}

std::filesystem::path layOutPhone(const std::filesystem::path &root, size_t size)
{
    const auto staging = root / ".staging" / "phone";
    const auto host = root / "host";
    std::filesystem::create_directories(staging / "media");
    std::filesystem::create_directories(host);
    writeSettings(staging);

    constexpr size_t kChunk = 1024 * 1024;
    std::vector<char> bytes(kChunk);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    for (const auto &path : {staging / "media" / "source.bin", host / "source.bin"}) {
        FILE *file = std::fopen(path.c_str(), "wb");
        for (size_t written = 0; written < size; written += kChunk)
            std::fwrite(bytes.data(), 1, std::min(kChunk, size - written), file);
        std::fclose(file);
    }
    std::filesystem::rename(staging, root / "phone");
    setenv("QUILLON_SIM_DEVICES", root.c_str(), 1);
    return host;
}

std::filesystem::path layOutTreePhone(const std::filesystem::path &root, int folders, int filesPerFolder, size_t size)
{
    const auto staging = root / ".staging" / "phone";
    const auto host = root / "host";
    std::filesystem::create_directories(staging / "media" / "Fernlow");
    std::filesystem::create_directories(host);
    writeSettings(staging);
    std::vector<char> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    for (const auto &tree : {staging / "media" / "Fernlow" / "tree", host / "tree"}) {
        for (int f = 0; f < folders; ++f) {
            const auto folder = tree / ("folder-" + std::to_string(f));
            std::filesystem::create_directories(folder);
            for (int i = 0; i < filesPerFolder; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "file-%05d.txt", i);
                FILE *file = std::fopen((folder / name).c_str(), "wb");
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
        }
    }
    std::filesystem::rename(staging, root / "phone");
    setenv("QUILLON_SIM_DEVICES", root.c_str(), 1);
    return host;
}

bool copyTreeWithCp(const std::filesystem::path &from, const std::filesystem::path &to)
{
    const std::string command = "cp -r '" + from.string() + "' '" + to.string() + "'";
    return std::system(command.c_str()) == 0;
}

bool copyWithCp(const std::filesystem::path &from, const std::filesystem::path &to)
{
    const std::string command = "cp '" + from.string() + "' '" + to.string() + "'";
    return std::system(command.c_str()) == 0;
}

namespace {
pid_t gServer = 0;
std::string gServerFolder;
} // namespace

bool syncData(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

void startTestDeviceServer(const char *server, const std::filesystem::path &devices)
{
    char pattern[] = "/tmp/quillon-real-bench-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    gServerFolder = pattern;
    const std::string socket = std::string(pattern) + "/usbmuxd.sock";
    int out[2];
    if (pipe(out) != 0)
        std::abort();
    setenv("QUILLON_SIM_DEVICES", devices.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char *argv[] = {server, "--socket", socket.c_str(), nullptr};
    if (posix_spawn(&gServer, server, &actions, nullptr, const_cast<char **>(argv), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[64] = {};
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0 || ::read(out[0], line, sizeof line - 1) <= 0)
        std::abort();
    ::close(out[0]);
    unsetenv("QUILLON_SIM_DEVICES");
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);
}

void stopTestDeviceServer()
{
    if (gServer > 0) {
        ::kill(gServer, SIGTERM);
        ::waitpid(gServer, nullptr, 0);
        gServer = 0;
    }
    if (!gServerFolder.empty())
        std::filesystem::remove_all(gServerFolder);
    gServerFolder.clear();
}

} // namespace BenchDevice
