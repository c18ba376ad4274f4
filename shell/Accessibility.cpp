#include "shell/Accessibility.h"

#include "capture/CaptureWindow.h"
#include "shell/Controls.h"
#include "shell/Form1.h"

#include <QAccessibleWidget>

namespace tellux {

namespace {

constexpr char kDecorative[] = "decorative";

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
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (isDecorative(widget))
        return new AccessibleDecoration(widget);
    if (auto* command = qobject_cast<CommandLabel*>(widget))
        return new AccessibleCommand(command);
    if (auto* slider = qobject_cast<SliderControl*>(widget))
        return new AccessibleSlider(slider);
    if (qobject_cast<PictureBox*>(widget))
        return new AccessibleContainer(widget, QAccessible::Graphic);
    if (qobject_cast<Form1*>(widget))
        return new AccessibleContainer(widget, QAccessible::Window);
    if (qobject_cast<RetainedPicture*>(widget) || qobject_cast<CaptureWindow*>(widget))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void setDecorative(QWidget& picture) {
    picture.setProperty(kDecorative, true);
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
