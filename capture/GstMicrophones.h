#pragma once

#include "capture/CaptureFacility.h"

typedef struct _GstCaps GstCaps;

namespace tellux {

// The default sound input GStreamer finds (devices of the class "Audio/Source", monitors of outputs left
// out), asked afresh each time.
class GstMicrophone final : public Microphone {
public:
    GstMicrophone();
    QString name() const override { return m_name; }
    QList<WaveFormat> formats() override;
    GstElement* makeSource() override;

private:
    QString m_name;
};

// A microphone for demonstrations and tests: a steady test tone.
class VirtualMicrophone final : public Microphone {
public:
    VirtualMicrophone();
    QString name() const override { return QStringLiteral("Virtual microphone"); }
    QList<WaveFormat> formats() override;
    GstElement* makeSource() override;
};

// The virtual microphone's test tone as a GStreamer description, for pipelines that make their own source
// (voice).
QString testToneDescription();

// The usual PCM formats (8000 to 48000 samples per second, 8 or 16 bits, mono or stereo) whose rate and
// channels caps allow; every one of them when caps is null. Other sample formats are converted.
QList<WaveFormat> pcmFormats(GstCaps* caps);

} // namespace tellux
