#include "XvfbDisplay.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

XvfbDisplay::XvfbDisplay()
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    mServer = fork();
    if (mServer == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        // -displayfd: the server takes the first free display and writes its number once it
        // accepts connections, so no number is guessed and no socket polled.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (mServer < 0) {
        close(ready[0]);
        return;
    }
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    if (!number.empty())
        mDisplay = ":" + number;
}

XvfbDisplay::~XvfbDisplay()
{
    if (mServer <= 0)
        return;
    kill(mServer, SIGTERM);
    int status = 0;
    waitpid(mServer, &status, 0);
}
