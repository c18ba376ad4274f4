/*
 * Builds the four modal capture settings dialogs from plain Qt widgets. okCancel and choiceList
 * wire accept and reject, a double click in a list accepting, and selectedRow reads the real
 * selection, so chosen() falls back to the current format in the video dialog and to none in the
 * audio dialog when nothing is selected. The source dialog applies each slider move at once
 * through its Apply callback and replays the starting values on reject.
 */
#include "capture/CaptureDialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tellux {

namespace {

QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// A list of texts that accepts on a double click.
QListWidget* choiceList(QDialog* dialog, const QStringList& texts) {
    auto* list = new QListWidget(dialog);
    list->addItems(texts);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);
    return list;
}

// The selected row: a list given the focus has a current row without its being chosen.
int selectedRow(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

} // namespace

VideoFormatDialog::VideoFormatDialog(const QList<VideoFormat>& offered, const VideoFormat& current,
                                     QWidget* parent)
    : QDialog(parent), m_offered(offered), m_current(current) {
    setWindowTitle(QStringLiteral("Video Format"));
    QStringList texts;
    for (const VideoFormat& format : m_offered)
        texts << format.text();
    Formats = choiceList(this, texts);
    // indexOf gives -1 when current is not offered, which leaves no row current.
    Formats->setCurrentRow(int(m_offered.indexOf(current)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Picture size and frame rate:"), this));
    layout->addWidget(Formats);
    layout->addWidget(okCancel(this));
}

VideoFormat VideoFormatDialog::chosen() const {
    const int row = selectedRow(Formats);
    // With nothing selected row is -1 and the current format is returned unchanged.
    return row >= 0 && row < m_offered.size() ? m_offered[row] : m_current;
}

bool VideoFormatDialog::selectSize(QSize size) {
    // Scans from row 0, so for a size listed at several rates the first of its rows is taken.
    for (int row = 0; row < m_offered.size(); ++row) {
        if (m_offered[row].size == size) {
            Formats->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

VideoSourceDialog::VideoSourceDialog(const QList<PictureControl>& controls, Apply apply, QWidget* parent)
    : QDialog(parent), m_controls(controls), m_apply(std::move(apply)) {
    setWindowTitle(QStringLiteral("Video Source"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const PictureControl& control : m_controls) {
        auto* slider = new QSlider(Qt::Horizontal, this);
        // The object name is the control's name, which slider() looks up.
        slider->setObjectName(control.name);
        slider->setRange(control.minimum, control.maximum);
        slider->setValue(control.value);
        slider->setMinimumWidth(240);
        // Every value change, each step of a drag included, calls m_apply at once.
        connect(slider, &QSlider::valueChanged, this,
                [this, name = control.name](int value) { m_apply(name, value); });
        form->addRow(control.name + u':', slider);
        m_sliders << slider;
    }
    // With no controls the label stands in and the form stays empty.
    if (m_controls.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("This capture driver has no picture controls."), this));
    layout->addLayout(form);
    layout->addWidget(okCancel(this));
}

QSlider* VideoSourceDialog::slider(const QString& name) const {
    for (QSlider* s : m_sliders)
        if (s->objectName() == name)
            return s;
    return nullptr;
}

// Cancel, Escape and closing the dialog all reach reject, which replays each control's starting
// value through m_apply before closing; accept keeps whatever was last applied.
void VideoSourceDialog::reject() {
    for (const PictureControl& control : m_controls)
        m_apply(control.name, control.value);
    QDialog::reject();
}

VideoCompressionDialog::VideoCompressionDialog(const RecordingCodec& current, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Video Compression"));
    Codec = new QComboBox(this);
    Codec->addItems({QStringLiteral("Motion JPEG"), QStringLiteral("Uncompressed (YUV 4:2:0)")});
    // Any kind other than MotionJpeg shows as row 1.
    Codec->setCurrentIndex(current.kind == RecordingCodec::Kind::MotionJpeg ? 0 : 1);
    Quality = new QSpinBox(this);
    Quality->setRange(1, 100);
    Quality->setValue(current.quality);
    // Quality only matters for Motion JPEG, so it is enabled just for row 0, here and on every
    // change of the combo box.
    Quality->setEnabled(Codec->currentIndex() == 0);
    connect(Codec, &QComboBox::currentIndexChanged, Quality,
            [this](int row) { Quality->setEnabled(row == 0); });
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Compressor:"), Codec);
    form->addRow(QStringLiteral("Quality:"), Quality);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okCancel(this));
}

RecordingCodec VideoCompressionDialog::chosen() const {
    return {Codec->currentIndex() == 0 ? RecordingCodec::Kind::MotionJpeg
                                       : RecordingCodec::Kind::Uncompressed,
            Quality->value()};
}

AudioFormatDialog::AudioFormatDialog(const QList<WaveFormat>& offered,
                                     const std::optional<WaveFormat>& current, QWidget* parent)
    : QDialog(parent), m_offered(offered) {
    setWindowTitle(QStringLiteral("Select Sound Format"));
    QStringList texts;
    for (const WaveFormat& format : m_offered)
        texts << format.text();
    Formats = choiceList(this, texts);
    // Without a current format, or when select does not find it, no row starts current.
    if (current)
        select(*current);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Format (PCM):"), this));
    layout->addWidget(Formats);
    layout->addWidget(okCancel(this));
}

std::optional<WaveFormat> AudioFormatDialog::chosen() const {
    const int row = selectedRow(Formats);
    // Returns none rather than a fallback, unlike the video format dialog.
    if (row < 0 || row >= m_offered.size())
        return std::nullopt;
    return m_offered[row];
}

bool AudioFormatDialog::select(const WaveFormat& format) {
    // The match relies on WaveFormat's equality.
    const int row = int(m_offered.indexOf(format));
    if (row < 0)
        return false;
    Formats->setCurrentRow(row);
    return true;
}

} // namespace tellux
