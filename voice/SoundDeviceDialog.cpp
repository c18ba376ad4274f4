/*
 * Builds a dialog with one box for the microphone and one for the output, each listing a default
 * entry and then the facility's devices, with the current choice preselected. Callers read
 * microphone() and output() once the dialog is accepted. Both return the chosen item's id, with an
 * empty id standing for the default.
 */
#include "voice/SoundDeviceDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>

namespace tellux {

namespace {

// The default first, then the devices; a chosen device that is gone stays listed, so the choice is not
// lost by opening the dialog while it is unplugged.
QComboBox* deviceBox(const QList<SoundDevice>& devices, const QString& chosen, QWidget* parent) {
    auto* box = new QComboBox(parent);
    // The default entry's data is an empty id, which the facility's device choice treats as the
    // default.
    box->addItem(SoundDeviceDialog::defaultEntry(), QString());
    for (const SoundDevice& d : devices)
        box->addItem(d.name, d.id);
    // A chosen id absent from the list is appended under its id as the label, so it still has an
    // item to select.
    if (!chosen.isEmpty() && box->findData(chosen) < 0)
        box->addItem(QStringLiteral("%1 (not connected)").arg(chosen), chosen);
    // findData gives -1 when nothing matches; the max clamps that to 0, the default entry.
    box->setCurrentIndex(std::max(0, box->findData(chosen)));
    return box;
}

} // namespace

SoundDeviceDialog::SoundDeviceDialog(VoiceFacility& voice, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title());
    microphoneBox = deviceBox(voice.microphones(), voice.chosenMicrophone(), this);
    outputBox = deviceBox(voice.outputs(), voice.chosenOutput(), this);
    microphoneBox->setAccessibleName(QStringLiteral("Microphone"));
    outputBox->setAccessibleName(QStringLiteral("Output"));
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("&Microphone:"), microphoneBox);
    layout->addRow(QStringLiteral("&Output:"), outputBox);
    layout->addRow(new QLabel(QStringLiteral("A change is heard from the next call on."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

QString SoundDeviceDialog::microphone() const {
    // This is the item's stored id, not its visible name.
    return microphoneBox->currentData().toString();
}

QString SoundDeviceDialog::output() const {
    return outputBox->currentData().toString();
}

} // namespace tellux
