#pragma once
// A home for the built program started as a user would start it: offscreen, in a throw-away
// home and temporary folder, with its log and preferences within reach of the test.

#include "QuillonRun.h"
#include "TestHome.h"
#include "platform/UserDefaults.h"
#include "shell/SingleInstance.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

struct QuillonHome
{
    QTemporaryDir home;
    QTemporaryDir tmp;
    QProcessEnvironment extraEnvironment;

    QProcessEnvironment environment(int quitAfterMs) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("TMPDIR", tmp.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUILLON_QUIT_AFTER_MS", QString::number(quitAfterMs));
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env.remove(name);
        env.insert(extraEnvironment);
        return env;
    }

    // Changes the program's preferences as a run of it would (they live under its own HOME).
    void setDefaults(const std::function<void(UserDefaults &)> &change) const
    {
        const QByteArray ownHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        change(UserDefaults::standard());
        qputenv("HOME", ownHome);
    }
    void turnOnLog() const
    {
        setDefaults([](UserDefaults &defaults) { defaults.setBool(true, QStringLiteral("DEBUG_LOG")); });
    }

    QString lockPath() const { return home.path() + "/.local/share/Quillon/" + SingleInstance::lockFileName(); }

    std::unique_ptr<QProcess> start(int quitAfterMs, const QStringList &arguments = {},
                                    const QString &display = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = environment(quitAfterMs);
        if (!display.isEmpty()) {
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", display);
        }
        process->setProcessEnvironment(env);
        process->start(buildPath(QStringLiteral("bin/Quillon")), arguments);
        return process;
    }

    QByteArray logText() const
    {
        QByteArray text;
        QDirIterator logs(home.path() + "/.local/state/Logs/Quillon", {"Quillon *.log"}, QDir::Files);
        while (logs.hasNext()) {
            QFile log(logs.next());
            if (log.open(QIODevice::ReadOnly))
                text += log.readAll();
        }
        return text;
    }

    QStringList workFolders() const
    {
        return QDir(tmp.path()).entryList({"org.quillon.Quillon_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Polls `condition` (the child's files and log change without an event loop of ours).
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}
