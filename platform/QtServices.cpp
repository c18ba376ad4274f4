#include "platform/QtServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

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
    return QCoreApplication::applicationDirPath();
}

} // namespace tellux
