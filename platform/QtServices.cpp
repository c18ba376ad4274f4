#include "platform/QtServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace tellux {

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
