/*
 * Checks through Qt's accessibility interfaces what a screen reader would learn from the
 * terminal's main window: the role, name, description, state, value and actions of its buttons,
 * fields, pictures, labels, sliders and level meters, and which events the window raises as things
 * change. Each test builds a Fixture, which starts a TestTerminal, installs a process-wide update
 * handler that appends each event to the fixture's list through g_told, and switches platform
 * accessibility on. Its destructor undoes those steps in reverse order. Tests then drive Form1
 * directly or through the accessibility interfaces and compare what was reported.
 */
#include "capture/CaptureWindow.h"
#include "link/Form2.h"
#include "shell/Form1.h"
#include "shell/LevelMeter.h"
#include "tests/support/Fakes.h"

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace tellux;
using test::TestTerminal;

namespace {

// What accessibility tools were told, as (kind, object, text) for the kinds the window reports.
struct Told {
    QAccessible::Event kind;
    QObject* object;
    QString text;
    // Set only for a StateChanged event whose changed states include checked, so a state change
    // that leaves the check alone does not count as a switch.
    bool checkedChanged = false;
    QVariant value;
};
// Points at the living fixture's list, and is null otherwise, so that recordUpdate drops events.
// Being global, it allows only one Fixture at a time.
std::vector<Told>* g_told = nullptr;

// Copies kind and object for every event, and reads the extra payload only for the three kinds
// that carry one. The static_casts rely on the event's type() matching its class; for all other
// kinds, text and value stay empty.
void recordUpdate(QAccessibleEvent* event) {
    if (!g_told)
        return;
    Told told{event->type(), event->object(), {}, false, {}};
    if (event->type() == QAccessible::TextInserted)
        told.text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    if (event->type() == QAccessible::ValueChanged)
        told.value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    if (event->type() == QAccessible::StateChanged)
        told.checkedChanged = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().checked;
    g_told->push_back(told);
}

// A started terminal whose accessibility updates are recorded while it lives.
struct Fixture {
    // Declared before f, which refers into the terminal: members initialise in declaration order,
    // so swapping the two would bind f to a terminal not yet built.
    TestTerminal t{test::ownLoopback()};
    Form1& f = t.terminal->form1();
    std::vector<Told> told;

    Fixture() {
        // Blocked before start() so that nothing the port field emits during startup reaches a
        // slot.
        f.RemotePort->blockSignals(true); // no links needed here
        t.terminal->start();
        // The list is hooked up before the handler is installed, so no event arrives while g_told
        // is still null.
        g_told = &told;
        QAccessible::installUpdateHandler(recordUpdate);
        // As when a screen reader runs: without one, the toolkit tells nothing.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    }
    ~Fixture() {
        // Teardown runs in reverse: accessibility off, handler removed, then g_told cleared, so no
        // later event is pushed into a list that is about to be destroyed.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        g_told = nullptr;
    }
    // Returns null for an object with no interface; every test checks the result with QVERIFY
    // before using it.
    static QAccessibleInterface* of(QObject* o) { return QAccessible::queryAccessibleInterface(o); }
};

} // namespace

// Each slot is one Qt Test case. A slot ending in _data fills rows that QFETCH reads back in the
// test of the same name, which runs once per row, each run with a fresh Fixture.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // Each command is a button named for it; a toggle is checkable and says whether it is lit. Its press
    // action gives the command, as a click does, and a toggle that switches tells so.
    void commandsAreNamedButtons_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("onAfterPress");
        // toggle and onAfterPress default to false. The name serves both as the row tag and as the
        // expected accessible Name.
        const auto row = [](int index, const char* name, bool toggle = false, bool onAfterPress = false) {
            QTest::newRow(name) << index << QString::fromLatin1(name) << toggle << onAfterPress;
        };
        row(0, "Connect");
        row(1, "Disconnect");
        row(2, "Send video", true, true);
        row(3, "Video format");
        row(4, "Video compress");
        row(5, "Audio format");
        row(6, "With audio", true, true);
        row(7, "Record");
        row(8, "Stop");
        row(9, "Exit");
        row(10, "Minimize");
        row(11, "Full screen view", true, true);
        row(12, "Config.");
        row(13, "Previous driver");
        row(14, "Next driver");
        row(15, "Rescale view", true, true);
        row(16, "Board screen", true, false); // without a session it stays off
        row(17, "File transfer", true, false);
        row(18, "Clear screen");
        row(19, "Microphone", true, true);
    }
    void commandsAreNamedButtons() {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(bool, toggle);
        QFETCH(bool, onAfterPress);
        Fixture x;
        // Index 19 is not a slot of the Button array; it stands for micButton.
        CommandLabel* command = index == 19 ? x.f.micButton : x.f.Button[index];
        QAccessibleInterface* button = Fixture::of(command);
        QVERIFY(button);
        // A toggle is a check box: the desktop bridge has no toggle button and drops "checkable", so only
        // a check box says it can be switched while it is off.
        QCOMPARE(button->role(), toggle ? QAccessible::CheckBox : QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), name);
        QVERIFY(!button->text(QAccessible::Description).isEmpty());
        // Rendered as native text because the Accelerator text has to match that string exactly.
        const QString key = command->key().toString(QKeySequence::NativeText);
        QCOMPARE(button->text(QAccessible::Accelerator), key);
        QVERIFY(button->state().focusable);
        QCOMPARE(button->state().checkable, toggle);
        QVERIFY(!button->state().checked);

        QAccessibleActionInterface* actions = button->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The key is the press's (and the switch's) and no other action's. The bridge gives an action that
        // names no binding the accelerator, so that is what a tool would read for it.
        for (const QString& action : actions->actionNames()) {
            const QStringList bindings = actions->keyBindingsForAction(action);
            const QString read = bindings.isEmpty() ? key : bindings.join(u';');
            const bool gives = action == QAccessibleActionInterface::pressAction() ||
                               action == QAccessibleActionInterface::toggleAction();
            // For press or toggle, the read value must be the key, whether given directly or
            // supplied as the fallback. For any other action, read must be empty. An empty binding
            // list would fall back to the key, so such an action must return bindings that join to
            // nothing, such as a single empty string.
            QVERIFY2(read == (gives ? key : QString()), qPrintable(action + u'(' + read + u')'));
            // Also no action's name may contain the key text itself.
            QVERIFY(!action.contains(key));
        }
        // Cleared just before the press, so the check afterwards sees only the cue this press
        // plays.
        x.t.sounds->played.clear();
        actions->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!x.t.sounds->played.isEmpty()); // every command sounds its cue
        // Plain buttons stop here; only toggles have a checked state to test.
        if (!toggle)
            return;
        QCOMPARE(button->state().checked, onAfterPress);
        const bool told = std::any_of(x.told.begin(), x.told.end(), [&](const Told& t) {
            return t.kind == QAccessible::StateChanged && t.object == command && t.checkedChanged;
        });
        // The event must appear exactly when the state switched. For Board screen and File
        // transfer, which stay off, no StateChanged event touching checked may be raised for that
        // command.
        QCOMPARE(told, onAfterPress);
    }

    void fieldsAndPicturesAreNamed_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readOnly");
        const auto row = [](const char* control, QAccessible::Role role, const char* name, bool readOnly) {
            QTest::newRow(control) << QString::fromLatin1(control) << role << QString::fromLatin1(name)
                                   << readOnly;
        };
        row("txtChat", QAccessible::EditableText, "Chat message", false);
        row("ChatUser", QAccessible::EditableText, "Your name", false);
        row("RemotePort", QAccessible::EditableText, "Base port", false);
        row("RemoteIP", QAccessible::EditableText, "Peer address", false);
        row("ChatScreen", QAccessible::EditableText, "Chat", true);
        row("IncomingVideo", QAccessible::Graphic, "Incoming video", false);
        row("Picture1(0)", QAccessible::Graphic, "Outgoing video", false);
        row("capture window", QAccessible::Graphic, "Outgoing video", false);
    }
    void fieldsAndPicturesAreNamed() {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(bool, readOnly);
        Fixture x;
        if (control == "capture window")
            x.f.Button_Click(2); // the capture window takes the outgoing picture's place
        // Maps each row tag to its widget. The capture window exists to be found only after the
        // click above. An unknown tag gives null and fails the QVERIFY below.
        const QHash<QString, QObject*> byName = {
            {"txtChat", x.f.txtChat},         {"ChatUser", x.f.ChatUser},
            {"RemotePort", x.f.RemotePort},   {"RemoteIP", x.f.RemoteIP},
            {"ChatScreen", x.f.ChatScreen},   {"IncomingVideo", x.f.IncomingVideo},
            {"Picture1(0)", x.f.Picture1[0]}, {"capture window", x.f.findChild<CaptureWindow*>()},
        };
        QAccessibleInterface* iface = Fixture::of(byName.value(control));
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
        // Converted with bool() so the state bit compares against the row's bool.
        QCOMPARE(bool(iface->state().readOnly), readOnly);
        QVERIFY(!iface->state().invisible);
    }

    // The labels that show a value say what it is, with the value after it.
    void valuesAreNamed_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("what");
        QTest::newRow("red") << "lblColor(0)"
                             << "Red";
        QTest::newRow("blue") << "lblColor(2)"
                              << "Blue";
        QTest::newRow("compression") << "lblCapture(4)"
                                     << "Compression";
        QTest::newRow("last port") << "lblPort(0)"
                                   << "Last port";
        QTest::newRow("recording time") << "lblCapture(1)"
                                        << "Recording time";
        QTest::newRow("video source") << "lblCapture(5)"
                                      << "Video source";
    }
    void valuesAreNamed() {
        QFETCH(QString, control);
        QFETCH(QString, what);
        Fixture x;
        const QHash<QString, QLabel*> byName = {
            {"lblColor(0)", x.f.lblColor[0]},     {"lblColor(2)", x.f.lblColor[2]},
            {"lblCapture(4)", x.f.lblCapture[4]}, {"lblPort(0)", x.f.lblPort[0]},
            {"lblCapture(1)", x.f.lblCapture[1]}, {"lblCapture(5)", x.f.lblCapture[5]},
        };
        QLabel* label = byName.value(control);
        QAccessibleInterface* iface = Fixture::of(label);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QVERIFY(!label->text().isEmpty());
        // The name joins the row's word and the label's current text. A red label reading 200
        // would be named "Red: 200", with the Value "200".
        QCOMPARE(iface->text(QAccessible::Name), what + QStringLiteral(": ") + label->text());
        QCOMPARE(iface->text(QAccessible::Value), label->text());
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    }

    // Each video picture is one object to the tools, whatever covers it, and the incoming one's description
    // says what it shows now: nothing, a transfer (never "No picture" then), the peer's video.
    void eachPictureIsOneObjectSayingWhatItShows() {
        Fixture x;
        QAccessibleInterface* window = Fixture::of(&x.f);
        // Counts visible objects anywhere under the window with the given name. An invisible child
        // is skipped along with its whole subtree, so whatever a covered picture holds is not
        // counted.
        const auto showing = [&](const QString& name) {
            int count = 0;
            const std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* parent) {
                for (int i = 0; i < parent->childCount(); ++i) {
                    QAccessibleInterface* child = parent->child(i);
                    if (child->state().invisible)
                        continue;
                    count += child->text(QAccessible::Name) == name;
                    visit(child);
                }
            };
            visit(window);
            return count;
        };
        QAccessibleInterface* incoming = Fixture::of(x.f.IncomingVideo);
        // Counts DescriptionChanged events raised for the incoming picture, across the whole test
        // so far.
        const auto told = [&] {
            return std::count_if(x.told.begin(), x.told.end(), [&](const Told& t) {
                return t.kind == QAccessible::DescriptionChanged && t.object == x.f.IncomingVideo;
            });
        };

        QCOMPARE(showing(QStringLiteral("Incoming video")), 1);
        QCOMPARE(showing(QStringLiteral("Outgoing video")), 1);
        QCOMPARE(incoming->text(QAccessible::Description), QStringLiteral("No picture from the peer"));

        // Starting a transfer must keep a single incoming picture and fold the progress text into
        // its description.
        x.f.showTransfer(QStringLiteral("12% of 3 MB"), false);
        QCOMPARE(showing(QStringLiteral("Incoming video")), 1);
        QCOMPARE(
            incoming->text(QAccessible::Description),
            QStringLiteral("Video paused for the file transfer. File transfer in progress... 12% of 3 MB"));
        x.f.setTransferStatus(QStringLiteral("50% of 3 MB"));
        QVERIFY(incoming->text(QAccessible::Description).endsWith(QStringLiteral("50% of 3 MB")));
        // Two events so far: one from showTransfer and one from setTransferStatus.
        QCOMPARE(told(), 2);
        // Ending the transfer brings back the no-picture description.
        x.f.endTransfer();
        QCOMPARE(incoming->text(QAccessible::Description), QStringLiteral("No picture from the peer"));

        x.f.setIncomingCover(false);
        QCOMPARE(showing(QStringLiteral("Incoming video")), 1);
        QCOMPARE(incoming->text(QAccessible::Description), QStringLiteral("The peer's video"));
        // Two more events: one from endTransfer and one from uncovering the picture with
        // setIncomingCover(false).
        QCOMPARE(told(), 4);

        x.f.Button_Click(2); // the capture window takes the outgoing picture's place
        QCOMPARE(showing(QStringLiteral("Outgoing video")), 1);
    }

    // The voice level meters have a level a screen reader reads.
    void levelMetersHaveAValue_data() {
        QTest::addColumn<float>("peak");
        QTest::addColumn<int>("percent");
        QTest::newRow("silence") << 0.0f << 0;
        QTest::newRow("full scale") << 1.0f << 100;
        // 20·log10(0.0631) ≈ -24.0, and the row expects 50, so the level is not linear in the
        // peak; a linear level would give about 6.
        QTest::newRow("-24 dB") << 0.0631f << 50;
    }
    void levelMetersHaveAValue() {
        QFETCH(float, peak);
        QFETCH(int, percent);
        Fixture x;
        // Both meters get the same peak, so the loop below expects the same percent from each.
        x.f.setVoiceLevels(peak, peak);
        for (LevelMeter* meter : {x.f.micLevel, x.f.peerLevel}) {
            QAccessibleInterface* iface = Fixture::of(meter);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::ProgressBar);
            QVERIFY(!iface->text(QAccessible::Name).isEmpty());
            QAccessibleValueInterface* value = iface->valueInterface();
            QVERIFY(value);
            QCOMPARE(value->currentValue().toInt(), percent);
            QCOMPARE(value->minimumValue().toInt(), 0);
            QCOMPARE(value->maximumValue().toInt(), 100);
            // The spoken value is the percent with a sign, for example "50%" for the -24 dB row.
            QCOMPARE(iface->text(QAccessible::Value), QString::number(percent) + u'%');
        }
    }

    void slidersAreNamedSliders_data() {
        QTest::addColumn<int>("slider"); // -1 compression, 0-2 red, green, blue
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("shown");
        // Compression shows its value as a percent, while the colour sliders show the bare number
        // out of 255.
        QTest::newRow("compression") << -1 << "Compression" << 80 << 95 << "80%";
        QTest::newRow("red") << 0 << "Red" << 143 << 255 << "143";
        QTest::newRow("green") << 1 << "Green" << 143 << 255 << "143";
        QTest::newRow("blue") << 2 << "Blue" << 143 << 255 << "143";
    }
    void slidersAreNamedSliders() {
        QFETCH(int, slider);
        QFETCH(QString, name);
        QFETCH(int, value);
        QFETCH(int, maximum);
        QFETCH(QString, shown);
        Fixture x;
        QAccessibleInterface* iface =
            Fixture::of(slider < 0 ? x.f.compressionSlider : x.f.colorSlider[slider]);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Slider);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
        QCOMPARE(iface->text(QAccessible::Value), shown);
        QVERIFY(iface->state().focusable);
        QAccessibleValueInterface* v = iface->valueInterface();
        QVERIFY(v);
        QCOMPARE(v->currentValue().toInt(), value);
        QCOMPARE(v->minimumValue().toInt(), 0);
        QCOMPARE(v->maximumValue().toInt(), maximum);
    }

    // Setting a slider's value moves its knob as a drag to that value does, and the new value is told.
    void settingASliderMovesItsKnob() {
        Fixture x;
        QAccessibleValueInterface* red = Fixture::of(x.f.colorSlider[0])->valueInterface();
        QVERIFY(red);
        red->setCurrentValue(200);
        QCOMPARE(red->currentValue().toInt(), 200);
        QCOMPARE(x.f.lblColor[0]->text(), QStringLiteral("200"));
        QCOMPARE(x.f.colAdjust[0]->y(), 626); // 563 + 200 * 80 / 255 = 625.7
        // The colour packs red into the low byte, green times 256 and blue times 65536. Only red
        // moved; green and blue stay at 143.
        QCOMPARE(x.f.color, 200 + 256 * 143 + 65536 * 143);
        const bool told = std::any_of(x.told.begin(), x.told.end(), [&](const Told& t) {
            return t.kind == QAccessible::ValueChanged && t.object == x.f.colorSlider[0] && t.value == 200;
        });
        QVERIFY(told);

        // 999 is clamped to 255, which puts the knob at 563 + 255 * 80 / 255 = 643.
        red->setCurrentValue(999); // beyond the end: the end
        QCOMPARE(x.f.lblColor[0]->text(), QStringLiteral("255"));
        QCOMPARE(x.f.colAdjust[0]->y(), 643);
    }

    // Every control of the window has a name; the pictures that only decorate (lit overlays, drag strips,
    // knobs, emblems, the frame) are not shown to the tools at all.
    void everyControlIsNamed() {
        Fixture x;
        QAccessibleInterface* window = Fixture::of(&x.f);
        QVERIFY(window);
        QVERIFY(window->childCount() > 0);
        QSet<QObject*> listed;
        // Every child is checked for a name and a consistent index, but only the two outgoing
        // pictures are descended into; other subtrees are checked at the top level only.
        const std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* parent) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QAccessibleInterface* child = parent->child(i);
                QVERIFY(child);
                // indexOfChild must give back the index the child was fetched by, or tools that
                // walk the tree would lose their place.
                QCOMPARE(parent->indexOfChild(child), i);
                QVERIFY2(!child->text(QAccessible::Name).isEmpty(),
                         child->object()->metaObject()->className());
                listed << child->object();
                if (child->object() == x.f.Picture1[0] || child->object() == x.f.Picture1[1])
                    visit(child);
            }
        };
        visit(window);
        QVERIFY(listed.contains(x.f.compressionSlider));
        QVERIFY(listed.contains(x.f.Button[0]));
        QVERIFY(listed.contains(x.f.Label1[0]));
        // These widgets only decorate, so none of them may be listed, and each must report itself
        // invisible.
        QWidgetList decorations{x.f.Image1, x.f.micLit, x.f.Shape1};
        for (auto list : {QList<QWidget*>(x.f.colAdjust.begin(), x.f.colAdjust.end()),
                          QList<QWidget*>(x.f.Image2.begin(), x.f.Image2.end()),
                          QList<QWidget*>(x.f.Label2.begin(), x.f.Label2.end()),
                          QList<QWidget*>(x.f.Image3.begin(), x.f.Image3.end())})
            decorations << list;
        for (QWidget* decoration : decorations) {
            QVERIFY(!listed.contains(decoration));
            QVERIFY(Fixture::of(decoration)->state().invisible);
        }
        // Found by position, the knob is not there either: the slider beneath it is.
        const QPoint knob = x.f.colAdjust[1]->mapToGlobal(QPoint(5, 5));
        QCOMPARE(window->childAt(knob.x(), knob.y())->object(), x.f.colorSlider[1]);
    }

    // A new chat line is told to accessibility tools as text put in at the top of the display.
    void newChatLinesAreAnnounced() {
        Fixture x;
        // Chat is written through Form2, yet the events must come from Form1's ChatScreen.
        x.t.terminal->form2().WriteChat(QStringLiteral("Anna: hello"));
        x.t.terminal->form2().WriteChat(QStringLiteral("Bert: hi"));
        QStringList inserted;
        for (const Told& t : x.told)
            if (t.kind == QAccessible::TextInserted && t.object == x.f.ChatScreen)
                inserted << t.text;
        // Exactly one insertion per line, in the order the lines were written.
        QCOMPARE(inserted.size(), 2);
        // startsWith lets the inserted text carry more than the line itself.
        QVERIFY(inserted[0].startsWith(QStringLiteral("Anna: hello")));
        QVERIFY(inserted[1].startsWith(QStringLiteral("Bert: hi")));
    }
};

// QTEST_MAIN builds the application object before the tests run, which the platform integration
// used by Fixture needs.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
