#pragma once

#include "platform/Services.h"

#include <QString>
#include <QStringView>

namespace tellux {

// The open-file dialog with the arguments, results and text conventions of the classic common-dialog
// wrapper, on the terminal's file chooser.
//
// Text conventions: "no text" is a text of exactly one character, NUL, so callers treat any file name
// shorter than two characters as no choice. A filter list is written as description and pattern pairs
// separated by "|" (a ":" separates as well), for example "All (*.*)| *.*"; the dialog gets it with every
// separator turned into NUL and two more NULs at its end.

// The classic dialog flags that have a meaning here.
inline constexpr qint32 OFN_READONLY = 1;
inline constexpr qint32 OFN_HIDEREADONLY = 4;
inline constexpr qint32 OFN_ENABLEHOOK = 32;
inline constexpr qint32 OFN_ENABLETEMPLATE = 64;
inline constexpr qint32 OFN_ALLOWMULTISELECT = 512;
inline constexpr qint32 OFN_FILEMUSTEXIST = 4096;

// The buffers of the classic dialog, each with room for its terminating NUL.
inline constexpr qsizetype kMaxFile = 1024;
inline constexpr qsizetype kMaxFileTitle = 512;

// Shows the dialog. True when a file was chosen: FileName is then its full path, FileTitle its name
// without folder, Filter the chosen entry (see GetSelectedFilter), FilterIndex its 1-based number, Flags
// the dialog's flags and ReadOnly set when they hold OFN_READONLY. Otherwise (cancelled or failed)
// FileName, FileTitle and Filter are the no-text value, Flags 0 and FilterIndex -1. A chosen path or name
// too long for the classic buffers counts as a failed dialog. Window handles mean nothing here: the
// dialog never has an owner, whatever Owner says.
bool ShowOpenDialog(FileChooser& chooser, QString& FileName, QString& FileTitle, bool FileMustExist,
                    bool MultiSelect, bool& ReadOnly, bool HideReadOnly, QString& Filter, qint32& FilterIndex,
                    const QString& InitialDir, const QString& DlgTitle, const QString& DefaultExt,
                    qint32 Owner, qint32& Flags);

// The Index-th (1-based) entry of a NUL-separated filter list: description, NUL, pattern. Empty for the
// no-text value and for an index outside the list.
QString GetSelectedFilter(const QString& Filters, qint32 Index);

// The filter list in the dialog's form: every "|" and ":" turned into NUL, then two NULs.
QString dialogFilter(QStringView filter);

} // namespace tellux
