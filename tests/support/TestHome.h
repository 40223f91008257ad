#pragma once
// A throw-away home for a test process: HOME and the XDG folders point into a fresh
// temporary folder that is removed when the process ends. TestMain installs one before
// any test runs; tests that need a second, clean home (a "restart") make their own.
// The test process's own home (TestMain's) also points TMPDIR beside itself, in the same
// folder: what the process and its children put in their temporary folder and never remove
// (the program's per-run folders, a killed child's) goes along with it. Other homes leave
// TMPDIR alone: a child program is often told by its TMPDIR where to put what it shows.
// It also gives the process a runtime folder (XDG_RUNTIME_DIR) of its own.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TestHome
{
public:
    explicit TestHome(bool ownsTemporaryFolder = false);
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    QString path() const { return mDir.path() + QStringLiteral("/home"); }

    // Writes `contents` to `relativePath` under the home, making folders as needed.
    QString writeFile(const QString &relativePath, const QByteArray &contents) const;

private:
    QTemporaryDir mDir;
    QByteArray mPreviousHome;
    bool mOwnsTemporaryFolder;
    QByteArray mPreviousTemporary;
    QByteArray mPreviousRuntime;
    QByteArray mPreviousXdg[4];
};

// Copies a folder tree (hidden files included); false when any file could not be copied.
bool copyTree(const QString &from, const QString &to);

// The folder with the checked-in fixtures (tests/fixtures).
QString fixturePath(const QString &relativePath = {});
// The build folder, where the programs are (bin/Quillon).
QString buildPath(const QString &relativePath = {});
// The text of a checked-in fixture (empty when it cannot be read).
QString fixtureText(const QString &relativePath);
