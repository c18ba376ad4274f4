#include "shell/Accessibility.h"

#include "capture/CaptureWindow.h"
#include "shell/Controls.h"
#include "shell/Form1.h"
#include "shell/LevelMeter.h"

#include <QAccessibleWidget>

namespace tellux {

namespace {

constexpr char kDecorative[] = "decorative";
constexpr char kValueName[] = "valueName";

bool isDecorative(const QObject* object) {
    return object->property(kDecorative).toBool();
}

// A picture that only decorates: invisible to accessibility tools, which its parent does not list.
class AccessibleDecoration final : public QAccessibleWidget {
public:
    explicit AccessibleDecoration(QWidget* picture) : QAccessibleWidget(picture, QAccessible::Graphic) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

// A widget whose children include decorations lists only the others.
class AccessibleContainer final : public QAccessibleWidget {
public:
    AccessibleContainer(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return static_cast<int>(shownChildren().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = shownChildren();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children[index]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        return static_cast<int>(shownChildren().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    // The children that the toolkit would list, without the decorations.
    QList<QWidget*> shownChildren() const {
        QList<QWidget*> shown;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface* c = QAccessibleWidget::child(i);
            if (c && c->object() && !isDecorative(c->object()))
                if (auto* w = qobject_cast<QWidget*>(c->object()))
                    shown << w;
        }
        return shown;
    }
};

// A slider, whose value tools can read and set; setting it moves the knob as a drag to that value does.
class AccessibleSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleSlider(SliderControl* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    SliderControl* slider() const { return static_cast<SliderControl*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return slider()->valueText();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->requestValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// A label that shows a value (a number, a time, the capture driver's name): named by what it is, with
// the value after it, so a screen reader that reads a label's name says both.
class AccessibleValueLabel final : public QAccessibleWidget {
public:
    explicit AccessibleValueLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QLabel* label() const { return static_cast<QLabel*>(widget()); }

    QString text(QAccessible::Text t) const override {
        const QString what = label()->property(kValueName).toString();
        if (t == QAccessible::Name)
            return label()->text().isEmpty() ? what : QStringLiteral("%1: %2").arg(what, label()->text());
        if (t == QAccessible::Value)
            return label()->text();
        return QAccessibleWidget::text(t);
    }
};

// A level meter, whose level tools read as a percentage of its scale.
class AccessibleMeter final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleMeter(LevelMeter* meter) : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    LevelMeter* meter() const { return static_cast<LevelMeter*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(meter()->percent()) + u'%';
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

    QVariant currentValue() const override { return meter()->percent(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// The incoming picture, one object whatever lies over it; its description says what it shows now.
class AccessibleIncomingPicture final : public QAccessibleWidget {
public:
    AccessibleIncomingPicture(RetainedPicture* picture, const Form1& window)
        : QAccessibleWidget(picture, QAccessible::Graphic), m_window(window) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description)
            return m_window.incomingDescription();
        return QAccessibleWidget::text(t);
    }

private:
    const Form1& m_window;
};

// A command. A toggle is a check box to the tools: the desktop's accessibility bridge of this toolkit has
// no toggle button and passes on no "checkable" state, so a checkable push button would say nothing of
// its state while it is off. A check box says "not checked".
class AccessibleCommand final : public QAccessibleWidget {
public:
    explicit AccessibleCommand(CommandLabel* command) : QAccessibleWidget(command, QAccessible::Button) {}

    CommandLabel* command() const { return static_cast<CommandLabel*>(widget()); }

    QAccessible::Role role() const override {
        return command()->isToggle() ? QAccessible::CheckBox : QAccessible::Button;
    }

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

    // The command's key presses (and so switches) it; no other action has a key. An action without a
    // binding would be given the command's key by the bridge, which takes the accelerator for any action
    // that names none: an empty binding keeps it off "SetFocus".
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction() || (name == toggleAction() && command()->isToggle()))
            return {command()->key().toString(QKeySequence::NativeText)};
        return {QString()};
    }
};

QAccessibleInterface* accessibleControl(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (isDecorative(widget))
        return new AccessibleDecoration(widget);
    if (auto* command = qobject_cast<CommandLabel*>(widget))
        return new AccessibleCommand(command);
    if (auto* slider = qobject_cast<SliderControl*>(widget))
        return new AccessibleSlider(slider);
    if (auto* meter = qobject_cast<LevelMeter*>(widget))
        return new AccessibleMeter(meter);
    if (auto* label = qobject_cast<Label*>(widget); label && label->property(kValueName).isValid())
        return new AccessibleValueLabel(label);
    if (qobject_cast<PictureBox*>(widget))
        return new AccessibleContainer(widget, QAccessible::Graphic);
    if (qobject_cast<Form1*>(widget))
        return new AccessibleContainer(widget, QAccessible::Window);
    if (auto* picture = qobject_cast<RetainedPicture*>(widget)) {
        if (auto* window = qobject_cast<const Form1*>(picture->parentWidget()))
            return new AccessibleIncomingPicture(picture, *window);
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    }
    if (qobject_cast<CaptureWindow*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void setDecorative(QWidget& picture) {
    picture.setProperty(kDecorative, true);
}

void setValueName(Label& label, const QString& what) {
    label.setProperty(kValueName, what);
}

void installAccessibility() {
    // The factory list is the toolkit's, shared by every window of the process: one entry serves them all.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleControl);
        return true;
    }();
    (void)installed;
}

} // namespace tellux
