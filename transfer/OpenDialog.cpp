/*
 * Maps the classic open-dialog arguments onto the terminal's FileChooser and maps its answer back.
 * dialogFilter turns the caller's "|"-separated filter text into the NUL form. filterPairs splits
 * that form into the description and pattern pairs the chooser takes, and GetSelectedFilter picks
 * the chosen entry back out of the same text. ShowOpenDialog ties these together: on success it
 * writes every result argument, and on failure it resets them all to the no-text value.
 */
#include "transfer/OpenDialog.h"

#include <QFileInfo>

namespace tellux {

namespace {

constexpr QChar kNul(u'\0');

QString noText() {
    return QString(kNul);
}

// The description and pattern pairs of a list in the dialog's form, up to its end (an empty description).
QList<std::pair<QString, QString>> filterPairs(const QString& list) {
    QList<std::pair<QString, QString>> pairs;
    const QStringList parts = list.split(kNul);
    // Stepping by two with i + 1 < size drops a last description that has no pattern. For example,
    // "All (*.*)\0 *.*\0\0" splits into "All (*.*)", " *.*", "" and ""; that gives one pair, and
    // the empty third part ends the list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        pairs.append({parts[i], parts[i + 1]});
    }
    return pairs;
}

} // namespace

QString dialogFilter(QStringView filter) {
    QString out;
    out.reserve(filter.size() + 2);
    for (const QChar c : filter)
        out += (c == u'|' || c == u':') ? kNul : c;
    out += kNul;
    out += kNul;
    return out;
}

QString GetSelectedFilter(const QString& Filters, qint32 Index) {
    if (Filters == noText())
        return {};
    qsizetype start = 0;
    while (start < Filters.size()) {
        const qsizetype descriptionEnd = Filters.indexOf(kNul, start);
        // No description left, or only the list's terminating NULs: the index lies beyond the list.
        if (descriptionEnd < 0 || QStringView(Filters).sliced(start).count(kNul) == Filters.size() - start)
            return {};
        const qsizetype patternEnd = Filters.indexOf(kNul, descriptionEnd + 1);
        const qsizetype end = patternEnd < 0 ? Filters.size() : patternEnd;
        // The entry comes back as description, NUL, pattern; with the list above, Index 1 gives
        // "All (*.*)\0 *.*". An Index of 0 or less never reaches 1 here, so the walk runs off the
        // list and returns empty.
        if (Index == 1)
            return Filters.mid(start, end - start);
        --Index;
        start = end + 1;
    }
    return {};
}

bool ShowOpenDialog(FileChooser& chooser, QString& FileName, QString& FileTitle, bool FileMustExist,
                    bool MultiSelect, bool& ReadOnly, bool HideReadOnly, QString& Filter, qint32& FilterIndex,
                    const QString& InitialDir, const QString& DlgTitle, const QString& DefaultExt,
                    qint32 Owner, qint32& Flags) {
    Q_UNUSED(Owner); // no window handles here: the dialog is always without owner
    // The caller's Flags keep every bit except hook and template; the booleans add their own bits
    // on top.
    const qint32 flags = (FileMustExist ? OFN_FILEMUSTEXIST : 0) | (MultiSelect ? OFN_ALLOWMULTISELECT : 0) |
                         (ReadOnly ? OFN_READONLY : 0) | (HideReadOnly ? OFN_HIDEREADONLY : 0) |
                         (Flags & ~(OFN_ENABLEHOOK | OFN_ENABLETEMPLATE));
    const QString filters = dialogFilter(Filter);

    OpenFileOptions options;
    // Text up to the first NUL, as the dialog's buffers hold it.
    options.fileName = FileName.section(kNul, 0, 0).left(kMaxFile - 1);
    options.filters = filterPairs(filters);
    options.filterIndex = FilterIndex;
    options.initialFolder = InitialDir;
    options.title = DlgTitle;
    options.defaultExtension = DefaultExt;
    options.fileMustExist = FileMustExist;
    options.allowMultiSelect = MultiSelect;
    options.readOnly = ReadOnly;
    options.hideReadOnly = HideReadOnly;

    const std::optional<OpenFileChoice> choice = chooser.chooseFile(options);
    const QString title = choice ? QFileInfo(choice->path).fileName() : QString();
    // A path of kMaxFile characters or a title of kMaxFileTitle characters leaves no room for the
    // NUL, so it is treated like a cancel.
    if (!choice || choice->path.isEmpty() || choice->path.size() >= kMaxFile ||
        title.size() >= kMaxFileTitle) {
        FileName = noText();
        FileTitle = noText();
        Filter = noText();
        Flags = 0;
        FilterIndex = -1;
        return false;
    }
    FileName = choice->path;
    FileTitle = title;
    Flags = choice->readOnly ? (flags | OFN_READONLY) : (flags & ~OFN_READONLY);
    FilterIndex = choice->filterIndex;
    // Filter is rewritten from the NUL form, so the caller's "|" text is replaced by the chosen
    // entry.
    Filter = GetSelectedFilter(filters, FilterIndex);
    // ReadOnly is only ever set here, never cleared: when the box is off, the caller's value
    // stays.
    if (Flags & OFN_READONLY)
        ReadOnly = true;
    return true;
}

} // namespace tellux
