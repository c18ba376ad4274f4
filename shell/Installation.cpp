/*
 * Works out where a copy of the program keeps its files, and checks those folders at start-up.
 * builtAs reads the build's choice, and foldersFor turns it and the executable's folder into
 * settings, data and sound paths. ownFolders combines the two for this executable. foldersHelp
 * formats the same paths as help text, and prepareFolders creates the folders and reports every
 * one it cannot write in a single message box.
 */
#include "shell/Installation.h"

#include "platform/QtServices.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Both come from the build (shell/CMakeLists.txt) for this file alone.
#if !defined(TELLUX_INSTALLED) || !defined(TELLUX_DATA_FROM_PROGRAM)
#error "TELLUX_INSTALLED and TELLUX_DATA_FROM_PROGRAM must be defined by the build"
#endif

namespace tellux {

Installation builtAs() {
    // The build option is a compile-time value, so the answer is fixed for the executable's whole
    // life.
    return TELLUX_INSTALLED ? Installation::Installed : Installation::Portable;
}

Folders foldersFor(Installation installation, const QString& programFolder) {
    if (installation == Installation::Portable)
        return Folders::portable(programFolder);
    // An installed copy takes settings and data from Qt's per-user locations, while the cues stay
    // relative to the program folder; cleanPath folds any ".." steps into a plain path.
    return {QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
            QDir::cleanPath(programFolder + QStringLiteral("/" TELLUX_DATA_FROM_PROGRAM "/Sounds"))};
}

Folders ownFolders() {
    return foldersFor(builtAs(), executableFolder());
}

QString foldersHelp(Installation installation, const Folders& folders) {
    const QString heading = installation == Installation::Portable
                                ? QStringLiteral("Files (a portable copy: all in the program's folder):")
                                : QStringLiteral("Files (an installed copy):");
    const auto row = [](const char* what, const QString& path) {
        // The -17 field width left-aligns each caption in 17 characters so the paths line up in
        // one column; "Settings" gets 9 spaces after it.
        return QStringLiteral("\n  %1%2").arg(QLatin1String(what), -17).arg(QDir::toNativeSeparators(path));
    };
    return heading + row("Settings", folders.config + QStringLiteral("/Config.ini")) +
           row("Microphone", folders.config + QStringLiteral("/Voice.ini")) +
           row("Received files", folders.data + QStringLiteral("/Incoming/")) +
           row("Recording", folders.data + QStringLiteral("/Capture.avi")) +
           row("Sound cues", folders.sounds + u'/') + u'\n';
}

namespace {

// Makes folder when it is missing; true when the program can write there.
bool writable(const QString& folder) {
    // An empty path, which writableLocation gives when it cannot find a location, counts as
    // unwritable, and mkpath is never tried on it.
    if (folder.isEmpty())
        return false;
    QDir().mkpath(folder); // whether that worked is what the check below finds out
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

} // namespace

void prepareFolders(const Folders& folders, Dialogs& dialogs) {
    const bool configWritable = writable(folders.config);
    // A portable copy uses one folder for both, so the first check is reused rather than repeated.
    const bool dataWritable = folders.data == folders.config ? configWritable : writable(folders.data);
    const QString settingsLost = QStringLiteral("settings will not be saved");
    const QString filesLost = QStringLiteral("received files and recordings cannot be stored");
    const auto paragraph = [](const QString& folder, const QString& consequence) {
        return QStringLiteral("The folder \"%1\" cannot be written: %2.")
            .arg(QDir::toNativeSeparators(folder), consequence);
    };
    QStringList paragraphs;
    // When both are the same unwritable folder, one paragraph names that folder once, with both
    // consequences.
    if (!configWritable && !dataWritable && folders.config == folders.data) {
        paragraphs << paragraph(folders.config, settingsLost + QStringLiteral(", and ") + filesLost);
    } else {
        if (!configWritable)
            paragraphs << paragraph(folders.config, settingsLost);
        if (!dataWritable)
            paragraphs << paragraph(folders.data, filesLost);
    }
    // Nothing is shown when every folder can be written.
    if (!paragraphs.isEmpty())
        dialogs.message(paragraphs.join(QStringLiteral("\n\n")), Terminal::applicationTitle(),
                        MessageIcon::Exclamation);
}

} // namespace tellux
