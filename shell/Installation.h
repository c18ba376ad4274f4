#pragma once

#include "platform/Services.h"
#include "shell/Terminal.h"

#include <QString>

namespace tellux {

// How a copy of the program was built. A portable copy (a build folder or an unpacked copy) keeps every
// file in its program folder. An installed copy lives in system folders that its users may not write, so
// it keeps the user's files in the desktop's folders and reads its cues from the installed data folder.
// The build decides, never a writability test: root can write anywhere.
enum class Installation { Portable, Installed };

// What this executable was built as (the TELLUX_INSTALLED build option).
Installation builtAs();

// Where a copy of that kind keeps its files; programFolder is the folder of its executable.
//   Portable:  Config.ini, Incoming/ and Capture.avi in programFolder, the cues in programFolder/Sounds.
//   Installed: Config.ini in the user's configuration folder (~/.config/tellux), Incoming/ and Capture.avi
//              in the user's data folder (~/.local/share/tellux), the cues in <prefix>/share/tellux/Sounds
//              found from programFolder (<prefix>/bin), so an install unpacked elsewhere finds them too.
Folders foldersFor(Installation installation, const QString& programFolder);
// The folders of this executable.
Folders ownFolders();

// The "where files live" section of --help.
QString foldersHelp(Installation installation, const Folders& folders);

// Creates the folders a terminal writes to when they are missing, and tells the user through a message
// box of each one it cannot write, and what will not be kept for it. The terminal runs on either way.
void prepareFolders(const Folders& folders, Dialogs& dialogs);

} // namespace tellux
