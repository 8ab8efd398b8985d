// Display servers that a test starts for the programs it runs, and stops with the object: Xvfb
// (an X server without a screen) and weston with its headless backend (a Wayland compositor
// without a screen), each on a display of its own, weston with a private runtime folder.
// Usable() is false when the server's program is not installed or did not come up; Why() says
// which.
#pragma once

#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace zendo::testing {

inline constexpr int kServerStartMs = 30000;

class DisplayServer {
public:
    virtual ~DisplayServer() { Stop(); }
    bool Usable() const { return why_.isEmpty(); }
    const QString& Why() const { return why_; }
    // The environment for a program on this server, with its Qt platform.
    const QProcessEnvironment& Environment() const { return environment_; }

protected:
    void Stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }

    // The environment of this test, for the programs on a display. Two faults of system
    // libraries that only a real display brings in are kept out of the sanitizers' verdict:
    // libxkbcommon-x11 hands strndup a key-map name without its terminating zero, which the
    // strict string checks take for an overflow; libdbus (Qt's accessibility bridge) keeps a
    // buffer to the end, and Qt's Wayland platform leaves proxies of libwayland-client.
    QProcessEnvironment ProgramEnvironment() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!sanitizer.isEmpty()) {
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                sanitizer + QStringLiteral(":strict_string_checks=0"));
        }
        const std::string suppressions = scratch_.Path() + "/lsan.supp";
        if (FILE* file = std::fopen(suppressions.c_str(), "w")) {
            std::fputs("leak:libdbus-1.so\nleak:libwayland-client.so\n", file);
            std::fclose(file);
        }
        QString leaks = environment.value(QStringLiteral("LSAN_OPTIONS"));
        if (!leaks.isEmpty())
            leaks += QLatin1Char(':');
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
            leaks + QStringLiteral("suppressions=") + QString::fromStdString(suppressions));
        return environment;
    }

    zolvek::testing::ScratchDir scratch_;
    QProcess process_;
    QString why_;
    QProcessEnvironment environment_ = ProgramEnvironment();
};

// Xvfb on the first free display, which it names itself (-displayfd).
class Xvfb : public DisplayServer {
public:
    Xvfb() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            why_ = QStringLiteral("Xvfb is not installed (Debian xvfb; tools/install-deps.sh)");
            return;
        }
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(program,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1024x768x24") });
        const QDeadlineTimer deadline(kServerStartMs);
        QByteArray number;
        while (!number.endsWith('\n') && !deadline.hasExpired()
            && process_.waitForReadyRead(int(deadline.remainingTime())))
            number += process_.readAllStandardOutput();
        if (!number.endsWith('\n')) {
            why_ = QStringLiteral("Xvfb did not start: ")
                + QString::fromLocal8Bit(process_.readAllStandardError());
            return;
        }
        environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment_.insert(
            QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number.trimmed()));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
};

// weston --backend=headless-backend.so with its socket in a runtime folder of its own (mode
// 0700, as a session manager makes it), which the programs on it get as XDG_RUNTIME_DIR.
class Weston : public DisplayServer {
public:
    Weston() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("weston"));
        if (program.isEmpty()) {
            why_ = QStringLiteral("weston is not installed (Debian weston; tools/install-deps.sh)");
            return;
        }
        const QString runtime = QString::fromStdString(runtime_.Path());
        chmod(runtime_.Path().c_str(), 0700);
        const QString socket = QStringLiteral("zendo-test-wayland");
        QProcessEnvironment environment = ProgramEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program,
            { QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socket,
                QStringLiteral("--idle-time=0"), QStringLiteral("--width=1024"),
                QStringLiteral("--height=768") });
        const QString socket_path = QDir(runtime).filePath(socket);
        const QDeadlineTimer deadline(kServerStartMs);
        while (!QFileInfo::exists(socket_path) && !deadline.hasExpired()
            && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(50);
        }
        if (!QFileInfo::exists(socket_path) || process_.state() == QProcess::NotRunning) {
            why_ = QStringLiteral("weston did not start: ")
                + QString::fromLocal8Bit(process_.readAll());
            return;
        }
        environment_ = environment;
        environment_.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        // The headless backend has no seat, and Qt's Wayland text-input context dereferences
        // the missing input device on a line edit's key release (Qt 6.4); the compose input
        // context, as under X11, needs none.
        environment_.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("compose"));
    }

    // The compositor goes before its runtime folder.
    ~Weston() override { Stop(); }

private:
    zolvek::testing::ScratchDir runtime_;
};

} // namespace zendo::testing
