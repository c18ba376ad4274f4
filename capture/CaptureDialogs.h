#pragma once

#include "capture/CaptureFacility.h"

#include <QDialog>
#include <functional>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QListWidget;
class QSlider;
class QSpinBox;

namespace tellux {

// The capture facility's settings dialogs: small, modal over the main window, filled with what the
// connected driver offers. The controller reads the choice once exec() has returned. Their controls are
// public, as the main window's are, so tests can work them.

// The picture sizes and rates the driver offers, one per row.
class VideoFormatDialog final : public QDialog {
    Q_OBJECT

public:
    VideoFormatDialog(const QList<VideoFormat>& offered, const VideoFormat& current, QWidget* parent);
    // The format of the selected row; the current one when none is selected.
    VideoFormat chosen() const;
    // Selects the first row of size (the lowest rate of it); false when the size is not offered.
    bool selectSize(QSize size);

    QListWidget* Formats;

private:
    QList<VideoFormat> m_offered;
    VideoFormat m_current;
};

// Brightness, contrast, saturation and hue, applied as the sliders move; Cancel puts them back.
class VideoSourceDialog final : public QDialog {
    Q_OBJECT

public:
    using Apply = std::function<void(const QString& name, int value)>;
    VideoSourceDialog(const QList<PictureControl>& controls, Apply apply, QWidget* parent);

    // The slider of a control, by its name; null when the driver has no such control.
    QSlider* slider(const QString& name) const;

    void reject() override;

private:
    QList<PictureControl> m_controls;
    QList<QSlider*> m_sliders;
    Apply m_apply;
};

// The recording's picture codec: Motion JPEG with a quality, or uncompressed pictures.
class VideoCompressionDialog final : public QDialog {
    Q_OBJECT

public:
    VideoCompressionDialog(const RecordingCodec& current, QWidget* parent);
    RecordingCodec chosen() const;

    QComboBox* Codec;  // row 0: Motion JPEG, row 1: uncompressed
    QSpinBox* Quality; // 1 to 100, for Motion JPEG
};

// The sound formats the microphone can record, as the platform's format chooser lists them.
class AudioFormatDialog final : public QDialog {
    Q_OBJECT

public:
    // current: the capture window's format, selected when it is offered; none when there is no window.
    AudioFormatDialog(const QList<WaveFormat>& offered, const std::optional<WaveFormat>& current,
                      QWidget* parent);
    // The selected format; none when no row is selected.
    std::optional<WaveFormat> chosen() const;
    // Selects the row of format; false when it is not offered.
    bool select(const WaveFormat& format);

    QListWidget* Formats;

private:
    QList<WaveFormat> m_offered;
};

} // namespace tellux
