#include "platform/QtServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <climits>

namespace tellux {

namespace {

// The desktop draws a box's title in its own font, often larger and bold, beside its buttons, while the
// box sizes itself for its plain font and a little more: a narrow box cuts its title. A row of the
// title's width plus room for the buttons keeps it whole (never wider than the screen).
void fitTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    if (const QScreen* screen = box.screen())
        width = qMin(width, screen->availableGeometry().width() * 9 / 10);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

void QtDialogs::message(const QString& text, const QString& title, MessageIcon icon) {
    QMessageBox box;
    switch (icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Stop:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    }
    box.setWindowTitle(title);
    // Texts may carry what a peer sent (a file name): never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    fitTitle(box);
    box.exec();
}

bool QtDialogs::question(const QString& text, const QString& title) {
    QuestionCloser closer;
    return closableQuestion(text, title, closer);
}

bool QtDialogs::closableQuestion(const QString& text, const QString& title, QuestionCloser& closer) {
    if (closer.isClosed())
        return false;
    QMessageBox box(QMessageBox::NoIcon, title, QString(), QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    fitTitle(box);
    // Closed from outside, the box ends its loop as a "no" would.
    closer.setCloseShown([&box] { box.done(QMessageBox::No); });
    const int answer = box.exec();
    closer.setCloseShown({});
    return answer == QMessageBox::Yes && !closer.isClosed();
}

namespace {

class TimerAlarm final : public Alarm {
public:
    TimerAlarm(const Clock& clock, std::function<void()> wake) : m_clock(clock) {
        m_timer.setSingleShot(true);
        // Coarse timers may fire up to 5% early; a wake-up must not come before its time.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(wake));
    }
    void setAt(qint64 at) override {
        m_timer.start(static_cast<int>(std::clamp<qint64>(at - m_clock.milliseconds(), 0, INT_MAX)));
    }
    void cancel() override { m_timer.stop(); }

private:
    const Clock& m_clock;
    QTimer m_timer;
};

} // namespace

std::unique_ptr<Alarm> SteadyClock::alarm(std::function<void()> wake) {
    return std::make_unique<TimerAlarm>(*this, std::move(wake));
}

void QtDialogs::requestAttention(QWidget& window) {
    QApplication::alert(&window);
}

QSize QtScreen::size() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

namespace {

// The dialog opens too narrow for its detail columns and cuts sizes, types and dates ("834…KiB"). While
// it shows, the size, type and date columns take the width their texts need and the name column the rest;
// once a folder is read, the dialog grows (up to the screen's width) until the name column keeps a useful
// width beside them. The dialog saves its header for the next file dialog of any program: it is left with
// plain widths.
class ColumnFit {
public:
    explicit ColumnFit(QFileDialog& dialog)
        : m_view(dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        auto* model = dialog.findChild<QFileSystemModel*>();
        if (!m_view || !model) {
            m_view = nullptr;
            return;
        }
        QHeaderView* header = m_view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog, [&dialog, view = m_view] {
            if (!view->isVisible())
                return; // the list view shows names only
            int details = 0;
            for (int column = 1; column < view->header()->count(); ++column) {
                if (view->header()->isSectionHidden(column))
                    continue;
                view->resizeColumnToContents(column);
                details += view->header()->sectionSize(column);
            }
            const int missing =
                40 * view->fontMetrics().averageCharWidth() + details - view->viewport()->width();
            if (missing <= 0)
                return;
            int width = dialog.width() + missing;
            if (const QScreen* screen = dialog.screen())
                width = qMin(width, screen->availableGeometry().width());
            dialog.resize(width, dialog.height());
        });
    }
    ~ColumnFit() {
        if (!m_view)
            return;
        QHeaderView* header = m_view->header();
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->setStretchLastSection(true);
    }
    ColumnFit(const ColumnFit&) = delete;
    ColumnFit& operator=(const ColumnFit&) = delete;

private:
    QTreeView* m_view;
};

} // namespace

QString QtFileChooser::nameFilter(const QString& description, const QString& pattern) {
    QStringList patterns;
    for (const QString& p : pattern.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts))
        patterns << (p == u"*.*" ? QStringLiteral("*") : p);
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return description + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

std::optional<OpenFileChoice> QtFileChooser::chooseFile(const OpenFileOptions& options) {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (options.allowMultiSelect)
        dialog.setFileMode(QFileDialog::ExistingFiles);
    else
        dialog.setFileMode(options.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!options.title.isEmpty())
        dialog.setWindowTitle(options.title);
    if (!options.initialFolder.isEmpty())
        dialog.setDirectory(options.initialFolder);
    if (!options.defaultExtension.isEmpty())
        dialog.setDefaultSuffix(options.defaultExtension);
    QStringList filters;
    for (const auto& [description, pattern] : options.filters)
        filters << nameFilter(description, pattern);
    if (!filters.isEmpty()) {
        // The patterns stay out of view: the descriptions show as they were written.
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setNameFilters(filters);
        if (options.filterIndex >= 1 && options.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[options.filterIndex - 1]);
    }
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    const ColumnFit fit(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    OpenFileChoice choice;
    choice.path = dialog.selectedFiles().first();
    const qsizetype chosenFilter = filters.indexOf(dialog.selectedNameFilter());
    choice.filterIndex = chosenFilter >= 0 ? static_cast<int>(chosenFilter) + 1 : options.filterIndex;
    // The dialog has no read-only box: the setting comes back as it went in.
    choice.readOnly = options.readOnly;
    return choice;
}

QString executableFolder() {
    // Also asked before the application object exists (--help), when Qt cannot answer yet.
    if (!QCoreApplication::instance())
        return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return QCoreApplication::applicationDirPath();
}

} // namespace tellux
