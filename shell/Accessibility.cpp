#include "shell/Accessibility.h"

#include "capture/CaptureWindow.h"
#include "shell/Controls.h"

#include <QAccessibleWidget>

namespace tellux {

namespace {

class AccessibleCommand final : public QAccessibleWidget {
public:
    explicit AccessibleCommand(CommandLabel* command) : QAccessibleWidget(command, QAccessible::Button) {}

    CommandLabel* command() const { return static_cast<CommandLabel*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Accelerator)
            return command()->key().toString(QKeySequence::NativeText);
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (command()->isToggle()) {
            s.checkable = true;
            s.checked = command()->isOn();
        }
        return s;
    }

    QStringList actionNames() const override {
        QStringList names{pressAction()};
        if (command()->isToggle())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == pressAction() || (name == toggleAction() && command()->isToggle()))
            command()->click();
        else
            QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction() && !command()->key().isEmpty())
            return {command()->key().toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface* accessibleControl(const QString&, QObject* object) {
    if (auto* command = qobject_cast<CommandLabel*>(object))
        return new AccessibleCommand(command);
    if (qobject_cast<RetainedPicture*>(object) || qobject_cast<PictureBox*>(object) ||
        qobject_cast<CaptureWindow*>(object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

} // namespace

void installAccessibility() {
    // The factory list is the toolkit's, shared by every window of the process: one entry serves them all.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleControl);
        return true;
    }();
    (void)installed;
}

} // namespace tellux
