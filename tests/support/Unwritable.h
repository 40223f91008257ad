#pragma once
// Makes a file or folder refuse writes (a folder: new entries) for the life of the object: by
// its mode, and for a superuser, whom modes do not stop, by the immutable flag where the file
// system has one. works() tells whether either took.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class Unwritable
{
public:
    explicit Unwritable(const QString &path) : mPath(QFile::encodeName(path))
    {
        struct stat st {};
        if (::stat(mPath.constData(), &st) != 0)
            return;
        mMode = st.st_mode & 07777;
        ::chmod(mPath.constData(), S_ISDIR(st.st_mode) ? 0555 : 0444);
        if (::geteuid() != 0) {
            mWorks = true;
            return;
        }
        mImmutable = mWorks = setImmutable(true);
    }
    ~Unwritable()
    {
        if (mImmutable)
            setImmutable(false);
        if (mMode)
            ::chmod(mPath.constData(), mMode);
    }
    Unwritable(const Unwritable &) = delete;
    Unwritable &operator=(const Unwritable &) = delete;
    bool works() const { return mWorks; }

private:
    bool setImmutable(bool on) const
    {
        const int fd = ::open(mPath.constData(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        bool done = false;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    QByteArray mPath;
    mode_t mMode = 0;
    bool mImmutable = false;
    bool mWorks = false;
};
