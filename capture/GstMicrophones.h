#pragma once

#include "capture/CaptureFacility.h"
#include "platform/GstHandles.h"

namespace tellux {

// A microphone a GStreamer recording can take its sound from.
class GstSoundInput : public Microphone {
public:
    // A new source element of its sound; null with *failure saying why.
    virtual gsth::Element makeSource(QString* failure) = 0;
};

// The default sound input GStreamer finds (devices of the class "Audio/Source", monitors of outputs left
// out), asked afresh each time.
class GstMicrophone final : public GstSoundInput {
public:
    GstMicrophone();
    QString name() const override { return m_name; }
    QList<WaveFormat> formats(QString* failure) override;
    gsth::Element makeSource(QString* failure) override;

private:
    QString m_name;
};

// A microphone for demonstrations and tests: a steady test tone.
class VirtualMicrophone final : public GstSoundInput {
public:
    QString name() const override { return QStringLiteral("Virtual microphone"); }
    QList<WaveFormat> formats(QString* failure) override;
    gsth::Element makeSource(QString* failure) override;
};

// The virtual microphone's test tone as a GStreamer description, for pipelines that make their own source
// (voice).
QString testToneDescription();

// The usual PCM formats (8000 to 48000 samples per second, 8 or 16 bits, mono or stereo) whose rate and
// channels caps allow; every one of them when caps is null. Other sample formats are converted.
QList<WaveFormat> pcmFormats(GstCaps* caps);

} // namespace tellux
