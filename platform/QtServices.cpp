#include "platform/QtServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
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
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool QtDialogs::question(const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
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

QString QtFileChooser::chooseFile(const QString& title, const QString& filter, const QString& initialFolder) {
    return QFileDialog::getOpenFileName(nullptr, title, initialFolder, filter);
}

QString executableFolder() {
    // Also asked before the application object exists (--help), when Qt cannot answer yet.
    if (!QCoreApplication::instance())
        return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return QCoreApplication::applicationDirPath();
}

} // namespace tellux
